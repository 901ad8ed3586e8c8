"""pelro.batch.process: recordings through the pipeline on a Dask cluster, into result files."""

import dataclasses
import math
import operator
import os
from typing import List, Optional, Sequence, Union

from distributed import as_completed

from pelro import _frames
from pelro import _types

from . import _cluster
from . import _pipelines
from . import _files
from . import _recordings
from . import _worker
from . import _writers

PathLike = Union[str, os.PathLike]

# Frames per task at most: enough to keep a worker busy for a while, few enough that one long
# recording spreads over every worker and a task's frames fit in memory.
_MAX_CHUNK_BYTES = 64 << 20
_TASKS_PER_WORKER = 4


@dataclasses.dataclass
class RecordingSummary:
    """What became of one recording."""

    recording: str
    frames: int = 0  # frames run in this call
    skipped: int = 0  # frames whose results were whole already
    valid_pixels: int = 0  # result pixels holding a depth, over the frames run
    saturated_pixels: int = 0  # result pixels at 65535
    results: List[str] = dataclasses.field(default_factory=list)  # the files it has in out_dir
    workers: List[str] = dataclasses.field(default_factory=list)  # the workers that ran it
    seconds: float = 0.0  # the workers' time on it
    error: Optional[str] = None  # why it failed; its finished results stay

    @property
    def ok(self):
        return self.error is None


@dataclasses.dataclass(frozen=True)
class _Output:
    """How the tasks write results, beyond what their PipelineSpec says."""

    png_compression: int  # the zlib level of PNG results


def _side_folders(side_files, count):
    if isinstance(side_files, (str, os.PathLike)):
        return [os.path.abspath(os.fspath(side_files))] * count
    folders = [os.path.abspath(os.fspath(folder)) for folder in side_files]
    if len(folders) != count:
        raise ValueError("side_files names %d folders for %d recordings: give one folder, or one"
                         " per recording" % (len(folders), count))
    return folders


def _inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def _identity(path):
    """The file `path` names (device and inode), or None when there is none to name."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


def _chunk_frames(recordings, width, height, workers):
    total = sum(recording.frames for recording in recordings)
    by_workers = math.ceil(total / max(1, workers * _TASKS_PER_WORKER))
    by_memory = max(1, _MAX_CHUNK_BYTES // (4 * width * height))
    return max(1, min(by_workers, by_memory))


def _png_compression(level):
    """The zlib level of PNG results: `level`, or pelro-transform's default when None."""
    lowest, highest, default = _writers.png_compression_levels()
    if level is None:
        return default
    try:
        whole = None if isinstance(level, bool) else operator.index(level)
    except TypeError:
        whole = None
    if whole is None or not lowest <= whole <= highest:
        raise ValueError("png_compression must be a whole number from %d to %d, not %r"
                         % (lowest, highest, level))
    return whole


def _worker_count(client):
    info = client.scheduler_info()
    return max(1, len(info.get("workers", {})))


def process(recordings: Sequence[PathLike], side_files: Union[PathLike, Sequence[PathLike]],
            target="z-dq", out_dir: PathLike = ".", width: int = 640, height: int = 480,
            client=None, *, scheduler: Optional[str] = None, workers: Optional[int] = None,
            format: Optional[str] = "raw", cloud: Optional[str] = None, source="raw",
            unit_mm: float = 0.1, allow_empty: bool = False, chunk_frames: Optional[int] = None,
            png_compression: Optional[int] = None, quiet: bool = False) -> List[RecordingSummary]:
    """Runs every recording through the pipeline and writes its results into `out_dir`.

    ``recordings`` are raw files (one frame or many back to back) or folders of ``*.raw`` files;
    ``side_files`` is the folder of "Rcoef.bin" / "Zcoef.bin" and "DQ_params.txt" for all of
    them, or one folder per recording. The results are the files, byte for byte, that
    ``pelro-transform RECORDING --side-files FOLDER --target TARGET --out OUT/NAME`` writes
    (``format`` "raw" or "png"; None for none) and, with ``cloud`` "ply" or "pcd", its
    ``--cloud`` files beside them (see pelro.batch for the names); ``png_compression`` is the
    tool's ``--png-compression`` (None: the tool's default). PNG and cloud results are made by
    the tool's writer library (pelro.batch._writers): without it they raise
    LibraryNotFoundError, which names the places looked at; raw results need none. Each file is
    written whole under a temporary name and renamed into place; a result that is there already
    is kept and its frames are skipped, so a run that was stopped is finished by running it
    again.

    The work is split into tasks of ``chunk_frames`` frames (by default so that every worker
    gets several) and runs on ``client``, on the cluster at ``scheduler``, or on a new local
    cluster of ``workers`` spawned worker processes. Each worker keeps its pipeline between
    tasks. A recording that fails (missing, not of whole frames, side files the pipeline
    refuses, an empty result) is reported in its summary's ``error`` while the others go on.
    Returns one RecordingSummary per recording, in order; a progress bar runs on the error
    output unless ``quiet``.
    """
    width = _frames.frame_dimension("width", width)
    height = _frames.frame_dimension("height", height)
    target_code = _types.target_code(target)
    source_code = _types.source_code(source)
    if format not in (None, *_recordings.FRAME_EXTENSIONS):
        raise ValueError("format must be one of %s or None, not %r"
                         % (", ".join(_recordings.FRAME_EXTENSIONS), format))
    if cloud not in (None, *_recordings.CLOUD_EXTENSIONS):
        raise ValueError("cloud must be one of %s or None, not %r"
                         % (", ".join(_recordings.CLOUD_EXTENSIONS), cloud))
    if format is None and cloud is None:
        raise ValueError("nothing to write: give a format, a cloud or both")
    if cloud is not None and _types.coefficient_file(target_code) is None:
        raise ValueError("clouds need a range or Z target (range, z, range-dq, z-dq)")
    output = _Output(_png_compression(png_compression) if format == "png" else 0)
    if cloud is not None:
        _writers.load()  # before anything runs: the workers would all fail without it
    recordings = [os.path.abspath(os.fspath(path)) for path in recordings]
    folders = _side_folders(side_files, len(recordings))
    out_dir = os.path.abspath(os.fspath(out_dir))
    for path in recordings + sorted(set(folders)):
        if os.path.isdir(path) and _inside(out_dir, path):
            raise ValueError("the output folder '%s' lies inside the input '%s': results must not"
                             " go among the inputs" % (out_dir, path))

    summaries = [RecordingSummary(path) for path in recordings]
    found = {}
    names = {}
    for number, path in enumerate(recordings):
        try:
            recording = _recordings.find(path, width, height, out_dir, format, cloud)
        except _recordings.RecordingError as error:
            summaries[number].error = str(error)
            continue
        name = _recordings.result_name(path)
        if name in names:
            raise ValueError("'%s' and '%s' would both write their results as '%s' in '%s'"
                             % (recordings[names[name]], path, name, out_dir))
        names[name] = number
        found[number] = recording
    # A result that is there counts as done: one that is an input (the recordings in the output
    # folder, say) would be taken for a result and kept.
    inputs = {}
    for number, recording in found.items():
        for path in [file.path for file in recording.files] + [
                os.path.join(folders[number], name) for name in os.listdir(folders[number])
                if os.path.isfile(os.path.join(folders[number], name))]:
            inputs[_identity(path)] = path
    inputs.pop(None, None)
    for number, recording in list(found.items()):
        for file in recording.files:
            clash = next((path for index in range(file.frames) for path in file.outputs(index)
                          if os.path.lexists(path) and _identity(path) in inputs), None)
            if clash is not None:
                summaries[number].error = (
                    "its result '%s' would be the input '%s': choose an output folder apart from"
                    " the inputs" % (clash, inputs[_identity(clash)]))
                del found[number]
                break

    if not found:
        return summaries
    _files.make_folder(out_dir)
    with _cluster.connect(client, scheduler, workers) as connected:
        chunk = chunk_frames or _chunk_frames(list(found.values()), width, height,
                                              _worker_count(connected))
        futures = {}
        frame_count = 0
        for number, recording in found.items():
            spec = _pipelines.PipelineSpec(width, height, target_code, folders[number],
                                        allow_empty=allow_empty, source=source_code,
                                        unit_mm=unit_mm)
            outputs = [path for file in recording.files for index in range(file.frames)
                       for path in file.outputs(index)]
            summaries[number].results = sorted(set(outputs))
            _files.remove_partials(outputs)
            ranges = {file.path: _recordings.frame_ranges(file.frames, chunk)
                      for file in recording.files}
            if format == "raw":
                # Before any task runs: what a stopped run left is no task's of this one.
                _worker.remove_stale_chunks({file.result(0): ranges[file.path]
                                             for file in recording.files})
            for file in recording.files:
                tasks = [connected.submit(_worker.process_frames, spec, output, file, start, stop,
                                          pure=False) for start, stop in ranges[file.path]]
                for task, (start, stop) in zip(tasks, ranges[file.path]):
                    futures[task] = (number, stop - start)
                frame_count += file.frames
                if format == "raw" and len(ranges[file.path]) > 1:
                    join = connected.submit(_worker.join_raw, file, ranges[file.path], *tasks,
                                            pure=False)
                    futures[join] = (number, 0)
        progress = _cluster.Progress(frame_count, "pelro-batch", quiet)
        try:
            for future in as_completed(list(futures)):
                number, frames = futures[future]
                summary = summaries[number]
                try:
                    done = future.result()
                except Exception as error:  # a task's failure is its recording's
                    if summary.error is None:
                        summary.error = _worker.describe(error)
                        for other, (owner, _) in futures.items():
                            if owner == number and other is not future:
                                other.cancel()
                    progress.update(frames)
                    continue
                if isinstance(done, dict):
                    summary.frames += done["frames"]
                    summary.skipped += done["skipped"]
                    summary.valid_pixels += done["valid_pixels"]
                    summary.saturated_pixels += done["saturated_pixels"]
                    summary.seconds += done["seconds"]
                    if done["frames"] and done["worker"] not in summary.workers:
                        summary.workers.append(done["worker"])
                progress.update(frames)
        finally:
            progress.close()
    for summary in summaries:
        summary.results = [path for path in summary.results if os.path.lexists(path)]
    return summaries
