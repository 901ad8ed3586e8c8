#!/usr/bin/env bash
# Cross-builds the library and its tests for Windows (x86_64 and i686) with mingw-w64, checks the
# binaries of both, and runs the x86_64 suites under wine with ctest. Arguments go to that ctest
# run (for example -R Registry).
#
# The wine prefix is made in a temporary folder; its wine server and wineboot are started before
# ctest with their output detached (a server started by the first test would hold ctest's output
# pipe open), and that server alone is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${PELRO_JOBS:-$(nproc)}  # PELRO_JOBS caps the parallel jobs on a shared machine
seconds() { date +%s.%N; }
elapsed() { awk -v from="$1" -v to="$(seconds)" 'BEGIN { printf "%.1f", to - from }'; }
script_started=$(seconds)

bash scripts/install-deps.sh
mkdir -p build

for arch in x86_64 i686; do
    dir=build/win-$arch
    cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" \
        -DPELRO_MINGW_ARCH="$arch" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; exit 1; }
    echo "built $dir"
done

# No 32-bit wine here: the i686 build registers only the checks of its binaries, which run natively.
echo "== i686: binary checks (its programs are compiled and linked, not run)"
(cd build/win-i686 && ctest -j "$jobs" --output-on-failure)

echo "== x86_64: the suites under wine"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pelro-wine.XXXXXX")
export WINEPREFIX=$scratch/prefix POCL_CACHE_DIR=$scratch/pocl-cache
source scripts/wine-env.sh
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap stop_wine EXIT

started=$(seconds)
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || { echo "cannot start a wine server" >&2; exit 1; }
wineboot -i </dev/null >/dev/null 2>&1 || { echo "wineboot -i failed" >&2; exit 1; }
prefix_time=$(elapsed "$started")

report=$scratch/ctest.xml
started=$(seconds)
status=0
(cd build/win-x86_64 && ctest -j "$jobs" --output-on-failure --output-junit "$report" "$@") || status=$?
suite_time=$(elapsed "$started")

# The figures from ctest's JUnit report: the suite's counts, then each skipped test with the reason
# that its GTEST_SKIP gave (the line after "...: Skipped").
count() { grep -m1 -o "^[[:space:]]*$1=\"[0-9]*\"" "$report" | grep -o '[0-9]\+'; }
if [[ -f $report ]]; then
    echo "wine suite (x86_64): $(count tests) tests, $(count failures) failed," \
        "$(count skipped) skipped; ctest ${suite_time} s, prefix set-up ${prefix_time} s," \
        "whole script $(elapsed "$script_started") s"
    awk '/<testcase name="/ { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
                              skipped = ($0 ~ /status="notrun"/) }
         skipped && /: Skipped$/ { if ((getline reason) > 0) print "  skipped " name ": " reason
                                   skipped = 0 }' "$report"
fi
exit "$status"
