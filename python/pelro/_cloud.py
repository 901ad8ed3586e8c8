"""Depth images back to 3-D points with the camera half of the calibration.

The range kernel bends each pixel's viewing ray with the camera terms of the calibration vector
before it triangulates; the same terms, at each pixel's centre, turn a range or Z image back into
points. The arithmetic follows the back-projection of ``pelro-transform --cloud`` step by step
(tools/README.md), in double precision with the same grouping, so that both give the same float32
values.
"""

import os

import numpy as np

from . import _types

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


def _read_coefficients(path):
    """The 60 little-endian floats of a calibration file, widened to double. The library takes
    the floats a short file lacks as 0, and so does this: the cloud is that of the calibration
    the library runs with."""
    with open(path, "rb") as file:
        data = file.read(4 * COEFFICIENT_COUNT)
    coefficients = np.zeros(COEFFICIENT_COUNT, dtype=np.float64)
    whole_floats = len(data) // 4
    coefficients[:whole_floats] = np.frombuffer(data[: 4 * whole_floats], dtype="<f4")
    return coefficients


def _depth_target(target):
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


def point_cloud(depth, side_files=".", target="z", unit_mm=0.1):
    """The valid pixels of a depth image as an (m, 3) float32 array of points in metres.

    ``depth`` is a (height, width) uint16 image as ``Transformer.transform`` makes it for
    ``target``: range along the viewing ray ("range", "range-dq") or Z ("z", "z-dq"), one word per
    ``unit_mm`` millimetres (0.1 by default). The camera model is that of the calibration file the
    target reads, "Rcoef.bin" or "Zcoef.bin" in the folder ``side_files``. Points are in the
    camera's optical frame (x right, y down, z forward, as OpenCV and ROS count), one for every
    pixel that holds a depth (not 0, not the clamped 65535, finite), in row-major order: the same
    points as the tool's ``--cloud`` PLY.
    """
    code = _depth_target(target)
    if not isinstance(depth, np.ndarray) or depth.ndim != 2:
        raise ValueError("depth must be a (height, width) uint16 array")
    if depth.dtype.kind != "u" or depth.dtype.itemsize != 2:
        raise TypeError(
            "depth must be a (height, width) uint16 array, not of dtype %s" % depth.dtype
        )
    if isinstance(unit_mm, bool) or not float(unit_mm) > 0:
        raise ValueError("unit_mm must be a number of millimetres above 0, not %r" % (unit_mm,))

    path = os.path.join(os.fspath(side_files), _types.coefficient_file(code))
    coefficients = _read_coefficients(path)
    a, a1, b, c, d0, d1, d2, d3, d4, d5, q = (coefficients[i] for i in CAMERA_TERMS.values())

    height, width = depth.shape
    words = depth.astype(np.float64)
    u = np.arange(width, dtype=np.float64)[np.newaxis, :]
    v = np.arange(height, dtype=np.float64)[:, np.newaxis]
    with np.errstate(all="ignore"):
        # The ray through each pixel's centre, bent by the camera's distortion, grouped as the
        # range kernel groups it.
        x = np.broadcast_to(a * (_FIFTHS_PER_PIXEL * u + _CENTRE_FIFTH) + b, depth.shape)
        y = np.broadcast_to(a1 * v + c, depth.shape)
        r2 = x * x + y * y
        r2c = ((d1 * r2 + d0) + (d5 * r2) * (r2 * r2)) + (d2 * r2) * r2
        xc = (x * r2c + ((2 * d3) * x) * y) + d4 * ((2 * x) * x + r2)
        yc = (y * r2c + ((2 * d4) * x) * y) + d3 * ((2 * y) * y + r2)
        # The ray is (xc, yc, 1); a range word is Z times the kernel's ray norm.
        distance = words * (float(unit_mm) / 1000.0)
        z = distance if _types.is_z_target(code) else distance / np.sqrt((xc * xc + yc * yc) + q)
        points = np.stack([xc * z, yc * z, z], axis=-1).astype(np.float32)
    valid = (depth != 0) & (depth != _CLAMPED_WORD) & np.isfinite(points).all(axis=-1)
    return np.ascontiguousarray(points[valid])
