"""setuptools' build backend, taken from the Python installation that runs pip.

pip builds a package in an environment of its own, into which it installs the build requirements
from a package index. The package needs nothing beyond setuptools and wheel, which Debian's Python
has (python3-setuptools, python3-wheel): this backend asks for no requirements and, where the
build environment hides them, reaches them in the installation's own site folders, so that the
build needs no network.
"""

import site
import sys

try:
    import setuptools  # noqa: F401
    import wheel  # noqa: F401
except ImportError:
    for folder in site.getsitepackages([sys.base_prefix]):
        if folder not in sys.path:
            sys.path.append(folder)

from setuptools.build_meta import (  # noqa: E402,F401
    build_editable,
    build_sdist,
    build_wheel,
    prepare_metadata_for_build_editable,
    prepare_metadata_for_build_wheel,
)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []
