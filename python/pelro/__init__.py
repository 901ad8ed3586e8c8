"""pelro: the PELROFormatTransformer library for numpy arrays.

`python/pelro/` is a pure-Python package (ctypes, Debian's `python3-numpy`) for work on recorded
frames. `Transformer(width, height, target, side_files)` sets the library up for one frame size and
target type with the side files of a folder, and `transform(frame, source)` runs one `uint16`
frame. `intrinsics()` gives the pinhole camera of its calibration (`fx`, `fy`, `cx`, `cy`, `width`,
`height`; `to_open3d()`, and `to_json()` and `to_ros_yaml()` with the contents of
`pelro-transform --intrinsics`), and `point_cloud(depth, organized=False)` the points in metres of a
depth image, those of `pelro-transform --cloud`: the valid points as N x 3, or H x W x 3 with NaN
where a pixel has no depth, like the PCD. `read_frames` maps a raw recording as an (n, height,
width) array; the module-level `point_cloud(depth, side_files, target)` needs no Transformer. A
result other than `etSuccess` raises `pelro.Error` with the result in `.code`. The library keeps one
pipeline per process: a `Transformer` used after another one of another size or target
re-initialises it. With the sample scene written by `pelro-synth --scene sphere --out scene`:

Example::

    import open3d as o3d
    import pelro

    camera = pelro.Transformer(640, 480, target="z-dq", side_files="scene")
    depth = camera.transform(pelro.read_frames("scene/frame.raw", 640, 480)[0])
    points = camera.point_cloud(depth)  # (m, 3) float32, metres, in the camera's optical frame
    print(len(points), "points, the nearest at %.3f m" % points[:, 2].min())
    intrinsic = camera.intrinsics().to_open3d()  # Open3D's own back-projection lands on the same points
    cloud = o3d.geometry.PointCloud.create_from_depth_image(o3d.geometry.Image(depth), intrinsic,
                                                            depth_scale=10000.0)
    print(len(cloud.points), "points from Open3D")

From the checkout, `PYTHONPATH=python /usr/bin/python3 example.py` runs it. `pip install ./python`
(or `pip install -e ./python` to work on the checkout) installs the package into a virtual
environment made with `python3 -m venv --system-site-packages`, offline, with Debian's setuptools.
`cmake --install build/linux --prefix <dir>` puts it where Debian's Python reads it:
`/usr/lib/python3/dist-packages` for the prefix `/usr`, `<dir>/lib/python3.X/dist-packages` for any
other (read for `/usr/local`; name another folder below the prefix with
`-DPELRO_PYTHON_INSTALL_DIR=`). The package finds the library through `PELRO_LIBRARY`, else the
library installed with it, else the build tree `build/linux` of its checkout; `library_path()` tells
which. `pelro.__version__` is the project's version; the package carries type hints.

Its tests (`tests/python/`, pytest with Debian's `/usr/bin/python3`, each test in a forked process)
run with the other suites in ctest, or alone with `bash scripts/test-python.sh`.
"""

from ._camera import Intrinsics
from ._cloud import point_cloud
from ._frames import read_frames
from ._library import LibraryNotFoundError
from ._library import path as library_path
from ._transformer import Error, Transformer
from ._types import RESULT_NAMES, SOURCE_TYPES, TARGET_TYPES
from ._version import version as _version

__version__: str = _version()

__all__ = [
    "Error",
    "Intrinsics",
    "LibraryNotFoundError",
    "RESULT_NAMES",
    "SOURCE_TYPES",
    "TARGET_TYPES",
    "Transformer",
    "library_path",
    "point_cloud",
    "read_frames",
]
