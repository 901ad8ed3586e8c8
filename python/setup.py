"""The parts of the build that pyproject.toml cannot state: the version, which is the project's
(the top CMakeLists.txt of the checkout), and the module _release.py that carries it into the
installed package."""

import importlib.util
import os

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    spec = importlib.util.spec_from_file_location("_version", os.path.join(HERE, "pelro", "_version.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    version = module.checkout_version(os.path.dirname(HERE))
    if version is None:
        raise RuntimeError("cannot read the project's version from %s"
                           % os.path.join(os.path.dirname(HERE), "CMakeLists.txt"))
    return version


VERSION = project_version()


class BuildWithRelease(build_py):
    def run(self):
        super().run()
        if not self.dry_run:
            path = os.path.join(self.build_lib, "pelro", "_release.py")
            with open(path, "w", encoding="utf-8") as file:
                file.write("# Written when the package was built: the project's version.\n"
                           "VERSION = %r\n" % VERSION)


setup(version=VERSION, cmdclass={"build_py": BuildWithRelease})
