"""Finding and loading the shared library pelro, and its pipeline interface through ctypes.

The library (``libpelro.so.1``, include/pelro.h) is looked for, in this order: the file named by
the environment variable PELRO_LIBRARY; the library of the installed tree this package was
installed with (``cmake --install`` writes its place into ``_installed.py``); the library of the
build tree of the checkout this package lies in (``build/linux``); the system's ``libpelro.so.1``
on the dynamic loader's path (a library installed into /usr/local/lib, say). It is loaded at the
first use, so that what needs no library (``point_cloud``, ``__version__``, and ``read_frames`` but
for its check of the frame size) works without one. ctypes lets other Python threads run while a
call is in the library.

SharedLibrary looks for any of the project's libraries so; pelro.batch finds the tools' writer
library with it (pelro/batch/_writers.py).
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


class SharedLibrary:
    """A shared library of the project, looked for in the places this module's text names.

    ``variable`` is the environment variable that names its file, ``installed`` the name of its
    place in ``_installed.py``, ``build_tree`` its file below the checkout, ``soname`` its name on
    the loader's path; ``bind`` declares its functions on the loaded CDLL, ``marker`` names one of
    them (to find the file the loader mapped); ``what`` names it in messages, ``interface`` says
    what it offers and ``hint`` what to do without it.
    """

    def __init__(self, what, interface, variable, installed, build_tree, soname, bind, marker,
                 hint=""):
        self.what, self.interface = what, interface
        self.variable, self.installed = variable, installed
        self.build_tree, self.soname, self.bind, self.marker = build_tree, soname, bind, marker
        self.hint = hint
        self._lock = threading.Lock()
        self._library = None
        self._path = None

    def _installed_library(self):
        try:
            from . import _installed
        except ImportError:
            return None
        relative = getattr(_installed, self.installed, None)
        if relative is None:
            return None
        return os.path.normpath(os.path.join(_PACKAGE_DIR, relative))

    def candidates(self):
        """(place, path) pairs in the order they are tried; a bare file name goes to the
        loader."""
        named = os.environ.get(self.variable)
        if named:
            return [(self.variable, os.path.abspath(named))]
        candidates = []
        installed = self._installed_library()
        if installed is not None:
            candidates.append(("the installed tree", installed))
        checkout = os.path.dirname(os.path.dirname(_PACKAGE_DIR))
        candidates.append(("the build tree", os.path.join(checkout, self.build_tree)))
        candidates.append(("the loader's path", self.soname))
        return candidates

    def load(self):
        """The loaded library; LibraryNotFoundError says where it was looked for."""
        with self._lock:
            if self._library is not None:
                return self._library
            tried = []
            for place, path in self.candidates():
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
                    # A file that is there but does not load is the answer, not a reason to go
                    # on.
                    raise LibraryNotFoundError(
                        "cannot load the %s %s (%s): %s" % (self.what, path, place, failure)
                    ) from failure
                try:
                    library = self.bind(library)
                except AttributeError as failure:
                    raise LibraryNotFoundError(
                        "%s (%s) is no %s (%s): %s"
                        % (path, place, self.what, self.interface, failure)
                    ) from failure
                self._library = library
                self._path = (_loaded_file(getattr(library, self.marker), self.soname)
                              if on_loader_path else path)
                return library
            raise LibraryNotFoundError(
                "cannot find the %s; looked at %s. %sSet %s to the library's file"
                % (self.what, "; ".join(tried), self.hint, self.variable)
            )

    def path(self):
        """The file of the library, loading it if need be."""
        self.load()
        return self._path


def _loaded_file(function, name):
    """The file the loader mapped for a library: the mapping in the process's memory map that
    holds `function`, one of its functions."""
    address = ctypes.cast(function, ctypes.c_void_p).value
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


_PELRO = SharedLibrary(
    "pelro library", "the pipeline interface of include/pelro.h", "PELRO_LIBRARY", "LIBRARY",
    _BUILD_TREE_LIBRARY, _SONAME, _bind, "pelro_version")


def load():
    """The loaded library; LibraryNotFoundError says where it was looked for."""
    return _PELRO.load()


def path():
    """The file of the library, loading it if need be."""
    return _PELRO.path()


def version():
    """The library's own version, pelro_version()."""
    return load().pelro_version().decode("ascii")
