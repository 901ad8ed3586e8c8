"""Transformer: a pipeline of the pelro library for frames of one size and target type."""

from __future__ import annotations

import ctypes
import dataclasses
import operator
import os
import threading
from typing import Mapping

import numpy as np

from . import _camera
from . import _cloud
from . import _frames
from . import _library
from . import _types

# The largest pixel count the library's 32-bit size arithmetic holds.
_MAX_PIXELS = 2**31 - 1
# Room for the library's message of a refusal.
_MESSAGE_BYTES = 4096
# How to run Transformers in worker processes, for the message a forked child gets.
_FORK_REMEDY = (
    'start worker processes with multiprocessing.get_context("spawn") (or "forkserver") and make'
    " the Transformers in the workers"
)


class Error(RuntimeError):
    """The library refused or failed: ``code`` is the integer result (2 etFailure, 3
    etUnsupportedTarget, 4 etFileNotFound, 6 etInvalidSideFile, 7 etWrongProcess, ...), ``name``
    its name; the message carries the library's own words ("file:line: what is wrong" for a side
    file)."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.name = _types.RESULT_NAMES.get(code, "unknown result")


@dataclasses.dataclass(frozen=True)
class FrameReport:
    """What one transform produced: the input's pixels that hold a value for the source (raw and
    decoded words with a jump code of 0 to 6, range words other than 0), the output's words that
    hold a value (neither 0 nor 65535) and those at 65535; ``empty``: the input had valid pixels
    and the output has none."""

    valid_input: int
    valid_output: int
    saturated: int
    empty: bool


class EmptyResult(Error):
    """A frame with valid pixels came out without any value (every word 0, or every word at
    65535): the library ran (``code`` 0, etSuccess), but the result holds nothing, which a wrong
    calibration, DQ parameters that keep no pixel or frames of another source type give.
    ``report`` is the frame's FrameReport, ``frame`` the result. A Transformer made with
    ``allow_empty=True`` returns such frames instead."""

    def __init__(self, message: str, report: FrameReport, frame: np.ndarray) -> None:
        super().__init__(0, message)
        self.report = report
        self.frame = frame


def _calibration_floats(calibration) -> np.ndarray:
    values = np.asarray(calibration)
    if values.dtype.kind not in "fiu":
        raise TypeError("calibration must be %d numbers, not of dtype %s"
                        % (_cloud.COEFFICIENT_COUNT, values.dtype))
    if values.shape != (_cloud.COEFFICIENT_COUNT,):
        raise ValueError("calibration must hold the %d floats of a calibration file, not an array"
                         " of shape %s" % (_cloud.COEFFICIENT_COUNT, values.shape))
    return np.ascontiguousarray(values, dtype=np.float32)


def _dq_params_text(dq_params: Mapping[str, int]) -> str:
    """The text of a "DQ_params.txt" holding these "key value" pairs."""
    if not isinstance(dq_params, Mapping):
        raise TypeError("dq_params must be a dict of DQ_params.txt keys to integers, not %s"
                        % type(dq_params).__name__)
    lines = []
    for key, value in dq_params.items():
        if not isinstance(key, str) or not key or any(c.isspace() for c in key):
            raise ValueError("dq_params: %r is no DQ_params.txt key" % (key,))
        if isinstance(value, bool):
            raise TypeError("dq_params[%r] must be an integer, not a bool" % key)
        try:
            number = operator.index(value)
        except TypeError:
            raise TypeError("dq_params[%r] must be an integer, not %s"
                            % (key, type(value).__name__)) from None
        lines.append("%s %d\n" % (key, number))
    return "".join(lines)


class Transformer:
    """Frames of one size into one target type, on a pipeline of its own.

    ``Transformer(width, height, target="z-dq", side_files=".")`` opens a pipeline for frames of
    width x height and the target type, by name ("column", "range", "z", "range-dq", "z-dq") or by
    code (0 to 8), with the side files of the folder ``side_files`` ("Rcoef.bin" or "Zcoef.bin",
    and "DQ_params.txt" for the DQ targets), resolved to an absolute path once, here. Instead of
    the files, ``calibration`` gives the 60 floats of a calibration (a numpy array) and
    ``dq_params`` the DQ parameters as a dict of "DQ_params.txt" keys to integers (keys not given
    take the defaults, as in a file without them). The working directory is never changed.

    The library checks what it is given as ``pelro-transform`` does, and a refusal raises
    ``pelro.Error`` with its code and message: a missing calibration file (4 etFileNotFound), one
    shorter than 60 floats, a DQ target without DQ parameters, a DQ value the filter cannot use
    or that wraps (6 etInvalidSideFile, "file:line: what is wrong"), a target made from no source
    (3), a size the machine cannot hold or no usable OpenCL device (2 etFailure).

    Each Transformer keeps its pipeline until ``close()`` (or the end of a ``with`` block, or its
    collection): several live side by side without setting each other up again. Calls release
    the GIL: Transformers on several threads run at once; calls on one Transformer from several
    threads take turns. A Transformer belongs to the process that made it: in a forked child
    (``multiprocessing``'s default start method on Linux) its calls raise ``pelro.Error`` (7
    etWrongProcess) at once; start workers with ``multiprocessing.get_context("spawn")`` or
    ``"forkserver"`` and make the Transformers in them.
    """

    def __init__(self, width: int, height: int, target: str | int = "z-dq",
                 side_files: _cloud.PathLike = ".", *, calibration: np.ndarray | None = None,
                 dq_params: Mapping[str, int] | None = None, allow_empty: bool = False) -> None:
        self._pipeline = None
        self.width = _frames.frame_dimension("width", width)
        self.height = _frames.frame_dimension("height", height)
        if self.width * self.height > _MAX_PIXELS:
            raise ValueError(
                "a frame of %d x %d pixels is larger than the library takes (%d pixels)"
                % (self.width, self.height, _MAX_PIXELS)
            )
        self.target = _types.target_code(target)
        self.side_files = os.path.abspath(os.fspath(side_files))
        self.allow_empty = bool(allow_empty)
        coefficients = None if calibration is None else _calibration_floats(calibration)
        dq_text = None if dq_params is None else _dq_params_text(dq_params)
        self._calibration_given = coefficients is not None
        self._dq_params_given = dq_text is not None
        self._lock = threading.Lock()
        self._rays = None

        library = _library.load()
        options = library.pelro_default_options()
        options.width, options.height, options.target = self.width, self.height, self.target
        options.side_files = os.fsencode(self.side_files)
        if coefficients is not None:
            options.coefficients = coefficients.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
        if dq_text is not None:
            options.dq_params_text = dq_text.encode("utf-8")
        pipeline = ctypes.c_void_p()
        message = ctypes.create_string_buffer(_MESSAGE_BYTES)
        result = library.pelro_open(ctypes.byref(options), ctypes.byref(pipeline), message,
                                    _MESSAGE_BYTES)
        if result != 0:
            raise Error(result, self._open_failure(result, message.value))
        self._library = library
        self._pipeline = pipeline
        self._process = os.getpid()
        # The calibration of a range or Z target, for its camera; read once, as the library did.
        if coefficients is None and _types.coefficient_file(self.target) is not None:
            coefficients = _cloud.read_coefficients(
                os.path.join(self.side_files, _types.coefficient_file(self.target)))
        self._coefficients = coefficients

    def _describe(self) -> str:
        return "%d x %d %s" % (self.width, self.height,
                               _types.label(self.target, _types.TARGET_TYPES))

    def _open_failure(self, result: int, message: bytes) -> str:
        text = message.decode("utf-8", "replace").strip()
        failure = "cannot open a pipeline for %s frames: %s" % (self._describe(),
                                                                 _types.result_name(result))
        if text:
            failure += ": " + text
        if result == 7:
            failure += "; " + _FORK_REMEDY
        return failure

    def __repr__(self) -> str:
        names = [name for name, code in _types.TARGET_TYPES.items() if code == self.target]
        target = names[0] if names else self.target
        extras = "".join(", %s=<given>" % name for name, given in (
            ("calibration", self._calibration_given), ("dq_params", self._dq_params_given))
            if given)
        return "pelro.Transformer(%d, %d, target=%r, side_files=%r%s)" % (
            self.width, self.height, target, self.side_files, extras)

    def __reduce__(self):
        raise TypeError("a Transformer holds a pipeline of the process that made it and cannot be"
                        " pickled; make one in each worker process")

    def __enter__(self) -> "Transformer":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # at interpreter exit the modules may be gone already
            pass

    def close(self) -> None:
        """Releases the pipeline; the Transformer cannot be used afterwards. In a forked child
        the parent's pipeline is left alone."""
        if getattr(self, "_pipeline", None) is None:
            return
        if os.getpid() != self._process:
            self._pipeline = None
            return
        with self._lock:
            pipeline, self._pipeline = self._pipeline, None
            if pipeline is not None:
                self._library.pelro_close(pipeline)

    def _open_pipeline(self):
        if os.getpid() != self._process:
            raise Error(7, "this Transformer's pipeline belongs to process %d, which forked this"
                           " process (%d): a forked child cannot use it; %s"
                        % (self._process, os.getpid(), _FORK_REMEDY))
        if self._pipeline is None:
            raise ValueError("the Transformer is closed")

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

    def _output_frame(self, out):
        if out is None:
            return np.empty((self.height, self.width), dtype=np.uint16)
        expected = "a writable row-major (%d, %d) uint16 array" % (self.height, self.width)
        if (not isinstance(out, np.ndarray) or out.dtype != np.uint16
                or out.shape != (self.height, self.width) or not out.flags.c_contiguous
                or not out.flags.writeable):
            raise ValueError("out must be %s" % expected)
        return out

    def transform(self, frame: np.ndarray, source: str | int = "raw", *, report: bool = False,
                  out: np.ndarray | None = None) -> np.ndarray | tuple[np.ndarray, FrameReport]:
        """The library's result for one frame, a (height, width) uint16 array.

        ``frame`` is a (height, width) uint16 array (any strides or byte order; it is copied to
        row-major native words if need be) holding what ``source`` names: "raw" camera words
        (code 4, or 5), "decoded" frames (6) or "range" / Z words (0, or 1). ``out``, a writable
        row-major (height, width) uint16 array, receives the result instead of a new array. With
        ``report=True`` the result comes with its FrameReport, as ``(result, report)``.

        A wrong shape raises ValueError, a wrong dtype TypeError; a failure ``pelro.Error`` (3
        etUnsupportedTarget when the target is not made from this source); a frame that comes out
        empty ``pelro.EmptyResult``, unless the Transformer allows empty results.
        """
        source_code = _types.source_code(source)
        words = self._input_frame(frame)
        result_frame = self._output_frame(out)
        counts = _library.Report()
        self._open_pipeline()
        with self._lock:
            if self._pipeline is None:
                raise ValueError("the Transformer is closed")
            result = self._library.pelro_transform(self._pipeline, source_code, words.ctypes.data,
                                                   result_frame.ctypes.data, ctypes.byref(counts))
        if result != 0:
            raise Error(result, self._transform_failure(result, source_code))
        frame_report = FrameReport(valid_input=counts.input_valid,
                                   valid_output=counts.output_valid,
                                   saturated=counts.output_saturated, empty=bool(counts.empty))
        if frame_report.empty and not self.allow_empty:
            raise EmptyResult(self._empty_message(frame_report, source_code), frame_report,
                              result_frame)
        return (result_frame, frame_report) if report else result_frame

    def _transform_failure(self, result, source_code):
        source = _types.label(source_code, _types.SOURCE_TYPES)
        target = _types.label(self.target, _types.TARGET_TYPES)
        message = "pelro_transform(%s -> %s) returned %s" % (source, target,
                                                               _types.result_name(result))
        if result == 3:
            return message + ": the library makes no %s image from %s frames" % (target, source)
        if result == 2:
            return message + ": the OpenCL device failed on the frame (see the library's log)"
        if result == 7:
            return message + "; " + _FORK_REMEDY
        return message

    def _empty_message(self, frame_report, source_code):
        words = ("every word at 65535" if frame_report.saturated == self.width * self.height
                 else "every word 0")
        return (
            "the frame comes out empty: %d pixels of the %s input hold a value, none of the %s"
            " result (%s); check the calibration, the DQ parameters (a scale that keeps no"
            " pixel) and the source type; allow_empty=True accepts such frames"
            % (frame_report.valid_input, _types.label(source_code, _types.SOURCE_TYPES),
               _types.label(self.target, _types.TARGET_TYPES), words)
        )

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
        rays = self._rays
        if rays is None:
            # Two threads may both compute them; either result is the same.
            rays = self._rays = _cloud.Rays(coefficients, self.width, self.height,
                                            _types.is_z_target(self.target))
        return rays.points(words, unit, organized=bool(organized))
