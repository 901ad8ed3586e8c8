#!/usr/bin/env bash
# The sample scene end to end: installs what is missing, builds the library and the tools, renders
# the synthetic sample scene (a sphere before a wall, seen by an ideal camera-projector pair) into a
# temporary folder and runs it through the library's full route (decode, Z, DQ filter), writing the
# depth PNG, a false-colour preview, the point cloud and the camera's intrinsics, and prints how far
# the result lies from the ground truth.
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

transform=$build/tools/transform/pelro-transform
echo "== Running it through the library: decode, Z and the DQ filter (raw -> z-dq)"
"$transform" "$sample/frame.raw" --size 640x480 --side-files "$sample" --source raw --target z-dq \
    --out "$sample/depth_z.png" --preview "$sample/depth_z_preview.png" \
    --cloud "$sample/cloud.ply" --intrinsics "$sample/camera.json" --compare "$sample/truth_z.raw"
echo "== The same without the DQ filter (raw -> z), for comparison"
"$transform" "$sample/frame.raw" --size 640x480 --side-files "$sample" --source raw --target z \
    --out "$sample/depth_z_unfiltered.png" --compare "$sample/truth_z.raw"
echo

echo "== Sample scene"
echo "raw frame:          $sample/frame.raw (640 x 480 little-endian 16-bit words)"
echo "side files:         $sample/Rcoef.bin, $sample/Zcoef.bin, $sample/DQ_params.txt"
echo "ground truth:       $sample/truth_z.raw, $sample/truth_range.raw (0.1 mm per count)"
echo "ground-truth image: $sample/truth_z.png"
echo "depth (DQ route):   $sample/depth_z.png (16-bit grey PNG, 0.1 mm per count, 0 = no value)"
echo "preview:            $sample/depth_z_preview.png (false colour, colour bar in metres)"
echo "point cloud:        $sample/cloud.ply (metres; x right, y down, z forward)"
echo "intrinsics:         $sample/camera.json (Open3D; depth_scale 10000 for depth_z.png)"
echo "unfiltered depth:   $sample/depth_z_unfiltered.png"
"$transform" --info --side-files "$sample" | sed -n 's/^  the library uses: /OpenCL device:      /p'
