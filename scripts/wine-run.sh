#!/usr/bin/env bash
# Runs a cross-built Windows program under wine: the emulator through which ctest lists and runs the
# x86_64 test programs (CMAKE_CROSSCOMPILING_EMULATOR of the x86_64 toolchain).
#
# WINEPREFIX must name a prefix whose wine server is already running, with its output detached:
# a server that the first test starts would inherit ctest's output pipe and stall it.
# scripts/test-windows.sh makes such a prefix in a temporary folder; this script never falls back
# on the user's own prefix.
#
# A GoogleTest program run for its tests (--gtest_filter, as ctest runs each one) passes only when
# it exits with 0 and has printed GoogleTest's closing "[  PASSED  ]" summary: a program that
# crashes under wine can still end with status 0.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

if [[ -z ${WINEPREFIX:-} || ! -d $WINEPREFIX/drive_c ]]; then
    echo "wine-run: WINEPREFIX must name a prepared wine prefix (scripts/test-windows.sh makes one)" >&2
    exit 2
fi
export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$WINEPREFIX/pocl-cache}

runs_gtest_tests=false
for argument in "$@"; do
    [[ $argument == --gtest_filter=* ]] && runs_gtest_tests=true
done
$runs_gtest_tests || exec wine "$@"

output=$(mktemp)
trap 'rm -f "$output"' EXIT
wine "$@" | tee "$output"
status=${PIPESTATUS[0]}
# A GoogleTest program prints its first line before any test starts; one that failed without a
# byte of output never started (wine, rarely, under a full parallel run), so it gets one more try.
if [[ $status -ne 0 && ! -s $output ]]; then
    echo "wine-run: the program failed with status $status before printing anything; running it again" >&2
    wine "$@" | tee "$output"
    status=${PIPESTATUS[0]}
fi
if [[ $status -eq 0 ]] && ! grep -q '^\[  PASSED  \]' "$output"; then
    echo "wine-run: status 0 without GoogleTest's summary: the program ended before its tests did" >&2
    status=1
fi
exit "$status"
