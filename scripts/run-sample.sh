#!/usr/bin/env bash
# The sample scene end to end: installs what is missing, builds the library and the tools, renders
# the synthetic sample scene (a sphere before a wall, seen by an ideal camera-projector pair) into a
# temporary folder and runs it through the library.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
build=build/linux

bash scripts/install-deps.sh

mkdir -p build
echo "== Building"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 || { tail -n 60 "$build.build.log"; exit 1; }

sample=$(mktemp -d -t pelro-sample.XXXXXX)
echo "== Rendering the sample scene into $sample"
"$build/tools/pelro-synth" --scene sphere --out "$sample"

# ---------------------------------------------------------------------------------------------
# TRANSFORM STEP (to be added with pelro-transform): run "$sample/frame.raw" through the full DQ
# route (raw -> z-dq) with the side files of "$sample", write the depth PNG and its preview next
# to it, and compare the result with "$sample/truth_z.raw".
# ---------------------------------------------------------------------------------------------

echo "== Sample scene"
echo "raw frame:          $sample/frame.raw (640 x 480 little-endian 16-bit words)"
echo "side files:         $sample/Rcoef.bin, $sample/Zcoef.bin, $sample/DQ_params.txt"
echo "ground truth:       $sample/truth_z.raw, $sample/truth_range.raw (0.1 mm per count)"
echo "ground-truth image: $sample/truth_z.png"
