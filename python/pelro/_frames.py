"""Raw recordings: frames of little-endian 16-bit words back to back in one file."""

import os

import numpy as np


def frame_dimension(name, value):
    """A frame's width or height as a positive int; TypeError or ValueError naming it."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError("%s must be a whole number of pixels, not %r" % (name, value))
    if value < 1:
        raise ValueError("%s must be at least 1 pixel, not %d" % (name, value))
    return int(value)


def read_frames(path, width, height):
    """The frames of a raw recording as an (n, height, width) uint16 array, memory-mapped.

    The file holds n frames of width x height little-endian 16-bit words, row-major, back to back,
    as the camera host records them and ``pelro-synth`` writes them. The array is read-only and
    reads the file as it is used: a long recording costs no memory until its frames are touched.
    A file whose length is no whole, non-zero number of frames raises ValueError (a wrong frame
    size, or a truncated recording).
    """
    width = frame_dimension("width", width)
    height = frame_dimension("height", height)
    frame_bytes = 2 * width * height
    length = os.path.getsize(path)
    if length == 0 or length % frame_bytes != 0:
        raise ValueError(
            "'%s' holds %d bytes, not a whole number of %d x %d frames of %d bytes;"
            " check the frame size" % (os.fspath(path), length, width, height, frame_bytes)
        )
    count = length // frame_bytes
    return np.memmap(path, dtype="<u2", mode="r", shape=(count, height, width))
