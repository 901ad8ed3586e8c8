"""pelro: the PELROFormatTransformer library for numpy arrays.

The library turns the raw frames of a structured-light depth camera into depth images on an
OpenCL device. This package reaches it through ctypes, without a compiled extension:

- ``Transformer(width, height, target="z-dq", side_files=".")`` initialises the library for one
  frame size and target type; ``Transformer.transform(frame, source="raw")`` turns one
  (height, width) uint16 frame into a new one. The library keeps one pipeline per process: a
  Transformer used after another one re-initialises it.
- ``read_frames(path, width, height)``: a raw recording as an (n, height, width) uint16 array,
  memory-mapped.
- ``point_cloud(depth, side_files=".", target="z", unit_mm=0.1)``: the valid pixels of a range or
  Z image as (m, 3) float32 points in metres, in the camera's optical frame.
- ``Error``: a result other than etSuccess, with the integer result in ``.code``.

The library is found through the environment variable PELRO_LIBRARY, else beside the installed
package, else in the build tree of the checkout (``build/linux``); ``library_path()`` tells which.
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
