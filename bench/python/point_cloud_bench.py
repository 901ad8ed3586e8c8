"""Transformer.point_cloud against Open3D's create_from_depth_image on the same Z frame, by hand:

    PYTHONPATH=python /usr/bin/python3 bench/python/point_cloud_bench.py [--size 640x480] [--rounds 15]

It renders the sphere scene of pelro-synth at the size given, runs the full DQ route to a Z image,
and times, in alternating blocks of one round each, Open3D's back-projection with the
Transformer's intrinsics (to_open3d()), point_cloud (valid points, and organised) and the
module-level pelro.point_cloud, which computes the rays again at every call. It prints the median
time of a frame for each and the ratios to Open3D's. PELRO_SYNTH names pelro-synth (default: the
build tree build/linux).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import open3d as o3d

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
import pelro  # noqa: E402

SYNTH = Path(os.environ.get("PELRO_SYNTH", ROOT / "build" / "linux" / "tools" / "pelro-synth"))


def per_frame(function, frames):
    start = time.perf_counter()
    for _ in range(frames):
        function()
    return (time.perf_counter() - start) / frames


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="640x480")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--frames", type=int, default=20, help="frames per round")
    options = parser.parse_args()
    width, height = (int(n) for n in options.size.split("x"))

    with tempfile.TemporaryDirectory() as folder:
        scene = Path(folder) / "scene"
        subprocess.run([SYNTH, "--scene", "sphere", "--width", str(width), "--height",
                        str(height), "--focal", str(width * 0.890625), "--out", scene],
                       check=True, capture_output=True)
        transformer = pelro.Transformer(width, height, target="z-dq", side_files=scene)
        depth = transformer.transform(pelro.read_frames(scene / "frame.raw", width, height)[0])
        intrinsic = transformer.intrinsics().to_open3d()
        image = o3d.geometry.Image(depth)
        transformer.point_cloud(depth)  # the rays, computed once

        candidates = {
            "open3d create_from_depth_image": lambda: np.asarray(
                o3d.geometry.PointCloud.create_from_depth_image(
                    image, intrinsic, depth_scale=10000.0, depth_trunc=1e9).points),
            "Transformer.point_cloud": lambda: transformer.point_cloud(depth),
            "Transformer.point_cloud organized": lambda: transformer.point_cloud(
                depth, organized=True),
            "pelro.point_cloud (rays each call)": lambda: pelro.point_cloud(
                depth, scene, "z-dq"),
        }
        times = {name: [] for name in candidates}
        for _ in range(options.rounds):
            for name, function in candidates.items():
                times[name].append(per_frame(function, options.frames))

    print("%d x %d, %d valid pixels, o3d threads: %s; median of %d rounds of %d frames"
          % (width, height, np.count_nonzero(depth), os.environ.get("OMP_NUM_THREADS", "default"),
             options.rounds, options.frames))
    reference = statistics.median(times["open3d create_from_depth_image"])
    for name, values in times.items():
        median = statistics.median(values)
        print("  %-38s %8.3f ms  %5.2f x Open3D's time" % (name, 1000 * median, median / reference))


if __name__ == "__main__":
    main()
