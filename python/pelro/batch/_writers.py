"""The bytes of pelro-transform's PNG, PLY and PCD files, from the tool's own writers.

The writer library (``libpelro_writers.so.1``, tools/writers/pelro_writers.h) is built with the
tools and installed beside them. It is looked for as the pelro library is (pelro/_library.py):
the file named by PELRO_WRITERS_LIBRARY, the installed tree's (``cmake --install``), the build
tree's of this checkout, the loader's path. A package installed with pip alone has none: PNG and
cloud results then fail with LibraryNotFoundError naming the places looked at; raw results need
no writer library.
"""

import ctypes
import os

import numpy as np

from .. import _library

_MESSAGE_BYTES = 1024
_CLOUD_FORMATS = {"ply": 0, "pcd": 1}
# pelro_writers_result: what each code of a refusal is raised as.
_FAILURES = {1: ValueError, 2: OSError, 3: RuntimeError}

_words = ctypes.POINTER(ctypes.c_uint16)
_bytes = ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))
_size = ctypes.POINTER(ctypes.c_size_t)


def _bind(library):
    library.pelro_writers_png_compression.argtypes = [ctypes.POINTER(ctypes.c_int)] * 3
    library.pelro_writers_png_compression.restype = None
    library.pelro_writers_depth_png.argtypes = [
        _words, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_double, ctypes.c_int, _bytes,
        _size, ctypes.c_char_p, ctypes.c_size_t]
    library.pelro_writers_depth_png.restype = ctypes.c_int
    library.pelro_writers_cloud.argtypes = [
        ctypes.c_int, _words, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
        ctypes.c_double, _bytes, _size, ctypes.c_char_p, ctypes.c_size_t]
    library.pelro_writers_cloud.restype = ctypes.c_int
    library.pelro_writers_free.argtypes = [ctypes.POINTER(ctypes.c_ubyte)]
    library.pelro_writers_free.restype = None
    return library


WRITERS = _library.SharedLibrary(
    "writer library libpelro_writers", "the PNG, PLY and PCD writers of pelro-transform, built"
    " with the tools", "PELRO_WRITERS_LIBRARY", "WRITERS",
    os.path.join("build", "linux", "tools", "writers", "libpelro_writers.so.1"),
    "libpelro_writers.so.1", _bind, "pelro_writers_free",
    "PNG and cloud results are made by it (build the tools with cmake, or install them with"
    " cmake --install); raw results need none. ")


def load():
    """The writer library; LibraryNotFoundError names the places looked at."""
    return WRITERS.load()


def png_compression_levels():
    """(lowest, highest, default) zlib level of PNG results, as pelro-transform takes them."""
    levels = [ctypes.c_int() for _ in range(3)]
    load().pelro_writers_png_compression(*[ctypes.byref(level) for level in levels])
    return tuple(level.value for level in levels)


def _call(function, *arguments):
    data = ctypes.POINTER(ctypes.c_ubyte)()
    size = ctypes.c_size_t()
    message = ctypes.create_string_buffer(_MESSAGE_BYTES)
    code = function(*arguments, ctypes.byref(data), ctypes.byref(size), message, len(message))
    if code != 0:
        raise _FAILURES.get(code, RuntimeError)(message.value.decode("utf-8", "replace"))
    try:
        return ctypes.string_at(data, size.value)
    finally:
        load().pelro_writers_free(data)


def _frame(depth):
    depth = np.ascontiguousarray(depth, dtype=np.uint16)
    if depth.ndim != 2:
        raise ValueError("a result frame is a (height, width) array, not of shape %s"
                         % (depth.shape,))
    return depth, depth.ctypes.data_as(_words)


def png_bytes(depth, target, unit_mm, compression):
    """A (height, width) result frame of the target code `target` as pelro-transform's PNG."""
    depth, words = _frame(depth)
    height, width = depth.shape
    return _call(load().pelro_writers_depth_png, words, width, height, target, unit_mm,
                 compression)


def cloud_bytes(cloud_format, depth, target, side_files, unit_mm):
    """The points of a result frame as pelro-transform's "ply" or "pcd" cloud, from the
    calibration that `target` reads in the folder `side_files`."""
    depth, words = _frame(depth)
    height, width = depth.shape
    return _call(load().pelro_writers_cloud, _CLOUD_FORMATS[cloud_format], words, width, height,
                 target, os.fsencode(side_files), unit_mm)


CLOUD_FORMATS = tuple(_CLOUD_FORMATS)
