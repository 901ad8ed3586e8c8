#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz, each on a core of its own, all at once.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     # default: 600 seconds, every target
#   FUZZ_CORES=0-3 scripts/fuzz.sh 3600       # only on these cores (taskset list syntax)
#
# Without FUZZ_CORES the targets share the cores that this script may run on (its affinity, as
# taskset or a CPU set narrows it).
#
# Each target starts from its committed seed corpus (tests/fuzz/corpus/<target>, read only) and
# grows a working corpus in build/fuzz/corpus/<target>. An input that crashes, leaks, hangs or trips
# a check is written to build/fuzz/findings/<target>/; the run then fails and names it. Every such
# finding becomes a regression input: fix the fault, then copy the file into
# tests/fuzz/corpus/<target>/ under a name that says what it caught, so that CI replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
shift || true

build=$root/build/fuzz
mkdir -p "$root/build"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELRO_BUILD_FUZZERS=ON -DPELRO_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(cd tests/fuzz/corpus && ls -d -- */ | tr -d /)
fi
cmake --build "$build" -j "${PELRO_JOBS:-8}" --target "${targets[@]}" >"$build.build.log" 2>&1 ||
    { tail -n 60 "$build.build.log"; exit 1; }

# The cores to run on, one target per core in turn.
cores=()
usable_cores=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
for part in $(echo "${FUZZ_CORES:-${usable_cores:-0-$(($(nproc) - 1))}}" | tr , ' '); do
    if [[ $part == *-* ]]; then
        for ((c = ${part%-*}; c <= ${part#*-}; c++)); do cores+=("$c"); done
    else
        cores+=("$part")
    fi
done

# The programs and the shared library share the shared sanitizer runtime, which the loader brings
# in after the C++ runtime; nothing before it replaces malloc, so its order check is off.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:verify_asan_link_order=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
pids=()
index=0
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    mkdir -p "$corpus" "$findings"
    core=${cores[$((index % ${#cores[@]}))]}
    index=$((index + 1))
    # The working corpus first, where new inputs go; the committed seeds after it, only read. Paths
    # are absolute: the side-file targets work in a scratch folder of their own.
    taskset -c "$core" "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
        "$corpus" "$root/tests/fuzz/corpus/$target" >"$build/$target.log" 2>&1 &
    pids+=("$!")
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "$target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" |
            grep -o '[0-9]*$') runs, no finding"
    else
        status=1
        echo "$target: FINDING (log: $build/$target.log)"
        ls "$build/findings/$target"
        grep -m5 -E 'ERROR|SUMMARY|runtime error' "$build/$target.log" || tail -n 20 "$build/$target.log"
    fi
done
exit $status
