"""pelro: the PELROFormatTransformer library for numpy arrays.

`python/pelro/` is a pure-Python package (ctypes over the library `pelro`, Debian's
`python3-numpy`) for work on recorded frames. `Transformer(width, height, target, side_files)` opens
a pipeline of its own for one frame size and target type, with the side files of a folder
(resolved once, when it is made; the working directory is never changed). `calibration=` (the 60
floats, a numpy array) and `dq_params=` (a dict of "DQ_params.txt" keys to integers;
`read_dq_params(folder)` reads a file's) take the place of the files, so that a parameter study
needs none. `transform(frame, source)` runs one `uint16` frame, and with `report=True` also gives
its `FrameReport` (valid input pixels, valid and saturated output pixels). `intrinsics()` gives the
pinhole camera of its calibration (`fx`, `fy`, `cx`, `cy`, `width`, `height`; `to_open3d()`, and
`to_json()` and `to_ros_yaml()` with the contents of `pelro-transform --intrinsics`), and
`point_cloud(depth, organized=False)` the points in metres of a depth image, those of
`pelro-transform --cloud`: the valid points as N x 3, or H x W x 3 with NaN where a pixel has no
depth, like the PCD. `read_frames(path, width, height, source="raw")` maps a raw recording as an
(n, height, width) array, and warns (a `UserWarning` naming the sizes that fit the file and look
right) when raw or decoded frames do not look like frames of that size but like frames of another
size, by the check of `pelro-transform`, which the library makes (without a library the frames are
mapped unchecked).
The module-level `point_cloud(depth, side_files, target)` needs no Transformer.

The library checks what it is given as `pelro-transform` does: a refusal raises `pelro.Error` with
the result in `.code` and the library's message (`file:line: what is wrong` for a side file), and a
frame that comes out empty (valid input, no valid output) raises `pelro.EmptyResult` unless the
Transformer is made with `allow_empty=True`. Transformers live side by side without setting each
other up again; calls release the GIL, so that Transformers on several threads run at once. A
Transformer belongs to the process that made it: in a child forked by `multiprocessing` (the
default on Linux) its calls raise `pelro.Error` at once; start workers with
`multiprocessing.get_context("spawn")` or `"forkserver"` and make the Transformers in them. With
the sample scene written by `pelro-synth --scene sphere --out scene`:

Example::

    import open3d as o3d
    import pelro

    frame = pelro.read_frames("scene/frame.raw", 640, 480)[0]  # memory-mapped
    camera = pelro.Transformer(640, 480, target="z-dq", side_files="scene")  # a pipeline of its own
    depth, report = camera.transform(frame, report=True)
    points = camera.point_cloud(depth)  # (m, 3) float32, metres, in the camera's optical frame
    print(len(points), "points of", report.valid_input, "lit pixels, the nearest at %.3f m" % points[:, 2].min())
    cloud = o3d.geometry.PointCloud.create_from_depth_image(  # Open3D's back-projection, same camera
        o3d.geometry.Image(depth), camera.intrinsics().to_open3d(), depth_scale=10000.0)
    study = pelro.Transformer(640, 480, side_files="scene", dq_params={**pelro.read_dq_params("scene"), "ShadowRegsDqKr": 6})
    print(len(cloud.points), "points from Open3D;", (study.transform(frame) != depth).sum(), "pixels differ with Kr 6")

From the checkout, `PYTHONPATH=python /usr/bin/python3 example.py` runs it. `pip install ./python`
(or `pip install -e ./python` to work on the checkout) installs the package into a virtual
environment made with `python3 -m venv --system-site-packages`, offline, with Debian's setuptools.
`cmake --install build/linux --prefix <dir>` puts it where Debian's Python reads it:
`/usr/lib/python3/dist-packages` for the prefix `/usr`, `<dir>/lib/python3.X/dist-packages` for any
other (read for `/usr/local`; name another folder below the prefix with
`-DPELRO_PYTHON_INSTALL_DIR=`). The package finds the library through `PELRO_LIBRARY` (the file
`libpelro.so.1`), else the library installed with it, else the build tree `build/linux` of its
checkout, else `libpelro.so.1` on the loader's path; `library_path()` tells which. `pelro.__version__` is the project's version,
that of the library's `pelro_version()`; the package carries type hints.

Its tests (`tests/python/`, pytest with Debian's `/usr/bin/python3`, each test in a forked process)
run with the other suites in ctest, or alone with `bash scripts/test-python.sh`.
"""

from ._camera import Intrinsics
from ._cloud import point_cloud
from ._dq_params import read_dq_params
from ._frames import read_frames
from ._library import LibraryNotFoundError
from ._library import path as library_path
from ._library import version as library_version
from ._transformer import EmptyResult, Error, FrameReport, Transformer
from ._types import RESULT_NAMES, SOURCE_TYPES, TARGET_TYPES
from ._version import version as _version

__version__: str = _version()

__all__ = [
    "EmptyResult",
    "Error",
    "FrameReport",
    "Intrinsics",
    "LibraryNotFoundError",
    "RESULT_NAMES",
    "SOURCE_TYPES",
    "TARGET_TYPES",
    "Transformer",
    "library_path",
    "library_version",
    "point_cloud",
    "read_dq_params",
    "read_frames",
]
