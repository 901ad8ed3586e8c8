"""The pinhole camera of a calibration, for the programs that back-project with intrinsics.

The camera terms give the pinhole part by the formulas of tools/README.md ("The pinhole part"),
with pixel centres at integer coordinates as OpenCV, Open3D and ROS count. Its files are those of
``pelro-transform --intrinsics``: both fill the templates in ``camera_files/``.
"""

from __future__ import annotations

import dataclasses
import os
import string

import numpy as np

from ._cloud import CAMERA_TERMS

_TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "camera_files")
_FIFTHS_PER_PIXEL, _CENTRE_FIFTH = 5, 2


def _template(name: str) -> str:
    with open(os.path.join(_TEMPLATES, name), encoding="utf-8", newline="") as file:
        return file.read().replace("\r", "")


def _exact(value: float) -> str:
    """Enough digits that the value reads back as the same double, as the tool writes it."""
    return "%.17g" % value


@dataclasses.dataclass(frozen=True)
class Intrinsics:
    """Focal lengths and principal point in pixels of a width x height camera, with pixel (u, v)
    centred on (u, v). ``distorted`` tells that the calibration bends rays beyond the pinhole
    (any of d1..d5 non-zero): then these intrinsics only approximate the camera, and
    ``Transformer.point_cloud`` carries the full model."""

    width: int
    height: int
    fx: float
    fy: float
    cx: float
    cy: float
    distorted: bool = False

    @classmethod
    def of_calibration(cls, coefficients: np.ndarray, width: int, height: int) -> "Intrinsics":
        terms = np.asarray(coefficients, dtype=np.float64)
        a, a1, b, c, d0 = (float(terms[CAMERA_TERMS[name]]) for name in ("a", "a1", "b", "c", "d0"))
        if a == 0 or a1 == 0 or d0 == 0:
            raise ValueError(
                "the calibration has a camera scale (a, a1) or d0 of 0: no pinhole camera")
        # Without d1..d5 the ray is d0 (a (5 u + 2) + b, a1 v + c) = ((u - cx) / fx, (v - cy) / fy).
        distorted = any(float(terms[CAMERA_TERMS["d%d" % k]]) != 0 for k in range(1, 6))
        return cls(width=width, height=height,
                   fx=1.0 / (_FIFTHS_PER_PIXEL * a * d0),
                   fy=1.0 / (a1 * d0),
                   cx=-(_CENTRE_FIFTH * a + b) / (_FIFTHS_PER_PIXEL * a),
                   cy=-c / a1,
                   distorted=distorted)

    def matrix(self) -> np.ndarray:
        """The 3 x 3 camera matrix K."""
        return np.array([[self.fx, 0.0, self.cx], [0.0, self.fy, self.cy], [0.0, 0.0, 1.0]])

    def to_open3d(self):
        """An ``open3d.camera.PinholeCameraIntrinsic`` (Open3D is imported here only)."""
        import open3d

        return open3d.camera.PinholeCameraIntrinsic(self.width, self.height, self.fx, self.fy,
                                                    self.cx, self.cy)

    def _values(self) -> dict:
        remark = _template("distortion_note.txt").rstrip("\n") if self.distorted else ""
        return {
            "width": "%d" % self.width,
            "height": "%d" % self.height,
            "fx": _exact(self.fx),
            "fy": _exact(self.fy),
            "cx": _exact(self.cx),
            "cy": _exact(self.cy),
            "remark_line": "# %s\n" % remark if remark else "",
        }

    def to_json(self) -> str:
        """Open3D's PinholeCameraIntrinsic JSON, the text of ``pelro-transform --intrinsics
        x.json``."""
        return string.Template(_template("open3d_intrinsics.json.in")).substitute(self._values())

    def to_ros_yaml(self) -> str:
        """A ROS camera_info YAML without distortion, the text of ``pelro-transform --intrinsics
        x.yaml`` (with its remark when the calibration has distortion terms)."""
        return string.Template(_template("camera_info.yaml.in")).substitute(self._values())
