"""Frames per second of pelro.batch.process against pelro-transform and one in-process pipeline.

    taskset -c 0-10 /usr/bin/python3 bench/batch_bench.py [--rounds 3] [--frames 240]

Renders the four synthetic scenes with pelro-synth at 640x480 and 1280x1024, puts them into four
recordings of equal length, and runs the full DQ route (raw to Z after the DQ filter, raw results)
over all four, in alternating blocks:

- ``pelro-transform``: the tool once per recording, one after the other;
- ``one pipeline``: one pelro.Transformer in this process over every frame, results written as
  raw files;
- ``process, N workers``: pelro.batch.process on a local cluster of N workers, for several N
  (the cluster's start is timed apart: it is made once per block and left out of the rate).

Prints a Markdown table of the medians (frames/s and the ratio against pelro-transform). The tools
and the library come from build/linux unless PELRO_SYNTH, PELRO_TRANSFORM and PELRO_LIBRARY name
others. The results are removed after each block.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "linux"
SYNTH = os.environ.get("PELRO_SYNTH", str(BUILD / "tools" / "pelro-synth"))
TRANSFORM = os.environ.get("PELRO_TRANSFORM", str(BUILD / "tools" / "transform" / "pelro-transform"))
sys.path.insert(0, str(ROOT / "python"))
os.environ["PYTHONPATH"] = os.pathsep.join([str(ROOT / "python")] + [
    p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])

SCENES = ("sphere", "steps", "tilted", "plane")
SIZES = ((640, 480), (1280, 1024))


def render(folder, width, height, frames):
    """Four recordings of frames/4 frames each (the scenes in turn) and their side files."""
    side = folder / "side"
    scenes = []
    for scene in SCENES:
        subprocess.run([SYNTH, "--scene", scene, "-s", "%dx%d" % (width, height),
                        "--focal", str(570 * width / 640), "-o", folder / scene, "-q"], check=True)
        scenes.append((folder / scene / "frame.raw").read_bytes())
    shutil.copytree(folder / SCENES[0], side)
    recordings = []
    for number in range(4):
        path = folder / ("recording%d.raw" % number)
        with open(path, "wb") as file:
            for index in range(frames // 4):
                file.write(scenes[(number + index) % 4])
        recordings.append(path)
    return side, recordings


def run_tool(side, recordings, width, height, out):
    for recording in recordings:
        subprocess.run([TRANSFORM, recording, "-s", "%dx%d" % (width, height), "--side-files",
                        side, "-t", "z-dq", "-o", out / recording.name, "-q"], check=True)


def run_pipeline(side, recordings, width, height, out):
    import numpy as np
    import pelro

    transformer = pelro.Transformer(width, height, "z-dq", side)
    for recording in recordings:
        frames = pelro.read_frames(recording, width, height)
        with open(out / recording.name, "wb") as file:
            for frame in frames:
                file.write(transformer.transform(np.asarray(frame)).astype("<u2").tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--frames", type=int, default=240, help="frames at 640x480 (a quarter"
                        " of them at 1280x1024, which take about four times as long)")
    parser.add_argument("--workers", default="1,2,5", help="local cluster sizes to time")
    arguments = parser.parse_args()
    import dask
    from distributed import Client, LocalCluster

    from pelro import batch
    from pelro.batch import _cluster

    cores = _cluster.usable_cores()
    worker_counts = [int(n) for n in arguments.workers.split(",")]
    print("usable cores: %d (%s)" % (cores, sorted(os.sched_getaffinity(0))), file=sys.stderr)
    rows = []
    for width, height in SIZES:
        frames = arguments.frames if width == 640 else max(4, arguments.frames // 4)
        frames -= frames % 4
        with tempfile.TemporaryDirectory(prefix="pelro-batch-bench-") as temporary:
            folder = Path(temporary)
            side, recordings = render(folder, width, height, frames)
            times = {}

            def timed(name, run):
                out = folder / "out"
                out.mkdir()
                started = time.perf_counter()
                run(out)
                times.setdefault(name, []).append(time.perf_counter() - started)
                shutil.rmtree(out)

            methods = [("pelro-transform", lambda out: run_tool(side, recordings, width, height,
                                                                out)),
                       ("one pipeline", lambda out: run_pipeline(side, recordings, width, height,
                                                                 out))]
            # The in-process pipeline runs in a child, so that this process never holds one.
            for round_number in range(arguments.rounds):
                order = methods if round_number % 2 == 0 else methods[::-1]
                for name, run in order:
                    if name == "one pipeline":
                        timed(name, lambda out: subprocess.run(
                            [sys.executable, "-c", "import sys; sys.path.insert(0, %r);"
                             " from batch_bench import run_pipeline; from pathlib import Path;"
                             " run_pipeline(Path(%r), [Path(p) for p in %r], %d, %d, Path(%r))"
                             % (str(Path(__file__).parent), str(side),
                                [str(r) for r in recordings], width, height, str(out))],
                            check=True))
                    else:
                        timed(name, run)
                for count in (worker_counts if round_number % 2 == 0 else worker_counts[::-1]):
                    environment = {"POCL_MAX_PTHREAD_COUNT": _cluster._pocl_threads(count)}
                    started = time.perf_counter()
                    with dask.config.set({"distributed.worker.multiprocessing-method": "spawn"}):
                        with LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                                          host="127.0.0.1", dashboard_address=None,
                                          env=environment, silence_logs=40) as cluster, \
                                Client(cluster) as client:
                            times.setdefault("cluster start, %d workers" % count, []).append(
                                time.perf_counter() - started)
                            # A first frame on every worker makes its pipeline: not a frame's cost.
                            warm = folder / "warm"
                            batch.process([recordings[0]], side, "z-dq", warm, width, height,
                                          client, chunk_frames=1, quiet=True)
                            shutil.rmtree(warm)
                            timed("process, %d workers" % count, lambda out: batch.process(
                                recordings, side, "z-dq", out, width, height, client,
                                quiet=True))
            for name, values in times.items():
                median = statistics.median(values)
                if name.startswith("cluster start"):
                    rows.append((width, height, name, None, median))
                else:
                    rows.append((width, height, name, frames / median, median))
    print("| frame | run | frames/s | against pelro-transform |")
    print("|---|---|---|---|")
    for width, height, name, rate, seconds in rows:
        if rate is None:
            print("| %dx%d | %s | %.2f s | |" % (width, height, name, seconds))
            continue
        tool = next(r for w, h, n, r, s in rows if (w, h, n) == (width, height, "pelro-transform"))
        print("| %dx%d | %s | %.0f | %.2f |" % (width, height, name, rate, rate / tool))


if __name__ == "__main__":
    main()
