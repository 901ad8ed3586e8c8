"""Finding and loading the shared library pelro, and its pipeline interface through ctypes.

The library (``libpelro.so.1``, include/pelro.h) is looked for, in this order: the file named by
the environment variable PELRO_LIBRARY; the library of the installed tree this package was
installed with (``cmake --install`` writes its place into ``_installed.py``); the library of the
build tree of the checkout this package lies in (``build/linux``); the system's ``libpelro.so.1``
on the dynamic loader's path (a library installed into /usr/local/lib, say). It is loaded at the
first use, so that what needs no library (``point_cloud``, ``__version__``, and
``read_frames`` but for its check of the frame size) works without one. ctypes lets other Python threads run while a call is in the library.
"""

from __future__ import annotations

import ctypes
import os
import threading

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

# The Linux build of the README's build commands.
_BUILD_TREE_LIBRARY = os.path.join("build", "linux", "api", "libpelro.so.1")
# The library's file name on the loader's path.
_SONAME = "libpelro.so.1"

_load_lock = threading.Lock()
_library = None
_library_path = None


class LibraryNotFoundError(OSError):
    """The shared library is in none of the places looked at, or does not load."""


class Options(ctypes.Structure):
    """pelro_options."""

    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("target", ctypes.c_int),
        ("side_files", ctypes.c_char_p),
        ("coefficients", ctypes.POINTER(ctypes.c_float)),
        ("dq_params_text", ctypes.c_char_p),
        ("allow_default_dq_params", ctypes.c_int),
    ]


class FrameSize(ctypes.Structure):
    """pelro_frame_size."""

    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int)]


# pelro_frame_size_check's findings.
SIZE_LOOKS_WRONG = 1


class Report(ctypes.Structure):
    """pelro_frame_report."""

    _fields_ = [
        ("input_valid", ctypes.c_size_t),
        ("output_valid", ctypes.c_size_t),
        ("output_saturated", ctypes.c_size_t),
        ("empty", ctypes.c_int),
    ]


def _installed_library():
    try:
        from . import _installed
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_DIR, _installed.LIBRARY))


def _candidates():
    """(place, path) pairs in the order they are tried; a bare file name goes to the loader."""
    named = os.environ.get("PELRO_LIBRARY")
    if named:
        return [("PELRO_LIBRARY", os.path.abspath(named))]
    candidates = []
    installed = _installed_library()
    if installed is not None:
        candidates.append(("the installed tree", installed))
    checkout = os.path.dirname(os.path.dirname(_PACKAGE_DIR))
    candidates.append(("the build tree", os.path.join(checkout, _BUILD_TREE_LIBRARY)))
    candidates.append(("the loader's path", _SONAME))
    return candidates


def _bind(library):
    library.pelro_default_options.argtypes = []
    library.pelro_default_options.restype = Options
    library.pelro_open.argtypes = [ctypes.POINTER(Options), ctypes.POINTER(ctypes.c_void_p),
                                   ctypes.c_char_p, ctypes.c_size_t]
    library.pelro_open.restype = ctypes.c_int
    library.pelro_transform.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                                        ctypes.c_void_p, ctypes.POINTER(Report)]
    library.pelro_transform.restype = ctypes.c_int
    library.pelro_close.argtypes = [ctypes.c_void_p]
    library.pelro_close.restype = None
    library.pelro_version.argtypes = []
    library.pelro_version.restype = ctypes.c_char_p
    library.pelro_frame_size_check.argtypes = [
        ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
        ctypes.POINTER(FrameSize), ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    library.pelro_frame_size_check.restype = ctypes.c_int
    return library


def load():
    """The loaded library; LibraryNotFoundError says where it was looked for."""
    global _library, _library_path
    with _load_lock:
        if _library is not None:
            return _library
        tried = []
        for place, path in _candidates():
            on_loader_path = os.path.basename(path) == path
            if not on_loader_path and not os.path.isfile(path):
                tried.append("%s (%s): no such file" % (path, place))
                continue
            try:
                library = ctypes.CDLL(path)
            except OSError as failure:
                if on_loader_path:
                    tried.append("%s (%s): %s" % (path, place, failure))
                    continue
                # A file that is there but does not load is the answer, not a reason to go on.
                raise LibraryNotFoundError(
                    "cannot load the pelro library %s (%s): %s" % (path, place, failure)
                ) from failure
            try:
                library = _bind(library)
            except AttributeError as failure:
                raise LibraryNotFoundError(
                    "%s (%s) is no pelro library (the pipeline interface of include/pelro.h):"
                    " %s" % (path, place, failure)
                ) from failure
            _library = library
            _library_path = _loaded_file(library, _SONAME) if on_loader_path else path
            return library
        raise LibraryNotFoundError(
            "cannot find the pelro library; looked at " + "; ".join(tried)
            + ". Set PELRO_LIBRARY to the library's file"
        )


def _loaded_file(library, name):
    """The file the loader mapped for `library`: the mapping in the process's memory map that
    holds one of its functions."""
    address = ctypes.cast(library.pelro_version, ctypes.c_void_p).value
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                fields = line.split(None, 5)
                start, _, end = fields[0].partition("-")
                if len(fields) == 6 and int(start, 16) <= address < int(end, 16):
                    return fields[5].strip()
    except (OSError, ValueError):
        pass
    return name


def path():
    """The file of the library, loading it if need be."""
    load()
    return _library_path


def version():
    """The library's own version, pelro_version()."""
    return load().pelro_version().decode("ascii")
