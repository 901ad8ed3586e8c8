"""The release of the package: the project's version, written once, in the top CMakeLists.txt
(``project(PELROFormatTransformer VERSION x.y.z)``), which is also the version of the library
(``pelro_version()``). An installed package carries it in ``_release.py``, written when it is
installed (``cmake --install``, ``pip install``); a package used from the checkout reads it there.
Neither needs the library to be loaded.
"""

from __future__ import annotations

import os
import re

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_PROJECT = re.compile(r"project\(\s*PELROFormatTransformer\s+VERSION\s+([0-9][0-9.]*)")


def checkout_version(checkout: str) -> str | None:
    """The version in the top CMakeLists.txt of `checkout`, None when there is none."""
    try:
        with open(os.path.join(checkout, "CMakeLists.txt"), encoding="utf-8") as file:
            match = _PROJECT.search(file.read())
    except OSError:
        return None
    return match.group(1) if match else None


def version() -> str:
    try:
        from . import _release
    except ImportError:
        found = checkout_version(os.path.dirname(os.path.dirname(_PACKAGE_DIR)))
        return found if found is not None else "unknown"
    return _release.VERSION
