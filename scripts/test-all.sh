#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the Linux library and runs its suites
# (plain and with AddressSanitizer + UndefinedBehaviorSanitizer; ctest runs the Python package's
# pytest suites among them, through scripts/test-python.sh), the threading tests with
# ThreadSanitizer and every fuzz target for a few seconds, then cross-builds the Windows DLLs and
# runs the Windows suites under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# PELRO_JOBS caps the parallel jobs on a shared machine.
jobs=${PELRO_JOBS:-$(nproc)}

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
# The OpenCL runtime's kernel cache of this run (about 100 MB), removed when the run ends, unless
# the caller chose one.
if [[ -z "${POCL_CACHE_DIR:-}" ]]; then
    POCL_CACHE_DIR=$(mktemp -d)
    trap 'rm -rf "$POCL_CACHE_DIR"' EXIT
fi
export POCL_CACHE_DIR

echo "== Linux build and tests"
# The benchmarks are built (not run) so that they keep compiling.
build_and_test build/linux -DPELRO_BUILD_BENCH=ON

echo "== Linux tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} build_and_test build/linux-sanitize -DPELRO_SANITIZE=ON

echo "== Threading tests with ThreadSanitizer"
# Only the programs that call the libraries from several threads (the exports' default pipeline,
# several pipelines at once); a separate build, since
# ThreadSanitizer cannot be combined with AddressSanitizer.
cmake -S "$root" -B build/linux-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELRO_SANITIZE=thread \
    >build/linux-tsan.configure.log 2>&1 || { cat build/linux-tsan.configure.log; exit 1; }
cmake --build build/linux-tsan -j "$jobs" --target threads_test pipelines_test \
    >build/linux-tsan.build.log 2>&1 || { tail -n 60 build/linux-tsan.build.log; exit 1; }
(cd build/linux-tsan && TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
    ctest -j "$jobs" --output-on-failure -R '^(Threads|Pipelines)\.')

echo "== Fuzz targets, briefly, with AddressSanitizer and UndefinedBehaviorSanitizer"
# A few seconds each, all at once, over their seed corpora and regression inputs.
FUZZ_CORES=${FUZZ_CORES:-0-$((jobs - 1))} bash scripts/fuzz.sh "${PELRO_FUZZ_SECONDS:-5}"

echo "== Windows builds and tests under wine"
bash scripts/test-windows.sh
