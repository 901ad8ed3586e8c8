"""pelro.batch on a local Dask cluster of spawned worker processes (loopback only), against
pelro-transform's files and its comparison with the truth."""

import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

from conftest import HEIGHT, ROOT, WIDTH, run_tool

from pelro import batch

SIZE = "%dx%d" % (WIDTH, HEIGHT)
FRAME_BYTES = 2 * WIDTH * HEIGHT
# Spawned workers import the package afresh: they find it through the environment.
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(ROOT / "python")] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])


@pytest.fixture
def client():
    import dask
    from distributed import Client, LocalCluster

    with dask.config.set({"distributed.worker.multiprocessing-method": "spawn"}):
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=40) as cluster:
            with Client(cluster) as connected:
                yield connected


def files_below(folder):
    """{relative path: bytes} of every file below `folder`."""
    return {str(path.relative_to(folder)): path.read_bytes()
            for path in sorted(Path(folder).rglob("*")) if path.is_file()}


def tool_files(tmp_path, recordings, side_files, *options):
    """What pelro-transform writes for each recording, with the names pelro.batch gives."""
    reference = tmp_path / "tool"
    reference.mkdir(parents=True)
    for recording, out, cloud in recordings:
        arguments = [recording, "--size", SIZE, "--side-files", side_files, *options]
        if out:
            arguments += ["--out", reference / out]
        if cloud:
            arguments += ["--cloud", reference / cloud]
        run_tool(*arguments, "--quiet")
    return files_below(reference)


def assert_same_files(found, expected):
    assert sorted(found) == sorted(expected)
    differing = [name for name in expected if found[name] != expected[name]]
    assert not differing, "differ from the tool's: %s" % differing


@pytest.fixture
def recordings(scenes, tmp_path):
    """Three recordings: the three scenes in one file, a folder of two files, one frame."""
    inputs = tmp_path / "inputs"
    inputs.mkdir()
    folder = inputs / "day1"
    folder.mkdir()
    (folder / "f10.raw").write_bytes((scenes.folder("steps") / "frame.raw").read_bytes() * 2)
    (folder / "f2.raw").write_bytes((scenes.folder("tilted") / "frame.raw").read_bytes())
    single = inputs / "single.raw"
    single.write_bytes((scenes.folder("sphere") / "frame.raw").read_bytes())
    return [scenes.recording / "frames.raw", folder, single]


# (format, cloud, PNG compression, the tool's options and outputs for the three recordings)
FORMATS = [
    ("raw", "ply", None, [], [("frames.raw", "frames.ply"), ("day1", "day1"),
                              ("single.raw", "single.ply")]),
    ("png", "pcd", None, ["--format", "png"], [("frames.png", "frames.pcd"), ("day1", None),
                                               ("single.png", "single.pcd")]),
    ("png", None, 9, ["--format", "png", "--png-compression", "9"],
     [("frames.png", None), ("day1", None), ("single.png", None)]),
]


def test_process_writes_the_tools_files_with_one_recording_over_both_workers(
        scenes, tmp_path, recordings, client):
    for frame_format, cloud, compression, options, outputs in FORMATS:
        run = "%s-%s-%s" % (frame_format, cloud, compression)
        out = tmp_path / ("batch-" + run)
        summaries = batch.process(recordings, scenes.recording, "z-dq", out, WIDTH, HEIGHT,
                                  client, format=frame_format, cloud=cloud, chunk_frames=1,
                                  png_compression=compression, quiet=True)
        expected = tool_files(tmp_path / run, [
            (recording, name, cloud_name) for recording, (name, cloud_name)
            in zip(recordings, outputs)], scenes.recording, "--target", "z-dq", *options)
        found = files_below(out)
        if cloud == "pcd":
            # The tool writes a folder's clouds as PLY; these are PCD, checked below.
            assert sorted(name for name in found if name.startswith("day1/") and
                          name.endswith(".pcd")) == ["day1/f10_0000.pcd", "day1/f10_0001.pcd",
                                                     "day1/f2.pcd"]
            found = {name: data for name, data in found.items()
                     if not (name.startswith("day1/") and name.endswith(".pcd"))}
        assert_same_files(found, expected)

        assert [summary.error for summary in summaries] == [None] * 3
        assert [summary.frames for summary in summaries] == [3, 3, 1]
        assert all(summary.valid_pixels > 0.5 * summary.frames * WIDTH * HEIGHT
                   for summary in summaries)
        # Three one-frame tasks of the first recording, on both workers.
        assert len(summaries[0].workers) == 2, summaries[0].workers
        assert sorted(summaries[1].results) == sorted(
            str(out / name) for name in files_below(out) if name.startswith("day1/"))

    with pytest.raises(ValueError, match="png_compression must be a whole number from 0 to 9"):
        batch.process(recordings, scenes.recording, "z-dq", tmp_path / "refused", WIDTH, HEIGHT,
                      client, format="png", png_compression=10, quiet=True)
    assert not (tmp_path / "refused").exists()

    # Each worker made its pipeline once, at its first task, and kept it for every run.
    from pelro.batch import _worker

    made = client.run(_worker.pipelines_made)
    assert sorted(made.values()) == [1, 1], made


def test_process_pcd_equals_the_tool_for_a_folder(scenes, tmp_path, recordings, client):
    """The tool writes a folder's clouds as PLY only: the PCD of each of its files is compared
    with the tool's PCD of that file alone."""
    out = tmp_path / "batch"
    batch.process([recordings[1]], scenes.recording, "z", out, WIDTH, HEIGHT, client,
                  format=None, cloud="pcd", quiet=True)
    for name in ("f2", "f10"):
        expected = tool_files(tmp_path / name, [(recordings[1] / (name + ".raw"), None,
                                                 name + ".pcd")], scenes.recording, "-t", "z")
        found = files_below(out / "day1")
        for cloud, data in expected.items():
            assert found[cloud] == data


def test_a_broken_recording_is_reported_and_the_others_are_whole(scenes, tmp_path, recordings,
                                                                  client):
    broken = tmp_path / "broken"
    broken.mkdir()
    sphere = (scenes.folder("sphere") / "frame.raw").read_bytes()
    own_dq = (scenes.recording / "DQ_params.txt").read_text()
    # A filtered result of all zeros (every value scaled by 0), a calibration of 50 floats.
    zero_scale = dq_folder(tmp_path, "zero-scale", scenes.recording,
                           own_dq.replace("ShadowRegsDqScale 4", "ShadowRegsDqScale 0"))
    short = dq_folder(tmp_path, "short", scenes.recording, own_dq)
    (short / "Zcoef.bin").write_bytes((scenes.recording / "Zcoef.bin").read_bytes()[:200])
    # (recording, its bytes or None for none, side files, what its error says)
    cases = [
        (broken / "truncated.raw", sphere[:-10], scenes.recording,
         "no whole number of %s frames" % SIZE.replace("x", " x ")),
        (broken / "missing.raw", None, scenes.recording, "does not exist"),
        (broken / "zero-scaled.raw", sphere, zero_scale, "EmptyResult"),
        (broken / "short-calibration.raw", sphere, short, "Zcoef.bin"),
    ]
    for path, data, _, _ in cases:
        if data is not None:
            path.write_bytes(data)
    inputs = [recordings[0], cases[0][0], recordings[1], cases[1][0], cases[2][0], recordings[2],
              cases[3][0]]
    side_files = [scenes.recording, cases[0][2], scenes.recording, cases[1][2], cases[2][2],
                  scenes.recording, cases[3][2]]
    out = tmp_path / "out"
    summaries = batch.process(inputs, side_files, "z-dq", out, WIDTH, HEIGHT, client,
                              chunk_frames=1, quiet=True)
    failed = {summary.recording: summary for summary in summaries if summary.error is not None}
    assert sorted(failed) == sorted(str(path) for path, _, _, _ in cases)
    for path, _, _, message in cases:
        assert message in failed[str(path)].error, failed[str(path)]
        assert failed[str(path)].results == []
    expected = tool_files(tmp_path, [(recordings[0], "frames.raw", None),
                                     (recordings[1], "day1", None),
                                     (recordings[2], "single.raw", None)], scenes.recording)
    assert_same_files(files_below(out), expected)
    # Recordings among their own results: the result would be the recording itself.
    summaries = batch.process([recordings[2], recordings[0]], scenes.recording, "z-dq",
                              recordings[2].parent, WIDTH, HEIGHT, client, quiet=True)
    assert "would be the input '%s'" % recordings[2] in summaries[0].error
    assert summaries[1].ok and (recordings[2].parent / "frames.raw").is_file()
    with pytest.raises(ValueError, match="inside the input"):
        batch.process([recordings[1]], scenes.recording, "z-dq", recordings[1] / "out", WIDTH,
                      HEIGHT, client, quiet=True)


def run_batch(*arguments, **options):
    return subprocess.run([sys.executable, "-m", "pelro.batch", *map(str, arguments)],
                          capture_output=True, text=True, **options)


# (format, the results that show a run half-way, the chunk size of the rerun): raw results wait
# in chunk files until their file is done, and a rerun in other chunks drops the stale ones.
KILLED_RUNS = [("png", "long_*.png", 5), ("raw", ".long.raw.frames-*", 7)]


@pytest.mark.parametrize("frame_format, results, rerun_chunk", KILLED_RUNS)
def test_a_rerun_after_killed_workers_finishes_the_rest(scenes, tmp_path, frame_format, results,
                                                        rerun_chunk):
    # A recording long enough to be stopped half-way: the three scenes, a hundred times.
    long = tmp_path / "long.raw"
    long.write_bytes((scenes.recording / "frames.raw").read_bytes() * 100)
    frames = 300
    out = tmp_path / "out"
    command = ["process", long, "--side-files", scenes.recording, "-s", SIZE, "-o", out,
               "--format", frame_format, "--workers", "2", "-q"]
    run = subprocess.Popen([sys.executable, "-m", "pelro.batch", *map(str, command),
                            "--chunk-frames", "5"], start_new_session=True,
                           stderr=subprocess.PIPE)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and run.poll() is None:
        if out.is_dir() and len(list(out.glob(results))) >= 4:
            break
        time.sleep(0.005)
    # The client, the nannies and the workers all at once, as a machine that goes down.
    os.killpg(run.pid, signal.SIGKILL)
    run.wait()
    time.sleep(0.5)  # spawned workers notice that their nanny is gone
    first = {path.name: path.stat().st_ino for path in out.glob(results)}
    possible = frames if frame_format == "png" else frames // 5
    assert 4 <= len(first) < possible, "the run was not stopped half-way (%d results)" % len(first)

    rerun = run_batch(*command[:-1], "--chunk-frames", rerun_chunk)
    assert rerun.returncode == 0, rerun.stderr
    match = re.search(r"(\d+) frames, (\d+) skipped as done", rerun.stdout)
    assert match, rerun.stdout
    assert int(match.group(1)) + int(match.group(2)) == frames
    if frame_format == "png":
        # What the first run finished stays as it was.
        assert int(match.group(2)) >= len(first)
        assert all((out / name).stat().st_ino == inode for name, inode in first.items())
    # Everything is the tool's, nothing half-made or left over.
    expected = tool_files(tmp_path, [(long, "long." + frame_format, None)], scenes.recording)
    assert_same_files(files_below(out), expected)


def dq_folder(tmp_path, name, scene_folder, dq_text):
    folder = tmp_path / name
    folder.mkdir()
    for side_file in ("Rcoef.bin", "Zcoef.bin"):
        (folder / side_file).write_bytes((scene_folder / side_file).read_bytes())
    (folder / "DQ_params.txt").write_text(dq_text)
    return folder


def tool_comparison(frames, truth, side_files):
    """rms, worst and mean error (mm) and the kept pixels of pelro-transform --compare."""
    summary = run_tool(frames, "--size", SIZE, "--side-files", side_files, "--target", "z-dq",
                       "--out", side_files / "result.raw", "--compare", truth)
    (side_files / "result.raw").unlink()
    match = re.search(r"(\d+) of \d+ pixels with a true value kept .* error rms ([\d.]+) mm, worst"
                      r" ([\d.]+) mm, mean ([-+\d.]+) mm", summary)
    assert match, summary
    return int(match.group(1)), float(match.group(2)), float(match.group(3)), \
        float(match.group(4))


def test_study_finds_a_better_setting_than_the_side_files(scenes, tmp_path, client):
    import cv2
    import pandas
    from matplotlib import image

    names = ("sphere", "steps")
    folders = [scenes.folder(name) for name in names]
    recordings = [folder / "frame.raw" for folder in folders]
    truths = [folder / "truth_z.raw" for folder in folders]
    # Spatial weight table 7 does not exist: the pipeline refuses it.
    grid = {"ShadowRegsDqKr": [2, 4], "ShadowRegsSpatWeight": [0, 1, 3, 7]}
    result = batch.study(recordings, truths, folders, grid, "z-dq", WIDTH, HEIGHT, client,
                         quiet=True)

    pooled = result.pooled()
    assert [row["setting"] for row in pooled][0] == "side files"
    assert len(pooled) == 1 + 2 * 4 and len(result.rows) == 3 * len(pooled)
    refused = [row for row in result.rows if row["ShadowRegsSpatWeight"] == 7]
    assert len(refused) == 6 and all("ShadowRegsSpatWeight" in row["error"] for row in refused)
    assert all(row["error"] == "" for row in result.rows if row not in refused)
    assert result.best is not None
    assert result.best["rms_mm"] < result.baseline["rms_mm"]
    assert result.best["kept"] >= result.baseline["kept"]

    # The best setting as a side file, and every row of the table as the tool compares it.
    best_file = tmp_path / "DQ_params.txt"
    result.write_dq_params(best_file)
    own = (folders[0] / "DQ_params.txt").read_text()
    for row in result.rows:
        if row["recording"] == "all" or row in refused:
            continue
        number = [path.parent.name for path in recordings].index(row["recording"].split("/")[0])
        if row["setting"] == "side files":
            text = own
        else:
            text = "".join(line if line.split()[0] not in grid else
                           "%s %d\n" % (line.split()[0], row[line.split()[0]])
                           for line in own.splitlines(keepends=True))
        if row["setting"] == result.best["setting"]:
            assert best_file.read_text() == text
        side = dq_folder(tmp_path, "%s-%s" % (row["setting"].replace(" ", "_"), number),
                         folders[number], text)
        kept, rms, worst, mean = tool_comparison(recordings[number], truths[number], side)
        assert row["kept"] == kept
        assert (round(row["rms_mm"], 1), round(row["worst_mm"], 1)) == (rms, worst)
        assert abs(round(row["mean_mm"], 1) - mean) < 0.051

    table = tmp_path / "study.csv"
    result.to_csv(table)
    read = pandas.read_csv(table, keep_default_na=False)
    assert list(read["setting"]) == [row["setting"] for row in result.rows]
    measured = read["error"] == ""
    assert np.allclose(read["rms_mm"][measured].astype(float),
                       [row["rms_mm"] for row in result.rows if row not in refused])
    assert all(read["rms_mm"][~measured] == "")
    plot = tmp_path / "study.png"
    result.plot(plot)
    picture = cv2.imread(str(plot), cv2.IMREAD_UNCHANGED)
    assert picture is not None and picture.shape[1] > picture.shape[0] > 200
    assert image.imread(str(plot)).shape[:2] == picture.shape[:2]
    # The side files' own setting stays as it was.
    assert (folders[0] / "DQ_params.txt").read_text() == own
