"""Transformers on pipelines of their own: several at once, interleaved and on threads, equal to
pelro-transform; settings in memory; the library's refusals and empty results; forked and spawned
worker processes; the working directory."""

import multiprocessing
import os
import shutil
import subprocess
import threading
import time

import numpy as np
import pytest

import pelro
from conftest import HEIGHT, SYNTH, WIDTH, run_tool
from test_cloud import DISTORTION, distorted_side_files

# Another frame size, with the same field of view.
SMALL_WIDTH, SMALL_HEIGHT = 96, 72


def tool_frames(frames, size, source, target, side_files, out):
    run_tool(frames, "--size", "%dx%d" % size, "--source", source, "--target", target,
             "--side-files", side_files, "--out", out, "--allow-empty")
    return np.array(pelro.read_frames(out, *size))


def write_dq_params(folder, params):
    (folder / "DQ_params.txt").write_text("".join("%s %d\n" % pair for pair in params.items()))


class Case:
    """A Transformer, its frames and pelro-transform's results for them."""

    def __init__(self, transformer, frames, expected, source="raw"):
        self.transformer, self.frames, self.expected, self.source = (
            transformer, frames, expected, source)
        assert np.count_nonzero(expected) > 0.3 * expected.size  # a scene, not an empty image

    def mismatches(self, index):
        result = self.transformer.transform(self.frames[index], source=self.source)
        return np.count_nonzero(result != self.expected[index])


@pytest.fixture
def cases(scenes, tmp_path):
    """Four Transformers of two sizes, four targets, a calibration and DQ parameters given in
    memory, each with the tool's results on the same frames from files of the same settings."""
    size = (WIDTH, HEIGHT)
    recording = scenes.recording
    frames = np.array(pelro.read_frames(recording / "frames.raw", *size))
    made = []

    # From the files.
    made.append(Case(pelro.Transformer(*size, target="z-dq", side_files=recording), frames,
                     tool_frames(recording / "frames.raw", size, "raw", "z-dq", recording,
                                 tmp_path / "z-dq.raw")))

    # A distorted calibration given as numbers, in a folder that holds none.
    distorted = tmp_path / "distorted"
    distorted.mkdir()
    distorted_side_files(scenes, distorted, DISTORTION)
    empty = tmp_path / "empty"
    empty.mkdir()
    calibration = np.fromfile(distorted / "Rcoef.bin", dtype="<f4")
    made.append(Case(pelro.Transformer(*size, target="range", side_files=empty,
                                       calibration=calibration), frames,
                     tool_frames(recording / "frames.raw", size, "raw", "range", distorted,
                                 tmp_path / "range.raw")))

    # DQ parameters given as a dict: the recording's with a stronger range weight.
    params = {**pelro.read_dq_params(recording), "ShadowRegsDqKr": 5, "ShadowRegsDqScale": 3}
    changed = tmp_path / "changed"
    changed.mkdir()
    shutil.copy(recording / "Rcoef.bin", changed / "Rcoef.bin")
    write_dq_params(changed, params)
    made.append(Case(pelro.Transformer(*size, target="range-dq", side_files=recording,
                                       dq_params=params), frames,
                     tool_frames(recording / "frames.raw", size, "raw", "range-dq", changed,
                                 tmp_path / "range-dq.raw")))

    # Another size, from decoded frames.
    small = (SMALL_WIDTH, SMALL_HEIGHT)
    scene = tmp_path / "small"
    subprocess.run([SYNTH, "--scene", "steps", "--width", str(SMALL_WIDTH), "--height",
                    str(SMALL_HEIGHT), "--focal", str(SMALL_WIDTH * 0.890625), "--out", scene],
                   check=True, capture_output=True)
    decoded = tool_frames(scene / "frame.raw", small, "raw", "column", scene,
                          tmp_path / "decoded.raw")
    raw = np.array(pelro.read_frames(scene / "frame.raw", *small))
    made.append(Case(pelro.Transformer(*small, target="z", side_files=scene), raw,
                     tool_frames(scene / "frame.raw", small, "raw", "z", scene,
                                 tmp_path / "small-z.raw")))
    assert np.count_nonzero(decoded) > 0
    return made


def test_transformers_interleaved_frame_by_frame_give_the_tools_frames(cases):
    for _ in range(2):
        for index in range(3):
            for case in cases:
                frame = index % len(case.frames)
                assert case.mismatches(frame) == 0, case.transformer


def test_transformers_on_threads_give_the_tools_frames(cases):
    """Each Transformer on a thread of its own, and one shared by two threads."""
    failures = []
    work = [(case, 6) for case in cases] + [(cases[0], 6)]

    def run(case, rounds):
        try:
            for round_number in range(rounds):
                for index in range(len(case.frames)):
                    if case.mismatches(index):
                        failures.append("%r round %d frame %d" % (case.transformer, round_number,
                                                                  index))
        except Exception as failure:  # reported by the test, not lost with the thread
            failures.append("%r: %r" % (case.transformer, failure))

    threads = [threading.Thread(target=run, args=item) for item in work]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_settings_given_in_memory_are_those_of_the_files(scenes, tmp_path):
    raw = pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)[0]
    files = pelro.Transformer(WIDTH, HEIGHT, target="z-dq", side_files=scenes.recording)
    memory = pelro.Transformer(
        WIDTH, HEIGHT, target="z-dq", side_files=tmp_path,
        calibration=np.fromfile(scenes.recording / "Zcoef.bin", dtype="<f4").astype(np.float64),
        dq_params=pelro.read_dq_params(scenes.recording / "DQ_params.txt"))
    assert np.array_equal(memory.transform(raw), files.transform(raw))
    assert memory.intrinsics() == files.intrinsics()
    depth = files.transform(raw)
    assert np.array_equal(memory.point_cloud(depth), files.point_cloud(depth))
    assert "calibration=<given>" in repr(memory) and "dq_params=<given>" in repr(memory)


def test_the_frame_report_counts_the_pixels(scenes):
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="z", side_files=scenes.recording)
    raw = np.array(pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)[0])
    raw[0, :4] = 7 << 10  # unlit
    depth, report = transformer.transform(raw, report=True)
    assert report == pelro.FrameReport(
        valid_input=int(np.count_nonzero((raw >> 10) <= 6)),
        valid_output=int(np.count_nonzero((depth != 0) & (depth != 65535))),
        saturated=int(np.count_nonzero(depth == 65535)), empty=False)
    into = np.zeros_like(depth)
    assert transformer.transform(raw, out=into) is into and np.array_equal(into, depth)


def dq_folder(scenes, folder, **changes):
    """The recording's side files with these DQ values changed (None: without the file)."""
    for name in ("Rcoef.bin", "Zcoef.bin"):
        shutil.copy(scenes.recording / name, folder / name)
    if changes.get("missing"):
        return folder
    params = pelro.read_dq_params(scenes.recording)
    params.update(changes)
    write_dq_params(folder, params)
    return folder


def short_calibration(scenes, folder):
    dq_folder(scenes, folder)
    (folder / "Zcoef.bin").write_bytes((scenes.recording / "Zcoef.bin").read_bytes()[:200])
    return folder


def no_calibration(scenes, folder):
    dq_folder(scenes, folder)
    (folder / "Zcoef.bin").unlink()
    return folder


def beyond_memory():
    """Nothing, where a pipeline of 46000 x 46000 pixels (about 30 bytes each) is more than this
    machine's memory; else the test cannot make the refusal happen."""
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    if 30 * 46000 * 46000 < 2 * memory:
        pytest.skip("this machine's %d GiB might hold the largest frame" % (memory >> 30))
    return {}


# (case, the Transformer's arguments from a prepared folder, exception, code, words).
REFUSALS = [
    ("no DQ_params.txt for a DQ target",
     lambda s, f: dict(side_files=dq_folder(s, f, missing=True)), pelro.Error, 6,
     ["DQ_params.txt", "missing", "ShadowRegsDqScale"]),
    ("a calibration of 50 floats",
     lambda s, f: dict(side_files=short_calibration(s, f)), pelro.Error, 6,
     ["Zcoef.bin", "200 bytes"]),
    ("no calibration file",
     lambda s, f: dict(side_files=no_calibration(s, f)), pelro.Error, 4, ["Zcoef.bin"]),
    ("a spatial weight beyond its tables",
     lambda s, f: dict(side_files=dq_folder(s, f, ShadowRegsSpatWeight=9)), pelro.Error, 6,
     ["DQ_params.txt:5:", "ShadowRegsSpatWeight"]),
    ("a value that wraps to 16 bits",
     lambda s, f: dict(side_files=dq_folder(s, f, ShadowRegsDqKr=70000)), pelro.Error, 6,
     ["DQ_params.txt:3:", "70000"]),
    ("a refused value given in memory",
     lambda s, f: dict(side_files=s.recording, dq_params={"ShadowRegsDqScale": -1}),
     pelro.Error, 6, ["ShadowRegsDqScale", "-1"]),
    ("more memory than the machine has",
     lambda s, f: dict(side_files=s.recording, width=46000, height=46000, **beyond_memory()),
     pelro.Error, 2, ["46000"]),
    ("a target made from no source",
     lambda s, f: dict(side_files=s.recording, target=3), pelro.Error, 3, ["no frame"]),
    ("DQ parameters that keep no pixel",
     lambda s, f: dict(side_files=dq_folder(s, f, ShadowRegsDqScale=0)), pelro.EmptyResult, 0,
     ["empty", "allow_empty=True"]),
    ("a calibration of zeros",
     lambda s, f: dict(side_files=s.recording, target="z", calibration=np.zeros(60)),
     pelro.EmptyResult, 0, ["empty", "z (1)"]),
]


@pytest.mark.parametrize("case, arguments, error, code, words", REFUSALS,
                         ids=[case[0] for case in REFUSALS])
def test_refusals_and_empty_results(scenes, tmp_path, case, arguments, error, code, words):
    call = dict(width=WIDTH, height=HEIGHT, target="z-dq")
    call.update(arguments(scenes, tmp_path))
    frame = np.array(pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)[0])
    caller = os.getcwd()
    with pytest.raises(error) as refusal:
        transformer = pelro.Transformer(**call)
        transformer.transform(frame)
    assert type(refusal.value) is error and refusal.value.code == code
    message = str(refusal.value)
    for word in words:
        assert word in message, message
    assert os.getcwd() == caller
    if error is pelro.EmptyResult:
        assert refusal.value.report.empty and refusal.value.frame.shape == (HEIGHT, WIDTH)
        allowed = pelro.Transformer(**call, allow_empty=True)
        result, report = allowed.transform(frame, report=True)
        assert report.empty and np.array_equal(result, refusal.value.frame)


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        (dict(calibration=np.zeros(59, np.float32)), ValueError, ["60", "(59,)"]),
        (dict(calibration=np.zeros((6, 10))), ValueError, ["60", "(6, 10)"]),
        (dict(calibration=np.array(["a"] * 60)), TypeError, ["60 numbers"]),
        (dict(dq_params=[("DQ_type", 1)]), TypeError, ["dict"]),
        (dict(dq_params={"DQ type": 1}), ValueError, ["'DQ type'"]),
        (dict(dq_params={"DQ_type": 1.5}), TypeError, ["'DQ_type'", "float"]),
        (dict(dq_params={"DQ_type": True}), TypeError, ["bool"]),
    ],
)
def test_wrong_settings_are_refused_before_the_library(scenes, arguments, error, words):
    with pytest.raises(error) as refusal:
        pelro.Transformer(WIDTH, HEIGHT, side_files=scenes.recording, **arguments)
    for word in words:
        assert word in str(refusal.value)


def test_read_dq_params_refuses_text_without_pairs(tmp_path):
    (tmp_path / "DQ_params.txt").write_text("DQ_type 1\nShadowRegsDqKr\n")
    with pytest.raises(ValueError, match="ShadowRegsDqKr' has no value"):
        pelro.read_dq_params(tmp_path)
    (tmp_path / "DQ_params.txt").write_text("DQ_type one\n")
    with pytest.raises(ValueError, match="'one' of DQ_type is no integer"):
        pelro.read_dq_params(tmp_path / "DQ_params.txt")


def test_a_closed_transformer_is_refused_and_none_is_pickled(scenes):
    import pickle

    with pelro.Transformer(WIDTH, HEIGHT, target="column", side_files=scenes.recording,
                           allow_empty=True) as t:
        t.transform(np.zeros((HEIGHT, WIDTH), np.uint16))
        with pytest.raises(TypeError, match="each worker"):
            pickle.dumps(t)
    with pytest.raises(ValueError, match="closed"):
        t.transform(np.zeros((HEIGHT, WIDTH), np.uint16))
    t.close()  # twice is fine


def test_the_working_directory_stays_while_others_open_pipelines(scenes, tmp_path):
    """Relative side files are the caller's, resolved when the Transformer is made, whatever
    other threads open meanwhile; nothing changes the working directory."""
    os.chdir(scenes.root)
    other = tmp_path / "other"
    other.mkdir()
    distorted_side_files(scenes, other, DISTORTION)
    raw = pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)[0]
    expected = pelro.Transformer(WIDTH, HEIGHT, "z-dq", "recording").transform(raw)
    stop, seen, failures = threading.Event(), set(), []

    def open_elsewhere():
        while not stop.is_set():
            pelro.Transformer(WIDTH, HEIGHT, "z-dq", other).close()

    def open_relative():
        try:
            for _ in range(10):
                transformer = pelro.Transformer(WIDTH, HEIGHT, "z-dq", "recording")
                if transformer.side_files != str(scenes.recording) or not np.array_equal(
                        transformer.transform(raw), expected):
                    failures.append(repr(transformer))
        except Exception as failure:
            failures.append(repr(failure))

    threads = [threading.Thread(target=open_elsewhere), threading.Thread(target=open_relative)]
    for thread in threads:
        thread.start()
    while threads[1].is_alive():
        seen.add(os.getcwd())
    stop.set()
    threads[0].join()
    assert failures == [] and seen <= {str(scenes.root)}


def _child_uses_the_parents(transformer, frame, queue):
    """In a forked child: the inherited Transformer, then a new one."""
    outcomes = []
    for attempt in (lambda: transformer.transform(frame),
                    lambda: pelro.Transformer(WIDTH, HEIGHT, "z", transformer.side_files)):
        start = time.monotonic()
        try:
            attempt()
            outcomes.append(("no error", None, "", time.monotonic() - start))
        except pelro.Error as error:
            outcomes.append((type(error).__name__, error.code, str(error),
                             time.monotonic() - start))
    queue.put(outcomes)


def test_a_forked_child_is_refused_at_once_and_the_parent_goes_on(scenes):
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="z", side_files=scenes.recording)
    frame = np.array(pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)[0])
    expected = transformer.transform(frame)
    fork = multiprocessing.get_context("fork")
    queue = fork.Queue()
    child = fork.Process(target=_child_uses_the_parents, args=(transformer, frame, queue))
    child.start()
    child.join(60)  # a hang ends here, and fails below
    hung = child.is_alive()
    if hung:
        child.kill()
    assert not hung, "the forked child hangs"
    outcomes = queue.get(timeout=5)
    for kind, code, message, seconds in outcomes:
        assert (kind, code) == ("Error", 7), message
        assert 'get_context("spawn")' in message and '"forkserver"' in message
        assert seconds < 1.0
    assert np.array_equal(transformer.transform(frame), expected)


def _spawned_worker(size, side_files, frames):
    transformer = pelro.Transformer(*size, target="z-dq", side_files=side_files)
    return [transformer.transform(frame) for frame in frames]


def test_spawned_workers_give_the_parents_frames(scenes):
    frames = np.array(pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT))
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="z-dq", side_files=scenes.recording)
    expected = [transformer.transform(frame) for frame in frames]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        results = pool.starmap(_spawned_worker, [((WIDTH, HEIGHT), scenes.recording, frames)] * 2)
    for result in results:
        assert all(np.array_equal(a, b) for a, b in zip(result, expected))
