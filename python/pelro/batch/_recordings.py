"""Recordings, their frames and where their results go, as pelro-transform names them.

A recording is one raw file (one frame or many back to back) or a folder of ``*.raw`` files taken
in natural order ("f2.raw" before "f10.raw"). Its results go into the output folder under the names
the tool gives them for ``pelro-transform RECORDING --out OUT/NAME``: a file "a.raw" gives
"a.raw" (raw output keeps the frames of one file together) or "a.png" ("a_0000.png", "a_0001.png",
... for several frames), a folder "day1" gives the folder "day1" with a result per file inside.
Clouds take the same names with ".ply" or ".pcd".
"""

import dataclasses
import functools
import os
from typing import List, Optional, Tuple

# The result formats pelro.batch writes, by the names it takes them under, and their extensions.
FRAME_EXTENSIONS = {"raw": ".raw", "png": ".png"}
CLOUD_EXTENSIONS = {"ply": ".ply", "pcd": ".pcd"}


class RecordingError(ValueError):
    """A recording that cannot be processed as given: missing, empty, not of whole frames."""


_DIGITS = "0123456789"


def _natural_compare(a, b):
    """Orders file names as the tool does: runs of digits by their value (equal values with more
    leading zeros after), everything else character by character."""
    i = j = 0
    while i < len(a) and j < len(b):
        if not (a[i] in _DIGITS and b[j] in _DIGITS):
            if a[i] != b[j]:
                return -1 if a[i] < b[j] else 1
            i, j = i + 1, j + 1
            continue
        a_start, b_start = i, j
        while i < len(a) and a[i] == "0":
            i += 1
        while j < len(b) and b[j] == "0":
            j += 1
        a_digits, b_digits = i, j
        while i < len(a) and a[i] in _DIGITS:
            i += 1
        while j < len(b) and b[j] in _DIGITS:
            j += 1
        a_value, b_value = a[a_digits:i], b[b_digits:j]
        if len(a_value) != len(b_value):
            return -1 if len(a_value) < len(b_value) else 1
        if a_value != b_value:
            return -1 if a_value < b_value else 1
        if a_digits - a_start != b_digits - b_start:
            return -1 if a_digits - a_start < b_digits - b_start else 1
    rest_a, rest_b = len(a) - i, len(b) - j
    return (rest_a > rest_b) - (rest_a < rest_b)


@dataclasses.dataclass(frozen=True)
class FrameFile:
    """One raw file of a recording: its frames and the results they become."""

    path: str
    frames: int
    # The result of every frame, or one file for all of them (raw output): see `result`.
    result_base: str  # the result's path without extension: OUT/NAME or OUT/NAME/STEM
    frame_format: Optional[str]  # "raw", "png" or None
    cloud_format: Optional[str]  # "ply", "pcd" or None

    def result(self, index):
        """The file frame `index` goes to (raw output: the one file of all frames)."""
        extension = FRAME_EXTENSIONS[self.frame_format]
        if self.frame_format == "raw" or self.frames == 1:
            return self.result_base + extension
        return "%s_%04d%s" % (self.result_base, index, extension)

    def cloud(self, index):
        extension = CLOUD_EXTENSIONS[self.cloud_format]
        if self.frames == 1:
            return self.result_base + extension
        return "%s_%04d%s" % (self.result_base, index, extension)

    def outputs(self, index):
        """Every file frame `index` writes (for raw output, the file of all frames)."""
        files = []
        if self.frame_format is not None:
            files.append(self.result(index))
        if self.cloud_format is not None:
            files.append(self.cloud(index))
        return files


@dataclasses.dataclass(frozen=True)
class Recording:
    path: str
    files: Tuple[FrameFile, ...]

    @property
    def frames(self):
        return sum(file.frames for file in self.files)


def _frames_in(path, frame_bytes, size_text):
    try:
        length = os.stat(path).st_size
    except OSError as error:
        raise RecordingError("cannot read '%s': %s" % (path, error.strerror)) from None
    if length == 0:
        raise RecordingError("'%s' is empty" % path)
    if length % frame_bytes != 0:
        raise RecordingError(
            "'%s' holds %d bytes, no whole number of %s frames of %d bytes: the file is"
            " truncated, or the frame size is wrong" % (path, length, size_text, frame_bytes))
    return length // frame_bytes


def _raw_files_of(folder):
    try:
        names = [entry.name for entry in os.scandir(folder)
                 if entry.name.endswith(".raw") and entry.is_file()]
    except OSError as error:
        raise RecordingError(
            "cannot list the folder '%s': %s" % (folder, error.strerror)) from None
    if not names:
        raise RecordingError("the folder '%s' holds no frame files: name them *.raw" % folder)
    return [os.path.join(folder, name) for name in sorted(names, key=functools.cmp_to_key(_natural_compare))]


def result_name(path):
    """The name a recording's results take in the output folder."""
    name = os.path.basename(os.path.normpath(path))
    return name if os.path.isdir(path) else os.path.splitext(name)[0]


def find(path, width, height, out_dir, frame_format, cloud_format):
    """The recording at `path` with its frame files and their results in `out_dir`."""
    path = os.path.abspath(os.fspath(path))
    frame_bytes = 2 * width * height
    size_text = "%d x %d" % (width, height)
    if not os.path.exists(path):
        raise RecordingError("the recording '%s' does not exist" % path)
    base = os.path.join(out_dir, result_name(path))
    if os.path.isdir(path):
        files = tuple(
            FrameFile(file, _frames_in(file, frame_bytes, size_text),
                      os.path.join(base, os.path.splitext(os.path.basename(file))[0]),
                      frame_format, cloud_format)
            for file in _raw_files_of(path))
    else:
        files = (FrameFile(path, _frames_in(path, frame_bytes, size_text), base, frame_format,
                           cloud_format),)
    return Recording(path, files)


def frame_ranges(frames, chunk_frames) -> List[Tuple[int, int]]:
    """[start, stop) ranges of at most `chunk_frames` frames covering `frames` frames."""
    return [(start, min(start + chunk_frames, frames)) for start in range(0, frames, chunk_frames)]
