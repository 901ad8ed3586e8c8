"""Transformer against pelro-transform on the same recordings: the same words, bit for bit."""

import threading

import numpy as np
import pytest

import pelro
from conftest import HEIGHT, WIDTH, run_tool, tool_labels

# (source, target, folder of the recording), covering every runner of the library.
ROUTES = [
    ("raw", "column", "recording"),
    ("raw", "range", "recording"),
    ("raw", "z", "recording"),
    ("raw", "range-dq", "recording"),
    ("raw", "z-dq", "recording"),
    ("decoded", "z-dq", "decoded"),
    ("decoded", "range-dq", "decoded"),
    ("range", "range-dq", "range recording"),
    ("range", "z-dq", "z recording"),
]


def label(name, names):
    return "%s (%d)" % (name, names[name])


def tool_result(source, target, side_files, frames, out):
    summary = run_tool(frames, "--size", "%dx%d" % (WIDTH, HEIGHT), "--source", source,
                       "--target", target, "--side-files", side_files, "--out", out)
    # The tool and the module give each name the same code.
    assert tool_labels(summary) == (label(source, pelro.SOURCE_TYPES),
                                    label(target, pelro.TARGET_TYPES))
    return pelro.read_frames(out, WIDTH, HEIGHT)


@pytest.mark.parametrize("source, target, recording", ROUTES)
def test_transform_equals_the_tool(scenes, tmp_path, source, target, recording):
    if recording.endswith(" recording"):
        # Range and Z frames as the unfiltered route makes them, filtered on their own.
        unfiltered = recording.split()[0]
        side_files = scenes.recording
        frames = tmp_path / "unfiltered.raw"
        tool_result("raw", unfiltered, side_files, side_files / "frames.raw", frames)
    else:
        side_files = getattr(scenes, recording)
        frames = side_files / "frames.raw"
    expected = tool_result(source, target, side_files, frames, tmp_path / "tool.raw")

    transformer = pelro.Transformer(WIDTH, HEIGHT, target=target, side_files=side_files)
    recorded = pelro.read_frames(frames, WIDTH, HEIGHT)
    results = np.stack([transformer.transform(frame, source=source) for frame in recorded])

    assert results.dtype == np.uint16 and results.shape == expected.shape
    assert np.count_nonzero(results) > 0.5 * results.size  # a scene, not an empty image
    mismatches = np.count_nonzero(results != expected)
    assert mismatches == 0, "%d of %d words differ from the tool's" % (mismatches, results.size)


def test_frames_of_any_layout_are_taken_as_their_values(scenes):
    """Strided, Fortran-ordered and big-endian frames give the result of the row-major frame."""
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="z", side_files=scenes.recording)
    recorded = pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)
    frame = np.array(recorded[0])
    expected = transformer.transform(frame)
    wide = np.zeros((HEIGHT, 2 * WIDTH), dtype=np.uint16)
    wide[:, ::2] = frame
    for layout in (wide[:, ::2], np.asfortranarray(frame), frame.astype(">u2")):
        assert np.array_equal(transformer.transform(layout), expected)
    assert np.array_equal(frame, recorded[0])  # the caller's frame stays as it was


def test_transformers_of_other_sizes_and_targets_take_turns(scenes, tmp_path):
    """The library keeps one pipeline: each Transformer re-initialises it when another one was
    used last, and its results stay those it gives alone."""
    raw = np.array(pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)[0])
    half = np.ascontiguousarray(raw[: HEIGHT // 2, : WIDTH // 2])
    z_dq = pelro.Transformer(WIDTH, HEIGHT, target="z-dq", side_files=scenes.recording)
    alone = z_dq.transform(raw)
    column = pelro.Transformer(WIDTH // 2, HEIGHT // 2, target="column", side_files=tmp_path)
    column_alone = column.transform(half)
    range_dq = pelro.Transformer(WIDTH, HEIGHT, target=5, side_files=scenes.recording)
    range_alone = range_dq.transform(raw)
    assert not np.array_equal(alone, range_alone)

    for _ in range(2):
        assert np.array_equal(z_dq.transform(raw), alone)
        assert np.array_equal(column.transform(half), column_alone)
        assert np.array_equal(range_dq.transform(raw), range_alone)
        assert np.array_equal(range_dq.transform(raw), range_alone)


def test_a_failed_initialisation_leaves_the_others_usable(scenes, tmp_path):
    z = pelro.Transformer(WIDTH, HEIGHT, target="z", side_files=scenes.recording)
    raw = pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)[0]
    expected = z.transform(raw)
    with pytest.raises(pelro.Error):
        pelro.Transformer(WIDTH, HEIGHT, target="z", side_files=tmp_path)
    assert np.array_equal(z.transform(raw), expected)


def test_threads_take_turns_in_the_library(scenes):
    """Calls from several threads never overlap in the library's one pipeline, also when their
    Transformers re-initialise it."""
    recorded = pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)
    transformers = [pelro.Transformer(WIDTH, HEIGHT, target=target, side_files=scenes.recording)
                    for target in ("z-dq", "z-dq", "range")]
    expected = [[transformer.transform(frame) for frame in recorded] for transformer in transformers]
    failures = []

    def work(index):
        try:
            for _ in range(4):
                for frame, result in zip(recorded, expected[index]):
                    if not np.array_equal(transformers[index].transform(frame), result):
                        failures.append("transformer %d: other words" % index)
        except Exception as failure:  # reported by the test, not lost with the thread
            failures.append("transformer %d: %r" % (index, failure))

    threads = [threading.Thread(target=work, args=(index,)) for index in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
