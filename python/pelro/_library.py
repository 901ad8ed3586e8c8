"""Finding and loading the shared library, and its two entry points through ctypes.

The library is looked for, in this order: the file named by the environment variable
PELRO_LIBRARY; the library of the installed tree this package was installed with (``cmake
--install`` writes its place into ``_installed.py``); the library of the build tree of the checkout
this package lies in (``build/linux``). It is loaded at the first use, so that the functions that
need no library (``read_frames``, ``point_cloud``) work without one.
"""

import ctypes
import os
import threading

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

# The Linux build of the README's build commands.
_BUILD_TREE_LIBRARY = os.path.join("build", "linux", "api", "libPELROFormatTransformer.so")

# The library keeps one pipeline per process and its calls must not overlap: every call into it
# holds this lock (ctypes lets other Python threads run during a call).
lock = threading.RLock()

_library = None
_library_path = None


class LibraryNotFoundError(OSError):
    """The shared library is in none of the places looked at, or does not load."""


def _installed_library():
    try:
        from . import _installed
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_DIR, _installed.LIBRARY))


def _candidates():
    """(place, path) pairs in the order they are tried."""
    candidates = []
    named = os.environ.get("PELRO_LIBRARY")
    if named:
        return [("PELRO_LIBRARY", os.path.abspath(named))]
    installed = _installed_library()
    if installed is not None:
        candidates.append(("the installed tree", installed))
    checkout = os.path.dirname(os.path.dirname(_PACKAGE_DIR))
    candidates.append(("the build tree", os.path.join(checkout, _BUILD_TREE_LIBRARY)))
    return candidates


def _bind(library):
    library.PELROTransfromInit.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    library.PELROTransfromInit.restype = ctypes.c_int
    library.PELROTransfrom.argtypes = [ctypes.c_int] * 4 + [ctypes.c_void_p, ctypes.c_void_p]
    library.PELROTransfrom.restype = ctypes.c_int
    return library


def load():
    """The loaded library; LibraryNotFoundError says where it was looked for."""
    global _library, _library_path
    with lock:
        if _library is not None:
            return _library
        tried = []
        for place, path in _candidates():
            if not os.path.isfile(path):
                tried.append("%s (%s): no such file" % (path, place))
                continue
            try:
                library = _bind(ctypes.CDLL(path))
            except (OSError, AttributeError) as failure:
                # A file that is there but does not load is the answer, not a reason to go on.
                raise LibraryNotFoundError(
                    "cannot load the PELROFormatTransformer library %s (%s): %s"
                    % (path, place, failure)
                ) from failure
            _library, _library_path = library, path
            return library
        raise LibraryNotFoundError(
            "cannot find the PELROFormatTransformer library; looked at "
            + "; ".join(tried)
            + ". Set PELRO_LIBRARY to the library's file"
        )


def path():
    """The file of the library, loading it if need be."""
    load()
    return _library_path
