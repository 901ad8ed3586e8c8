#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the Linux library and runs its suites
# (plain and with AddressSanitizer + UndefinedBehaviorSanitizer; ctest runs the Python package's
# pytest suites among them, through scripts/test-python.sh), then cross-builds the Windows DLLs and
# runs the Windows suites under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-deps.sh

build_and_test() {  # <build dir> <cmake args...>
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; return 1; }
    (cd "$dir" && ctest -j "$jobs" --output-on-failure)
}

mkdir -p build
export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$(mktemp -d)}

echo "== Linux build and tests"
# The benchmarks are built (not run) so that they keep compiling.
build_and_test build/linux -DPELRO_BUILD_BENCH=ON

echo "== Linux tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} build_and_test build/linux-sanitize -DPELRO_SANITIZE=ON

echo "== Windows builds and tests under wine"
bash scripts/test-windows.sh
