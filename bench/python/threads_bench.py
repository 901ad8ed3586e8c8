"""Frames per second of Transformers on threads, by hand:

    PYTHONPATH=python /usr/bin/python3 bench/python/threads_bench.py [--size 640x480] [--rounds 7]

It renders the sphere scene at the size given and runs the full DQ route (raw -> z-dq) with 1, 2
and 4 Transformers, each on a thread of its own, in alternating blocks of one round each (every
thread runs --frames frames per round), and prints the median frame rate of all threads together
and its ratio to one thread's. Calls release the GIL, so the rates show how far the pipelines run
at once on this machine. PELRO_SYNTH names pelro-synth (default: the build tree build/linux).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
import pelro  # noqa: E402

SYNTH = Path(os.environ.get("PELRO_SYNTH", ROOT / "build" / "linux" / "tools" / "pelro-synth"))


def rate(transformers, frame, frames):
    """Frames per second of all Transformers, each on its own thread."""
    barrier = threading.Barrier(len(transformers) + 1)

    def run(transformer):
        out = np.empty_like(frame)
        barrier.wait()
        for _ in range(frames):
            transformer.transform(frame, out=out)

    threads = [threading.Thread(target=run, args=(t,)) for t in transformers]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return len(transformers) * frames / (time.perf_counter() - start)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="640x480")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--frames", type=int, default=40, help="frames per thread and round")
    options = parser.parse_args()
    width, height = (int(n) for n in options.size.split("x"))
    counts = (1, 2, 4)
    with tempfile.TemporaryDirectory() as folder:
        scene = Path(folder) / "scene"
        subprocess.run([SYNTH, "--scene", "sphere", "--width", str(width), "--height",
                        str(height), "--focal", str(width * 0.890625), "--out", scene],
                       check=True, capture_output=True)
        frame = np.array(pelro.read_frames(scene / "frame.raw", width, height)[0])
        transformers = [pelro.Transformer(width, height, "z-dq", scene) for _ in range(max(counts))]
        for transformer in transformers:
            transformer.transform(frame)
        rates = {count: [] for count in counts}
        for _ in range(options.rounds):
            for count in counts:
                rates[count].append(rate(transformers[:count], frame, options.frames))
    one = statistics.median(rates[1])
    print("%d x %d raw -> z-dq, %d usable cores; median of %d rounds"
          % (width, height, len(os.sched_getaffinity(0)), options.rounds))
    for count in counts:
        median = statistics.median(rates[count])
        print("  %d Transformer(s) on %d thread(s): %7.1f frames/s  %4.2f x one"
              % (count, count, median, median / one))


if __name__ == "__main__":
    main()
