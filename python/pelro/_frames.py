"""Raw recordings: frames of little-endian 16-bit words back to back in one file."""

from __future__ import annotations

import ctypes
import os
import warnings

import numpy as np

from . import _library
from . import _types

# Sizes named in a warning; more are counted.
_NAMED_SIZES = 6


def frame_dimension(name, value):
    """A frame's width or height as a positive int; TypeError or ValueError naming it."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError("%s must be a whole number of pixels, not %r" % (name, value))
    if value < 1:
        raise ValueError("%s must be at least 1 pixel, not %d" % (name, value))
    return int(value)


def _size_warning(path, frames, width, height, source):
    """The warning for frames that do not look like frames of width x height, or None. The test
    is the library's (pelro_frame_size_check, the one pelro-transform makes); without a library
    there is no test, and no warning."""
    try:
        library = _library.load()
    except _library.LibraryNotFoundError:
        return None
    words = frames.reshape(-1)
    fitting = (_library.FrameSize * _NAMED_SIZES)()
    found = ctypes.c_size_t()
    verdict = library.pelro_frame_size_check(words.ctypes.data, words.size, width, height,
                                             source, fitting, _NAMED_SIZES, ctypes.byref(found))
    if verdict != _library.SIZE_LOOKS_WRONG or found.value == 0:
        # Words that look like frames of no size that fits are no camera frames at all (a depth
        # result, say): the check cannot tell their size.
        return None
    sizes = ["%dx%d" % (size.width, size.height)
             for size in fitting[: min(found.value, _NAMED_SIZES)]]
    if found.value == 1:
        fits = "the size that fits it and looks right: " + sizes[0]
    else:
        fits = "sizes that fit it and look right: " + ", ".join(sizes)
        if found.value > len(sizes):
            fits += ", ..."
    return ("'%s' does not look like %s frames of %d x %d: its projector columns break where rows"
            " of that width meet; %s" % (path, _types.label(source, _types.SOURCE_TYPES), width,
                                         height, fits))


def read_frames(path, width: int, height: int, source: str | int = "raw") -> np.memmap:
    """The frames of a raw recording as an (n, height, width) uint16 array, memory-mapped.

    The file holds n frames of width x height little-endian 16-bit words, row-major, back to back,
    as the camera host records them and ``pelro-synth`` writes them. The array is read-only and
    reads the file as it is used: a long recording costs no memory until its frames are touched.
    A file whose length is no whole, non-zero number of frames raises ValueError (a wrong frame
    size, or a truncated recording). Frames of ``source`` "raw" (the default) or "decoded" that do
    not look like frames of width x height (their projector columns break where rows of that
    width meet) but like frames of another size that fits the file give a UserWarning naming those
    sizes, by the test of ``pelro-transform``, which the library makes; without a library the
    frames are mapped unchecked. Words that look like frames of no size (range or Z results) are
    mapped without a word.
    """
    width = frame_dimension("width", width)
    height = frame_dimension("height", height)
    source_code = _types.source_code(source)
    frame_bytes = 2 * width * height
    length = os.path.getsize(path)
    if length == 0 or length % frame_bytes != 0:
        raise ValueError(
            "'%s' holds %d bytes, not a whole number of %d x %d frames of %d bytes;"
            " check the frame size" % (os.fspath(path), length, width, height, frame_bytes)
        )
    count = length // frame_bytes
    frames = np.memmap(path, dtype="<u2", mode="r", shape=(count, height, width))
    warning = _size_warning(os.fspath(path), frames, width, height, source_code)
    if warning is not None:
        warnings.warn(warning, UserWarning, stacklevel=2)
    return frames
