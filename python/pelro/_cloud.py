"""Depth images back to 3-D points with the camera half of the calibration.

The range kernel bends each pixel's viewing ray with the camera terms of the calibration vector
before it triangulates; the same terms, at each pixel's centre, turn a range or Z image back into
points. The arithmetic follows the back-projection of ``pelro-transform --cloud`` step by step
(tools/README.md), in double precision with the same grouping, so that both give the same float32
values. The rays depend on the calibration and the frame size only: ``Rays`` computes them once,
and each depth image then costs a product per coordinate.
"""

from __future__ import annotations

import os
from typing import Union

import numpy as np

from . import _types

PathLike = Union[str, "os.PathLike[str]"]

# Floats in a calibration file.
COEFFICIENT_COUNT = 60
# The camera terms of the calibration vector, by the range kernel's names, at their indices: the
# scales per fifth of a pixel and per row, the offsets, the distortion (d0, d1, d2, d5 radial, d3,
# d4 tangential) and the constant under the ray norm of range words.
CAMERA_TERMS = {"a": 2, "a1": 3, "b": 4, "c": 5, "d0": 6, "d1": 7, "d2": 8, "d3": 9, "d4": 10,
                "d5": 11, "q": 12}
# The kernel counts columns in fifths of a pixel; the middle fifth is the pixel's centre.
_FIFTHS_PER_PIXEL, _CENTRE_FIFTH = 5, 2
# The word where the kernel clamps every estimate beyond a word's reach: no measurement either.
_CLAMPED_WORD = 65535
# The largest finite float32: a coordinate beyond it is no point.
_FLOAT32_MAX = float(np.finfo(np.float32).max)


def read_coefficients(path: PathLike) -> np.ndarray:
    """The 60 little-endian floats of a calibration file, widened to double. The library takes
    the floats a short file lacks as 0, and so does this: the cloud is that of the calibration
    the library runs with."""
    with open(path, "rb") as file:
        data = file.read(4 * COEFFICIENT_COUNT)
    coefficients = np.zeros(COEFFICIENT_COUNT, dtype=np.float64)
    whole_floats = len(data) // 4
    coefficients[:whole_floats] = np.frombuffer(data[: 4 * whole_floats], dtype="<f4")
    return coefficients


def depth_target(target: str | int) -> int:
    """The code of a range or Z target; ValueError for the others."""
    code = _types.target_code(target)
    if code not in (
        _types.TARGET_TYPES["range"],
        _types.TARGET_TYPES["z"],
        _types.TARGET_TYPES["range-dq"],
        _types.TARGET_TYPES["z-dq"],
    ):
        raise ValueError(
            "point_cloud needs a range or Z target (range, z, range-dq, z-dq), not %s"
            % _types.label(code, _types.TARGET_TYPES)
        )
    return code


def check_unit(unit_mm: float) -> float:
    if isinstance(unit_mm, bool) or not float(unit_mm) > 0:
        raise ValueError("unit_mm must be a number of millimetres above 0, not %r" % (unit_mm,))
    return float(unit_mm)


class Rays:
    """The viewing ray (xc, yc, 1) through the centre of every pixel of a width x height frame,
    bent by the camera's distortion as the range kernel bends it, and for range words the ray's
    norm as the kernel computes it."""

    def __init__(self, coefficients: np.ndarray, width: int, height: int, z_words: bool):
        terms = np.asarray(coefficients, dtype=np.float64)
        a, a1, b, c, d0, d1, d2, d3, d4, d5, q = (terms[i] for i in CAMERA_TERMS.values())
        u = np.arange(width, dtype=np.float64)[np.newaxis, :]
        v = np.arange(height, dtype=np.float64)[:, np.newaxis]
        shape = (height, width)
        with np.errstate(all="ignore"):
            # Grouped as the range kernel groups it.
            x = np.broadcast_to(a * (_FIFTHS_PER_PIXEL * u + _CENTRE_FIFTH) + b, shape)
            y = np.broadcast_to(a1 * v + c, shape)
            r2 = x * x + y * y
            r2c = ((d1 * r2 + d0) + (d5 * r2) * (r2 * r2)) + (d2 * r2) * r2
            self.x = ((x * r2c + ((2 * d3) * x) * y) + d4 * ((2 * x) * x + r2)).ravel()
            self.y = ((y * r2c + ((2 * d4) * x) * y) + d3 * ((2 * y) * y + r2)).ravel()
            # A range word is Z times the kernel's ray norm; Z words are Z.
            self.norm = None if z_words else np.sqrt((self.x * self.x + self.y * self.y) + q)
            usable = np.isfinite(self.x) & np.isfinite(self.y)
            if self.norm is not None:
                usable &= np.isfinite(self.norm) & (self.norm != 0)
        self.shape = shape
        # Pixels whose ray gives a point for every depth. Elsewhere the cloud has none.
        self.usable = usable
        self.all_usable = bool(usable.all())
        # The largest ray coordinate and the smallest norm bound every point's coordinates: below
        # the float32 range no point needs checking for overflow.
        with np.errstate(all="ignore"):
            self._bound = max(float(np.abs(self.x[usable]).max(initial=0)),
                              float(np.abs(self.y[usable]).max(initial=0)), 1.0)
            if self.norm is not None:
                self._bound /= min(float(self.norm[usable].min(initial=1.0)), 1.0)

    def points(self, depth: np.ndarray, unit_mm: float, organized: bool) -> np.ndarray:
        """The points of a (height, width) depth image: (m, 3) valid points in row-major order,
        or (height, width, 3) with NaN where a pixel has no point."""
        words = depth.reshape(-1)
        valid = (words != 0) & (words != _CLAMPED_WORD)
        if not self.all_usable:
            valid &= self.usable
        metres = unit_mm / 1000.0
        may_overflow = self._bound * (_CLAMPED_WORD * metres) >= _FLOAT32_MAX
        if organized:
            # Every pixel at once: a pixel without depth gets a NaN depth, which its coordinates
            # take on.
            distance = words * metres
            distance[~valid] = np.nan
            index = slice(None)
        else:
            # The valid pixels' rays, gathered in row-major order.
            index = np.flatnonzero(valid)
            distance = words[index] * metres
        with np.errstate(all="ignore"):
            z = distance if self.norm is None else distance / self.norm[index]
            xs = self.x[index] * z
            ys = self.y[index] * z
        points = np.empty((len(z), 3), dtype=np.float32)
        points[:, 0] = xs
        points[:, 1] = ys
        points[:, 2] = z
        if may_overflow and len(z):
            finite = np.isfinite(points).all(axis=1)
            if organized:
                points[~finite] = np.nan
            elif not finite.all():
                points = points[finite]
        return points.reshape(self.shape + (3,)) if organized else points


def check_depth(depth: np.ndarray, shape: tuple[int, int] | None = None) -> np.ndarray:
    expected = "a (height, width) uint16 array" if shape is None else (
        "a (height, width) = (%d, %d) uint16 array" % shape)
    if not isinstance(depth, np.ndarray) or depth.ndim != 2:
        raise ValueError("depth must be %s" % expected)
    if depth.dtype.kind != "u" or depth.dtype.itemsize != 2:
        raise TypeError("depth must be %s, not of dtype %s" % (expected, depth.dtype))
    if shape is not None and depth.shape != shape:
        raise ValueError("depth must be %s, not of shape %s" % (expected, depth.shape))
    return np.ascontiguousarray(depth, dtype=np.uint16)


def point_cloud(depth: np.ndarray, side_files: PathLike = ".", target: str | int = "z",
                unit_mm: float = 0.1) -> np.ndarray:
    """The valid pixels of a depth image as an (m, 3) float32 array of points in metres.

    ``depth`` is a (height, width) uint16 image as ``Transformer.transform`` makes it for
    ``target``: range along the viewing ray ("range", "range-dq") or Z ("z", "z-dq"), one word per
    ``unit_mm`` millimetres (0.1 by default). The camera model is that of the calibration file the
    target reads, "Rcoef.bin" or "Zcoef.bin" in the folder ``side_files``. Points are in the
    camera's optical frame (x right, y down, z forward, as OpenCV and ROS count), one for every
    pixel that holds a depth (not 0, not the clamped 65535, finite), in row-major order: the same
    points as the tool's ``--cloud`` PLY. ``Transformer.point_cloud`` gives the same for the
    Transformer's own calibration, faster for many frames, and organised on request.
    """
    code = depth_target(target)
    words = check_depth(depth)
    unit = check_unit(unit_mm)
    path = os.path.join(os.fspath(side_files), _types.coefficient_file(code))
    rays = Rays(read_coefficients(path), words.shape[1], words.shape[0], _types.is_z_target(code))
    return rays.points(words, unit, organized=False)
