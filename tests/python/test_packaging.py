"""The package as users install it: pip into a fresh virtual environment, cmake --install into the
prefixes Debian's Python reads, its version, and its help."""

import os
import re
import subprocess
import sys

import pytest

import pelro
from conftest import BUILD, ROOT, SYNTH

# The example of the README's first Python section, before Transformers owned pipelines: it keeps
# running as written.
EARLIER_EXAMPLE = """
import os
import open3d as o3d
import pelro

frames = pelro.read_frames("scene/frame.raw", 640, 480)  # memory-mapped, one frame here
depth = pelro.Transformer(640, 480, target="z-dq", side_files="scene").transform(frames[0])
points = pelro.point_cloud(depth, side_files="scene", target="z-dq")  # (m, 3) float32, metres
print(len(points), "points, the nearest at %.3f m" % points[:, 2].min())
if os.environ.get("DISPLAY"):  # a window needs a display
    o3d.visualization.draw_geometries([o3d.geometry.PointCloud(o3d.utility.Vector3dVector(points))])
"""


def readme_section():
    readme = (ROOT / "README.md").read_text()
    return re.search(r"\n## The Python module\n(.*?)\n## ", readme, re.S).group(1)


def readme_example():
    return re.search(r"```python\n(.*?)```", readme_section(), re.S).group(1)


def clean_environment(**variables):
    """The test's environment without the package and library it names, plus `variables`."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("PELRO_LIBRARY", "PYTHONPATH", "DISPLAY", "LD_LIBRARY_PATH")}
    environment.update({k: str(v) for k, v in variables.items()})
    return environment


def run(arguments, environment, cwd):
    result = subprocess.run([str(argument) for argument in arguments], env=environment, cwd=cwd,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, "%s\n%s%s" % (arguments, result.stdout, result.stderr)
    return result.stdout


@pytest.fixture
def sample_scene(tmp_path):
    """A working folder with the sample scene in "scene/", as the README's examples expect."""
    subprocess.run([SYNTH, "--scene", "sphere", "--out", tmp_path / "scene"], check=True,
                   capture_output=True)
    return tmp_path


@pytest.fixture
def venv(tmp_path):
    """A fresh virtual environment over Debian's Python and its packages (numpy, open3d)."""
    folder = tmp_path / "venv"
    run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", folder],
        clean_environment(), tmp_path)
    return folder / "bin"


def test_pip_installs_the_package_and_the_readme_examples_run(venv, sample_scene):
    environment = clean_environment(PIP_NO_INPUT=1)
    run([venv / "pip", "install", ROOT / "python"], environment, sample_scene)
    # The copy in the environment, not the checkout's, and its version without a library.
    where = run([venv / "python", "-c", "import pelro; print(pelro.__file__, pelro.__version__)"],
                environment, sample_scene).split()
    assert where[0].startswith(str(venv.parent)) and where[1] == pelro.__version__
    with_library = clean_environment(PELRO_LIBRARY=os.environ["PELRO_LIBRARY"])
    for example in (readme_example(), EARLIER_EXAMPLE):
        output = run([venv / "python", "-c", example], with_library, sample_scene)
        assert "points" in output


def test_an_editable_install_runs_the_checkout(venv, tmp_path):
    environment = clean_environment(PIP_NO_INPUT=1)
    run([venv / "pip", "install", "-e", ROOT / "python"], environment, tmp_path)
    where = run([venv / "python", "-c", "import pelro; print(pelro.__file__, pelro.__version__)"],
                environment, tmp_path).split()
    assert where == [str(ROOT / "python" / "pelro" / "__init__.py"), pelro.__version__]


def installed_python_folder(prefix):
    """Where cmake --install puts the package below `prefix`."""
    if str(prefix) == "/usr":
        return "lib/python3/dist-packages"
    return "lib/python%d.%d/dist-packages" % sys.version_info[:2]


@pytest.mark.parametrize("prefix", ["/usr/local", "/usr"])
def test_cmake_installs_where_debians_python_looks(tmp_path, prefix):
    """Installed under a staging folder (DESTDIR) as a packager does: the package's folder is one
    that Debian's Python reads for that prefix, and the package there finds the library installed
    with it."""
    staging = tmp_path / "staging"
    cmake = os.environ.get("PELRO_CMAKE", "cmake")
    run([cmake, "--install", BUILD, "--prefix", prefix], clean_environment(DESTDIR=staging),
        tmp_path)
    folder = os.path.join(prefix, installed_python_folder(prefix))
    searched = run(["/usr/bin/python3", "-c", "import sys; print('\\n'.join(sys.path))"],
                   clean_environment(), tmp_path).splitlines()
    assert folder in searched
    staged = str(staging) + folder
    assert os.path.isfile(os.path.join(staged, "pelro", "py.typed"))
    output = run(["/usr/bin/python3", "-c",
                  "import pelro; print(pelro.__version__); pelro.Transformer(8, 8, 'column');"
                  " print(pelro.library_path())"],
                 clean_environment(PYTHONPATH=staged), tmp_path).splitlines()
    assert output[0] == pelro.__version__
    assert os.path.realpath(output[1]).startswith(str(staging) + prefix + "/lib")


def test_the_version_is_the_projects():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    assert re.search(r"project\(PELROFormatTransformer VERSION (\S+)", cmake).group(1) == \
        pelro.__version__


def words(text):
    """The prose of Markdown or a docstring as a list of words, without code marks."""
    return re.sub(r"[`*]", "", text).split()


def test_help_reads_as_the_readme_section():
    """The package's docstring is the README's section: its prose, paragraph for paragraph, and
    its example."""
    section = readme_section()
    prose = re.sub(r"```python\n.*?```", "", section, flags=re.S)
    documentation = pelro.__doc__
    for paragraph in prose.split("\n\n"):
        if paragraph.strip():
            assert " ".join(words(paragraph)) in " ".join(words(documentation)), paragraph
    example = [line.strip() for line in readme_example().splitlines() if line.strip()]
    documented = [line.strip() for line in documentation.splitlines()]
    for line in example:
        assert line in documented, line
