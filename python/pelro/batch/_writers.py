"""The bytes of pelro-transform's PNG, PLY and PCD files, from the tool's own writers, and the
tool's comparison of results with their truth (``--compare``).

The writer library (``libpelro_writers.so.1``, tools/writers/pelro_writers.h) is built with the
tools and installed beside them. It is looked for as the pelro library is (pelro/_library.py):
the file named by PELRO_WRITERS_LIBRARY, the installed tree's (``cmake --install``), the build
tree's of this checkout, the loader's path. A package installed with pip alone has none: PNG and
cloud results and studies then fail with LibraryNotFoundError naming the places looked at; raw
results need no writer library.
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


class ComparisonSums(ctypes.Structure):
    """pelro_writers_comparison: the counts and error sums of a comparison, in counts."""

    _fields_ = [(name, ctypes.c_uint64) for name in (
        "truth_pixels", "kept", "invented", "saturated", "clipped", "measured")] + \
        [(name, ctypes.c_double) for name in ("worst", "sum", "sum_of_squares")]


class Figures(ctypes.Structure):
    """pelro_writers_figures: the errors of a comparison in mm and its share of kept pixels."""

    _fields_ = [(name, ctypes.c_double) for name in (
        "rms_mm", "worst_mm", "mean_mm", "kept_percent")]


_sums = ctypes.POINTER(ComparisonSums)
_message = [ctypes.c_char_p, ctypes.c_size_t]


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
    library.pelro_writers_compare.argtypes = [_words, _words, ctypes.c_size_t, _sums, *_message]
    library.pelro_writers_compare.restype = ctypes.c_int
    library.pelro_writers_comparison_add.argtypes = [_sums, _sums, *_message]
    library.pelro_writers_comparison_add.restype = ctypes.c_int
    library.pelro_writers_comparison_figures.argtypes = [
        _sums, ctypes.c_double, ctypes.POINTER(Figures), *_message]
    library.pelro_writers_comparison_figures.restype = ctypes.c_int
    library.pelro_writers_comparison_summary.argtypes = [_sums, ctypes.c_double, _bytes, _size,
                                                         *_message]
    library.pelro_writers_comparison_summary.restype = ctypes.c_int
    library.pelro_writers_free.argtypes = [ctypes.POINTER(ctypes.c_ubyte)]
    library.pelro_writers_free.restype = None
    return library


WRITERS = _library.SharedLibrary(
    "writer library libpelro_writers", "the PNG, PLY and PCD writers of pelro-transform, built"
    " with the tools", "PELRO_WRITERS_LIBRARY", "WRITERS",
    os.path.join("build", "linux", "tools", "writers", "libpelro_writers.so.1"),
    "libpelro_writers.so.1", _bind, "pelro_writers_free",
    "PNG and cloud results and studies are made by it (build the tools with cmake, or install"
    " them with cmake --install); raw results need none. ")


def load():
    """The writer library; LibraryNotFoundError names the places looked at."""
    return WRITERS.load()


def png_compression_levels():
    """(lowest, highest, default) zlib level of PNG results, as pelro-transform takes them."""
    levels = [ctypes.c_int() for _ in range(3)]
    load().pelro_writers_png_compression(*[ctypes.byref(level) for level in levels])
    return tuple(level.value for level in levels)


def _checked(function, *arguments):
    """Calls `function` with a message buffer after `arguments`; a refusal as its error."""
    message = ctypes.create_string_buffer(_MESSAGE_BYTES)
    code = function(*arguments, message, len(message))
    if code != 0:
        raise _FAILURES.get(code, RuntimeError)(message.value.decode("utf-8", "replace"))


def _call(function, *arguments):
    data = ctypes.POINTER(ctypes.c_ubyte)()
    size = ctypes.c_size_t()
    _checked(function, *arguments, ctypes.byref(data), ctypes.byref(size))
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


def compare(sums, result, truth):
    """Adds the pixels of a result frame and its truth (arrays of one shape) to the
    ComparisonSums `sums`."""
    result = np.ascontiguousarray(result, dtype=np.uint16)
    truth = np.ascontiguousarray(truth, dtype=np.uint16)
    if result.shape != truth.shape:
        raise ValueError("a result of shape %s and a truth of shape %s: compare frames of one"
                         " size" % (result.shape, truth.shape))
    _checked(load().pelro_writers_compare, result.ctypes.data_as(_words),
             truth.ctypes.data_as(_words), result.size, ctypes.byref(sums))


def add_comparison(sums, other):
    """Adds the pixels of the ComparisonSums `other` to `sums`."""
    _checked(load().pelro_writers_comparison_add, ctypes.byref(sums), ctypes.byref(other))


def comparison_figures(sums, unit_mm):
    """The Figures of the ComparisonSums `sums`, `unit_mm` millimetres per count."""
    figures = Figures()
    _checked(load().pelro_writers_comparison_figures, ctypes.byref(sums), unit_mm,
             ctypes.byref(figures))
    return figures


def comparison_summary(sums, unit_mm):
    """The line pelro-transform --compare prints for the ComparisonSums `sums`."""
    return _call(load().pelro_writers_comparison_summary, ctypes.byref(sums),
                 unit_mm).decode("utf-8")


CLOUD_FORMATS = tuple(_CLOUD_FORMATS)
