"""What runs in the workers: pipelines kept between tasks, and the tasks themselves.

Every worker process keeps its pipelines in `_kept`, one per frame size, target, side-file
folder, calibration and DQ setting, made at the first task that needs it. Tasks are plain
functions of picklable arguments; they read their frames from the files themselves and write their
results into the output folder, so that only summaries travel back to the client. The output folder
must therefore be one that every worker sees (a shared file system on a cluster).
"""

import collections
import functools
import os
import threading
import time

import numpy as np

import pelro

from . import _compare
from . import _files
from . import _pipelines
from . import _writers

# The pipelines of this worker process, the most recently used last. A study opens one per DQ
# setting; the oldest beyond the limit are closed.
_kept = collections.OrderedDict()
_kept_lock = threading.Lock()
_PIPELINES_KEPT = 4
_pipelines_made = 0


class TaskFailure(RuntimeError):
    """A task's failure as the client sees it: the pipeline's error by its name and message
    (pelro.Error carries more than pickles)."""


def _reported(task):
    @functools.wraps(task)
    def run(*arguments):
        try:
            return task(*arguments)
        except (pelro.Error, OSError, ValueError) as error:
            raise TaskFailure("%s: %s" % (type(error).__name__, error)) from None

    return run


def describe(error):
    """A task's failure in words, for its recording's summary or its setting's row."""
    if isinstance(error, TaskFailure):
        return str(error)
    return "%s: %s" % (type(error).__name__, error)


def _pipeline(spec):
    """The worker's pipeline for `spec` (a PipelineSpec), made when it has none yet."""
    key = spec.key()
    with _kept_lock:
        pipeline = _kept.get(key)
        if pipeline is not None:
            _kept.move_to_end(key)
            return pipeline
        global _pipelines_made
        pipeline = _pipelines.open_pipeline(spec)
        _pipelines_made += 1
        _kept[key] = pipeline
        while len(_kept) > _PIPELINES_KEPT:
            _pipelines.close_pipeline(_kept.popitem(last=False)[1])
        return pipeline


def pipelines_made():
    """How many pipelines this worker has made so far."""
    return _pipelines_made


def _worker_name():
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return "pid %d" % os.getpid()


def _read(path, start, stop, width, height):
    """Frames [start, stop) of a raw file as an (n, height, width) uint16 array."""
    frame_words = width * height
    frames = np.fromfile(path, dtype="<u2", count=(stop - start) * frame_words,
                         offset=2 * frame_words * start)
    if frames.size != (stop - start) * frame_words:
        raise OSError("'%s' ends before frame %d: it changed while being read" % (path, stop))
    return frames.reshape(stop - start, height, width)


class _Tally:
    """What a task did, added up over its frames."""

    def __init__(self):
        self.frames = 0
        self.skipped = 0
        self.valid_pixels = 0
        self.saturated_pixels = 0

    def add(self, report):
        self.frames += 1
        self.valid_pixels += report.valid_output
        self.saturated_pixels += report.saturated

    def result(self, started):
        return {"frames": self.frames, "skipped": self.skipped, "valid_pixels": self.valid_pixels,
                "saturated_pixels": self.saturated_pixels, "worker": _worker_name(),
                "seconds": time.monotonic() - started}


def chunk_path(result, start, stop):
    """Where frames [start, stop) of a raw result wait until all frames of their file are done."""
    folder, name = os.path.split(result)
    return os.path.join(folder, ".%s.frames-%d-%d" % (name, start, stop))


def remove_stale_chunks(planned):
    """Removes the chunk files of raw results, and their temporary files, that a stopped run left
    with other frame ranges; `planned` maps each result to the (start, stop) ranges of this run.
    Call it before any task of the run starts."""
    by_folder = {}
    for result, ranges in planned.items():
        folder, name = os.path.split(result)
        by_folder.setdefault(folder, {})[".%s.frames-" % name] = {
            os.path.basename(chunk_path(result, start, stop)) for start, stop in ranges}

    def stale(prefixes):
        def unwanted(entry):
            prefix = entry[:entry.find(".frames-") + len(".frames-")]
            if prefix.startswith("..") and prefix[1:] in prefixes:
                return _files.is_partial(entry)  # a chunk's temporary file
            return prefix in prefixes and entry not in prefixes[prefix]

        return unwanted

    for folder, prefixes in by_folder.items():
        _files.remove_from(folder, stale(prefixes))


@_reported
def process_frames(spec, output, file, start, stop):
    """Runs frames [start, stop) of `file` (a FrameFile) and writes their results.

    Raw output of a file split over several tasks goes to a chunk file that `join_raw` puts
    together; every other result is written under its final name. Results already there are kept
    and counted as skipped.
    """
    started = time.monotonic()
    tally = _Tally()
    raw = file.frame_format == "raw"
    raw_target = None
    raw_done = True
    if raw:
        whole_file = start == 0 and stop == file.frames
        raw_target = file.result(0) if whole_file else chunk_path(file.result(0), start, stop)
        raw_done = os.path.lexists(file.result(0)) or os.path.lexists(raw_target)
    todo = [index for index in range(start, stop)
            if not raw_done or not all(os.path.lexists(path) for path in file.outputs(index)
                                       if not (raw and path == file.result(0)))]
    tally.skipped = stop - start - len(todo)
    if not todo:
        return tally.result(started)

    pipeline = _pipeline(spec)
    frames = _read(file.path, todo[0], todo[-1] + 1, spec.width, spec.height)
    results = []
    for index in todo:
        depth, report = _pipelines.transform(pipeline, frames[index - todo[0]], spec)
        tally.add(report)
        if raw:
            results.append(depth)
        elif file.frame_format == "png":
            _files.write_whole(file.result(index), [_writers.png_bytes(
                depth, spec.target, spec.unit_mm, output.png_compression)])
        if file.cloud_format is not None:
            _files.write_whole(file.cloud(index), [_writers.cloud_bytes(
                file.cloud_format, depth, spec.target, spec.side_files, spec.unit_mm)])
    if not raw_done:
        # Raw results are the words as they are: little-endian, row-major.
        _files.write_whole(raw_target, [np.stack(results).astype("<u2").tobytes()])
    return tally.result(started)


@_reported
def join_raw(file, ranges, *chunk_results):
    """Puts the chunk files of a raw result together under its final name, then removes them."""
    target = file.result(0)
    chunks = [chunk_path(target, start, stop) for start, stop in ranges]
    if not os.path.lexists(target):

        def parts():
            for chunk in chunks:
                with open(chunk, "rb") as source:
                    while True:
                        block = source.read(1 << 22)
                        if not block:
                            break
                        yield block

        _files.write_whole(target, parts())
    for chunk in chunks:
        try:
            os.unlink(chunk)
        except FileNotFoundError:
            pass
    return target


@_reported
def compare_recording(spec, path, truth, frames):
    """The comparison of every frame of the raw file `path` with its truth, for one setting."""
    pipeline = _pipeline(spec)
    comparison = _compare.Comparison()
    for index in range(frames):
        depth, _ = _pipelines.transform(pipeline, _read(path, index, index + 1, spec.width,
                                                      spec.height)[0], spec)
        comparison.add(depth, _read(truth, index, index + 1, spec.width, spec.height)[0])
    return comparison
