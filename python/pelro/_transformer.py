"""Transformer: the library's initialisation and its transform of one frame, for numpy arrays."""

from __future__ import annotations

import contextlib
import os
import threading

import numpy as np

from . import _camera
from . import _cloud
from . import _frames
from . import _library
from . import _types

# The largest pixel count the library's 32-bit size arithmetic holds.
_MAX_PIXELS = 2**31 - 1


class Error(RuntimeError):
    """The library returned a result other than etSuccess.

    ``code`` is the integer result (2 etFailure, 3 etUnsupportedTarget, 4 etFileNotFound, ...),
    ``name`` its name.
    """

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.name = _types.RESULT_NAMES.get(code, "unknown result")


# The Transformer whose initialisation the library's one pipeline holds now, None after a failed
# one (the library is then uninitialised).
_initialised_by = None


@contextlib.contextmanager
def _working_directory(folder):
    """Runs the block in `folder`, and returns to the caller's directory however it ends."""
    previous = os.getcwd()
    os.chdir(folder)
    try:
        yield
    finally:
        os.chdir(previous)


class Transformer:
    """Frames of one size into one target type through the PELROFormatTransformer library.

    ``Transformer(width, height, target="z-dq", side_files=".")`` initialises the library for
    frames of width x height and the target type, by name ("column", "range", "z", "range-dq",
    "z-dq") or by code (0 to 8). The library reads its side files, "Rcoef.bin" or "Zcoef.bin" and
    "DQ_params.txt", from the working directory: the initialisation runs inside the folder
    ``side_files`` and returns to the caller's directory, also when it fails (the working
    directory is the whole process's: other threads see the change meanwhile). A missing
    calibration file raises ``pelro.Error`` with code 4 (etFileNotFound), a pipeline that cannot
    be set up (no OpenCL device, say) code 2 (etFailure).

    The library keeps one pipeline per process. Several Transformers can live side by side: the
    one that is used re-initialises the library with its own size, target and side files when
    another one initialised it last. Each such change costs an initialisation (a program build on
    the OpenCL device), so for speed finish the frames of one Transformer before using the next.
    Calls into the library never overlap, also from several threads.
    """

    def __init__(self, width: int, height: int, target: str | int = "z-dq",
                 side_files: _cloud.PathLike = ".") -> None:
        self.width = _frames.frame_dimension("width", width)
        self.height = _frames.frame_dimension("height", height)
        if self.width * self.height > _MAX_PIXELS:
            raise ValueError(
                "a frame of %d x %d pixels is larger than the library takes (%d pixels)"
                % (self.width, self.height, _MAX_PIXELS)
            )
        self.target = _types.target_code(target)
        # Absolute, so that a later re-initialisation finds the folder whatever the caller's
        # working directory is by then.
        self.side_files = os.path.abspath(os.fspath(side_files))
        self._initialise()
        self._coefficients = self._read_calibration()
        self._rays = None
        self._rays_lock = threading.Lock()

    def __repr__(self):
        names = [name for name, code in _types.TARGET_TYPES.items() if code == self.target]
        target = names[0] if names else self.target
        return "pelro.Transformer(%d, %d, target=%r, side_files=%r)" % (
            self.width,
            self.height,
            target,
            self.side_files,
        )

    def _initialise(self):
        global _initialised_by
        library = _library.load()
        with _library.lock:
            if not os.path.isdir(self.side_files):
                raise FileNotFoundError(
                    "the side-file folder '%s' does not exist" % self.side_files
                )
            _initialised_by = None
            with _working_directory(self.side_files):
                result = library.PELROTransfromInit(self.width, self.height, self.target)
            if result != 0:
                raise Error(result, self._init_failure(result))
            _initialised_by = self

    def _init_failure(self, result):
        target = _types.label(self.target, _types.TARGET_TYPES)
        message = "PELROTransfromInit(%d, %d, %s) returned %s" % (
            self.width,
            self.height,
            target,
            _types.result_name(result),
        )
        if result == 4:
            return message + ": cannot open \"%s\" in '%s', which target %s needs" % (
                _types.coefficient_file(self.target),
                self.side_files,
                target,
            )
        if result == 2:
            return message + (
                ": the OpenCL pipeline could not be set up (no usable OpenCL device, the device"
                " program did not build, or the frame is too large for the device)"
            )
        return message

    def _input_frame(self, frame):
        expected = "a (height, width) = (%d, %d) uint16 array" % (self.height, self.width)
        if not isinstance(frame, np.ndarray):
            raise TypeError("frame must be %s, not %s" % (expected, type(frame).__name__))
        if frame.dtype.kind != "u" or frame.dtype.itemsize != 2:
            raise TypeError("frame must be %s, not of dtype %s" % (expected, frame.dtype))
        if frame.shape != (self.height, self.width):
            raise ValueError("frame must be %s, not of shape %s" % (expected, frame.shape))
        # Row-major native words, copied only when the array is not so already.
        return np.ascontiguousarray(frame, dtype=np.uint16)

    def transform(self, frame: np.ndarray, source: str | int = "raw") -> np.ndarray:
        """The library's result for one frame, as a new (height, width) uint16 array.

        ``frame`` is a (height, width) uint16 array (any strides or byte order; it is copied to
        row-major native words if need be) holding what ``source`` names: "raw" camera words
        (code 4, or 5), "decoded" frames (6) or "range" / Z words (0, or 1). A wrong shape raises
        ValueError, a wrong dtype TypeError; a result other than etSuccess raises ``pelro.Error``
        (3 etUnsupportedTarget when the target is not made from this source).
        """
        source_code = _types.source_code(source)
        words = self._input_frame(frame)
        result_frame = np.empty((self.height, self.width), dtype=np.uint16)
        library = _library.load()
        with _library.lock:
            if _initialised_by is not self:
                self._initialise()
            result = library.PELROTransfrom(
                source_code,
                self.target,
                self.width,
                self.height,
                words.ctypes.data,
                result_frame.ctypes.data,
            )
        if result != 0:
            raise Error(result, self._transform_failure(result, source_code))
        return result_frame

    def _transform_failure(self, result, source_code):
        source = _types.label(source_code, _types.SOURCE_TYPES)
        target = _types.label(self.target, _types.TARGET_TYPES)
        message = "PELROTransfrom(%s -> %s) returned %s" % (
            source,
            target,
            _types.result_name(result),
        )
        if result == 3:
            return message + ": the library makes no %s image from %s frames" % (target, source)
        if result == 2:
            return message + ": the OpenCL device failed on the frame"
        return message

    def _read_calibration(self):
        """The calibration of a range or Z target as the library read it, None for "column"."""
        name = _types.coefficient_file(self.target)
        if name is None:
            return None
        return _cloud.read_coefficients(os.path.join(self.side_files, name))

    def _depth_calibration(self, what):
        if self._coefficients is None:
            raise ValueError(
                "%s needs a range or Z target; this Transformer makes %s images, which read no"
                " calibration" % (what, _types.label(self.target, _types.TARGET_TYPES)))
        return self._coefficients

    def intrinsics(self) -> _camera.Intrinsics:
        """The pinhole part of the camera of this Transformer's calibration, for its frame size:
        what ``pelro-transform --intrinsics`` writes. Programs that back-project with intrinsics
        take depth images as Z: give them the images of a Z target. ValueError for the column
        target, or a calibration with no pinhole part."""
        coefficients = self._depth_calibration("intrinsics()")
        return _camera.Intrinsics.of_calibration(coefficients, self.width, self.height)

    def point_cloud(self, depth: np.ndarray, organized: bool = False,
                    unit_mm: float = 0.1) -> np.ndarray:
        """The points of a depth image of this Transformer, in metres, in the camera's optical
        frame (x right, y down, z forward), with the full camera model of its calibration.

        ``depth`` is a (height, width) uint16 result of ``transform``, one word per ``unit_mm``
        millimetres. Without ``organized``: the valid points as an (m, 3) float32 array in
        row-major order, the points of ``pelro-transform --cloud x.ply``; with it: a (height,
        width, 3) float32 array with NaN where a pixel holds no depth, the points of the organised
        ``x.pcd``. The viewing rays are computed at the first call and kept.
        """
        coefficients = self._depth_calibration("point_cloud()")
        words = _cloud.check_depth(depth, (self.height, self.width))
        unit = _cloud.check_unit(unit_mm)
        with self._rays_lock:
            if self._rays is None:
                self._rays = _cloud.Rays(coefficients, self.width, self.height,
                                         _types.is_z_target(self.target))
        return self._rays.points(words, unit, organized=bool(organized))
