"""The tools' writer library as pelro.batch uses it: pelro-transform's PNG, PLY and PCD bytes of
the same frames for every kind of target, unit and compression; its comparison with the truth as
the tool's --compare; its refusals as Python errors; and what a package without it says."""

import os
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

import pelro
from pelro import _types
from pelro.batch import _compare, _writers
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


def truth_near(depths, seed):
    """A truth for the result frames `depths` that the results miss by a few counts, with pixels
    it has no value at, values the results do not keep, and values clipped to 65535."""
    rng = np.random.default_rng(seed)
    truth = depths.astype(np.int64) + rng.integers(-40, 41, depths.shape)
    truth = np.clip(truth, 1, 65534)
    truth[depths == 65535] = rng.integers(1, 65535, int(np.count_nonzero(depths == 65535)))
    truth[depths == 0] = rng.integers(0, 2, int(np.count_nonzero(depths == 0))) * 500
    spots = rng.random(depths.shape)
    truth[spots < 0.03] = 0
    truth[spots > 0.97] = 65535
    return truth.astype(np.uint16)


# (source, unit in mm): Z after the DQ filter of raw frames in the default unit, and of Z frames
# with a far patch (65535, "this far or farther") that the filter keeps, so that the result
# saturates there.
COMPARED = [("raw", 0.1), ("range", 0.25)]


@pytest.mark.parametrize("source, unit_mm", COMPARED)
def test_the_comparison_is_the_tools(scenes, tmp_path, source, unit_mm):
    frames = scenes.recording / "frames.raw"
    common = ["--size", SIZE, "--side-files", scenes.recording, "--unit", unit_mm]
    if source == "range":
        run_tool(frames, *common, "--target", "z", "--out", tmp_path / "z.raw", "--quiet")
        z = np.array(pelro.read_frames(tmp_path / "z.raw", WIDTH, HEIGHT))
        z[:, HEIGHT // 3:HEIGHT // 2, WIDTH // 3:WIDTH // 2] = 65535
        frames = tmp_path / "far.raw"
        z.tofile(frames)
    common += ["--source", source, "--target", "z-dq"]
    run_tool(frames, *common, "--out", tmp_path / "depth.raw", "--quiet")
    depths = pelro.read_frames(tmp_path / "depth.raw", WIDTH, HEIGHT)
    truths = truth_near(depths, len(source))
    truths.tofile(tmp_path / "truth.raw")
    told = run_tool(frames, *common, "--out", tmp_path / "again.raw", "--compare",
                    tmp_path / "truth.raw")
    line = re.search(r"compared with .*?: (.*)", told).group(1)

    comparison = _compare.Comparison()
    for depth, truth in zip(depths, truths):
        comparison.add(depth, truth)
    assert comparison.summary(unit_mm) == line
    columns = comparison.columns(unit_mm)
    counts = re.match(r"(\d+) of (\d+) .*\((\d+) saturated .* and (\d+) clipped .*; (\d+) values",
                      line).groups()
    assert [columns[name] for name in ("kept", "truth_pixels", "saturated", "clipped",
                                       "invented")] == [int(count) for count in counts]
    assert min(columns["clipped"], columns["invented"]) > 0
    assert (columns["saturated"] > 0) == (source == "range")
    assert columns["truth_pixels"] > columns["kept"] > columns["measured"] > 0
    errors = re.search(r"rms ([\d.]+) mm, worst ([\d.]+) mm, mean ([-+\d.]+) mm", line).groups()
    assert ["%.1f" % columns[name] for name in ("rms_mm", "worst_mm")] == list(errors[:2])
    assert "%+.1f" % columns["mean_mm"] == errors[2]

    # Frames compared apart, in other processes say, add up to the comparison of all of them.
    pooled = _compare.Comparison()
    for depth, truth in zip(depths, truths):
        part = pickle.loads(pickle.dumps(_compare.Comparison().add(depth, truth)))
        pooled += part
    assert pooled.columns(unit_mm) == pytest.approx(columns, rel=1e-12)
    assert pooled.summary(unit_mm) == line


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
        (lambda: _compare.Comparison().columns(-1.0), ValueError, "not above 0"),
        (lambda: _compare.Comparison().add(depth, depth[:1]), ValueError,
         "compare frames of one size"),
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
