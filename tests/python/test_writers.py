"""The tools' writer library as pelro.batch uses it: pelro-transform's PNG, PLY and PCD bytes of
the same frames for every kind of target, unit and compression; its refusals as Python errors;
and what a package without it says."""

import os
import subprocess
import sys

import numpy as np
import pytest

import pelro
from pelro import _types
from pelro.batch import _writers
from conftest import HEIGHT, ROOT, WIDTH, run_tool

SIZE = "%dx%d" % (WIDTH, HEIGHT)


# (target, unit in mm, PNG compression): column words, filtered and unfiltered Z and range, the
# fastest, the default and the smallest level.
CASES = [("column", 0.1, 1), ("z-dq", 0.1, 1), ("range", 0.25, 0), ("z", 0.1, 9),
         ("range-dq", 0.1, 6)]


@pytest.mark.parametrize("target, unit_mm, compression", CASES)
def test_the_bytes_are_the_tools(scenes, tmp_path, target, unit_mm, compression):
    frames = scenes.recording / "frames.raw"
    calibrated = target != "column"
    common = [frames, "--size", SIZE, "--side-files", scenes.recording, "--target", target,
              "--unit", unit_mm, "--quiet"]
    run_tool(*common, "--out", tmp_path / "depth.raw",
             *(["--cloud", tmp_path / "cloud.ply"] if calibrated else []))
    run_tool(*common, "--out", tmp_path / "depth.png", "--png-compression", compression,
             *(["--cloud", tmp_path / "cloud.pcd"] if calibrated else []))
    depths = pelro.read_frames(tmp_path / "depth.raw", WIDTH, HEIGHT)
    code = _types.target_code(target)
    assert len(depths) == 3
    for index, depth in enumerate(depths):
        name = "_%04d" % index
        assert _writers.png_bytes(depth, code, unit_mm, compression) == \
            (tmp_path / ("depth%s.png" % name)).read_bytes()
        if calibrated:
            for cloud in _writers.CLOUD_FORMATS:
                assert _writers.cloud_bytes(cloud, depth, code, str(scenes.recording),
                                            unit_mm) == \
                    (tmp_path / ("cloud%s.%s" % (name, cloud))).read_bytes()


def test_refusals_name_what_is_wrong(scenes, tmp_path):
    depth = np.zeros((HEIGHT, WIDTH), np.uint16)
    z = _types.target_code("z")
    lowest, highest, default = _writers.png_compression_levels()
    assert lowest <= default <= highest
    # (call, error, what its message says)
    cases = [
        (lambda: _writers.png_bytes(depth, z, 0.1, highest + 1), ValueError,
         "PNG compression %d is outside %d..%d" % (highest + 1, lowest, highest)),
        (lambda: _writers.png_bytes(depth, 99, 0.1, default), ValueError,
         "unknown target type 99"),
        (lambda: _writers.png_bytes(depth, z, 0.0, default), ValueError, "not above 0"),
        (lambda: _writers.png_bytes(depth[:0], z, 0.1, default), ValueError, "is empty"),
        (lambda: _writers.cloud_bytes("ply", depth, _types.target_code("column"),
                                      str(scenes.recording), 0.1), ValueError,
         "needs a range or Z target"),
        (lambda: _writers.cloud_bytes("pcd", depth, z, str(tmp_path), 0.1), OSError,
         str(tmp_path / "Zcoef.bin")),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message.replace(".", r"\.")):
            call()


def run_without_writers(tmp_path, *arguments):
    """python3 with this checkout's package and a writer library that is not there."""
    environment = dict(os.environ, PYTHONPATH=str(ROOT / "python"),
                       PELRO_WRITERS_LIBRARY=str(tmp_path / "missing.so"))
    return subprocess.run([sys.executable, *map(str, arguments)], cwd=tmp_path, env=environment,
                          capture_output=True, text=True)


def test_without_the_writer_library_png_and_clouds_fail_and_raw_runs(scenes, tmp_path):
    common = ["-m", "pelro.batch", "process", scenes.folder("sphere") / "frame.raw",
              "--side-files", scenes.folder("sphere"), "-s", SIZE, "--workers", "1", "-q"]
    for options in (["--format", "png"], ["--cloud", "ply"]):
        ran = run_without_writers(tmp_path, *common, "-o", tmp_path / "results", *options)
        assert ran.returncode == 1, ran.stderr
        for told in ("writer library", str(tmp_path / "missing.so"), "PELRO_WRITERS_LIBRARY",
                     "raw results need none"):
            assert told in ran.stderr, ran.stderr
        assert not (tmp_path / "results").exists()
    ran = run_without_writers(tmp_path, *common, "-o", tmp_path / "results", "--format", "raw")
    assert ran.returncode == 0, ran.stderr
    run_tool(scenes.folder("sphere") / "frame.raw", "--size", SIZE, "--side-files",
             scenes.folder("sphere"), "-o", tmp_path / "tool.raw", "-q")
    assert (tmp_path / "results" / "frame.raw").read_bytes() == \
        (tmp_path / "tool.raw").read_bytes()
