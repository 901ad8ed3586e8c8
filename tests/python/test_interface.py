"""The module's interface: names and codes, refusals, result codes, recordings, library lookup."""

import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import pelro
from pelro import _types
from conftest import BUILD, HEIGHT, ROOT, TRANSFORM, WIDTH


def header_enum(name):
    """{constant: code} of an enum of the public header."""
    text = (ROOT / "include" / "PELROFormatTransformer.h").read_text()
    body = re.search(r"enum %s \{(.*?)\};" % name, text, re.S).group(1)
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    return {constant: int(code) for constant, code in re.findall(r"(\w+)\s*=\s*(\d+)", body)}


@pytest.mark.parametrize(
    "enum, prefix, names, codes",
    [
        ("PelroSourceType", "PELRO_SOURCE_", pelro.SOURCE_TYPES, _types.SOURCE_CODES),
        ("PelroTargetType", "PELRO_TARGET_", pelro.TARGET_TYPES, _types.TARGET_CODES),
    ],
)
def test_type_names_and_codes_are_the_headers(enum, prefix, names, codes):
    constants = header_enum(enum)
    for name, code in names.items():
        assert constants[prefix + name.upper().replace("-", "_")] == code, name
    assert sorted(codes) == sorted(constants.values())


def test_result_names_are_the_headers():
    assert {code: name for name, code in header_enum("PelroResult").items()} == pelro.RESULT_NAMES


@pytest.mark.parametrize("kind, names", [("source", pelro.SOURCE_TYPES),
                                         ("target", pelro.TARGET_TYPES)])
def test_type_names_are_the_tools(kind, names):
    """pelro-transform lists the names it takes when it is given one it does not know."""
    result = subprocess.run([TRANSFORM, "--" + kind, "no-such-type", "x.raw", "--out", "x.raw"],
                            capture_output=True, text=True)
    assert result.returncode == 2
    listed = re.search(r"choose (.+?) or a code", result.stderr)
    assert listed, result.stderr
    assert sorted(listed.group(1).split(", ")) == sorted(names)


@pytest.mark.parametrize(
    "frame, error, words",
    [
        (np.zeros((WIDTH, HEIGHT), np.uint16), ValueError, ["(120, 160)", "(160, 120)"]),
        (np.zeros((1, HEIGHT, WIDTH), np.uint16), ValueError, ["(120, 160)", "(1, 120, 160)"]),
        (np.zeros(HEIGHT * WIDTH, np.uint16), ValueError, ["(120, 160)", "(19200,)"]),
        (np.zeros((HEIGHT, WIDTH), np.int16), TypeError, ["uint16", "int16"]),
        (np.zeros((HEIGHT, WIDTH), np.uint8), TypeError, ["uint16", "uint8"]),
        (np.zeros((HEIGHT, WIDTH), np.uint32), TypeError, ["uint16", "uint32"]),
        (np.zeros((HEIGHT, WIDTH), np.float32), TypeError, ["uint16", "float32"]),
        ([[0] * WIDTH] * HEIGHT, TypeError, ["uint16", "list"]),
    ],
)
def test_wrong_frames_are_refused_with_what_was_expected(scenes, frame, error, words):
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="column", side_files=scenes.recording)
    with pytest.raises(error) as refusal:
        transformer.transform(frame)
    for word in words:
        assert word in str(refusal.value)


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        ((WIDTH, HEIGHT, "zdq"), ValueError, ["'zdq'", "z-dq", "column"]),
        ((WIDTH, HEIGHT, 9), ValueError, ["9", "z-dq"]),
        ((WIDTH, HEIGHT, True), TypeError, ["bool"]),
        ((WIDTH, HEIGHT, 6.0), TypeError, ["float"]),
        ((0, HEIGHT), ValueError, ["width"]),
        ((WIDTH, -1), ValueError, ["height"]),
        ((WIDTH * 1.0, HEIGHT), TypeError, ["width"]),
        ((65536, 65536), ValueError, ["65536 x 65536"]),
    ],
)
def test_wrong_transformer_arguments_are_refused(scenes, arguments, error, words):
    with pytest.raises(error) as refusal:
        pelro.Transformer(*arguments, side_files=scenes.recording)
    for word in words:
        assert word in str(refusal.value)


def test_wrong_source_is_refused(scenes):
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="column", side_files=scenes.recording)
    frame = np.zeros((HEIGHT, WIDTH), np.uint16)
    with pytest.raises(ValueError, match="'decode'.*raw, decoded"):
        transformer.transform(frame, source="decode")
    with pytest.raises(ValueError, match="code 2"):
        transformer.transform(frame, source=2)


def test_a_missing_calibration_is_error_4_and_the_directory_is_the_callers(scenes, tmp_path):
    (tmp_path / "Rcoef.bin").write_bytes((scenes.recording / "Rcoef.bin").read_bytes())
    caller = os.getcwd()
    with pytest.raises(pelro.Error) as failure:
        pelro.Transformer(WIDTH, HEIGHT, target="z-dq", side_files=tmp_path)
    assert failure.value.code == 4 and failure.value.name == "etFileNotFound"
    message = str(failure.value)
    assert "etFileNotFound (4)" in message and "Zcoef.bin" in message and str(tmp_path) in message
    assert os.getcwd() == caller

    # Side files relative to the caller's directory, which stays the caller's on success too.
    os.chdir(tmp_path.parent)
    pelro.Transformer(WIDTH, HEIGHT, target="range-dq", side_files=tmp_path.name)
    assert os.getcwd() == str(tmp_path.parent)


@pytest.mark.parametrize("target", _types.TARGET_CODES)
def test_each_target_needs_the_calibration_file_the_library_reads(scenes, tmp_path, target):
    needed = _types.coefficient_file(target)
    for present in ("Rcoef.bin", "Zcoef.bin"):
        folder = tmp_path / present
        folder.mkdir()
        shutil.copy(scenes.recording / present, folder / present)
        if needed in (None, present):
            pelro.Transformer(8, 8, target=target, side_files=folder)
        else:
            with pytest.raises(pelro.Error, match=needed) as failure:
                pelro.Transformer(8, 8, target=target, side_files=folder)
            assert failure.value.code == 4


def test_an_unsupported_pair_is_error_3(scenes):
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="column", side_files=scenes.recording)
    with pytest.raises(pelro.Error) as failure:
        transformer.transform(np.zeros((HEIGHT, WIDTH), np.uint16), source="decoded")
    assert failure.value.code == 3
    assert "etUnsupportedTarget (3)" in str(failure.value)
    for no_image in (2, 3, 7, 8):
        transformer = pelro.Transformer(WIDTH, HEIGHT, target=no_image, side_files=scenes.recording)
        with pytest.raises(pelro.Error) as failure:
            transformer.transform(np.zeros((HEIGHT, WIDTH), np.uint16))
        assert failure.value.code == 3


def test_read_frames_maps_the_recording(scenes):
    path = scenes.recording / "frames.raw"
    frames = pelro.read_frames(path, WIDTH, HEIGHT)
    assert isinstance(frames, np.memmap) and not frames.flags.writeable
    assert frames.shape == (3, HEIGHT, WIDTH) and frames.dtype == np.uint16
    words = np.frombuffer(path.read_bytes(), dtype="<u2")
    assert np.array_equal(frames.reshape(-1), words)
    first = pelro.read_frames(scenes.folder("sphere") / "frame.raw", WIDTH, HEIGHT)
    assert np.array_equal(frames[0], first[0])


@pytest.mark.parametrize("length, size", [(2 * WIDTH * HEIGHT - 1, (WIDTH, HEIGHT)),
                                          (0, (WIDTH, HEIGHT)),
                                          (2 * WIDTH * HEIGHT, (WIDTH + 1, HEIGHT))])
def test_read_frames_refuses_a_length_of_no_whole_frames(tmp_path, length, size):
    path = tmp_path / "frames.raw"
    path.write_bytes(bytes(length))
    with pytest.raises(ValueError, match="%d bytes, not a whole number of %d x %d frames" %
                       ((length,) + size)):
        pelro.read_frames(path, *size)


def python(code, environment, cwd):
    """Runs Debian's Python on `code` in a fresh process; (exit status, output)."""
    result = subprocess.run(["/usr/bin/python3", "-c", code], env=environment, cwd=cwd,
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def environment_without_library(**variables):
    environment = {k: v for k, v in os.environ.items() if k not in ("PELRO_LIBRARY", "PYTHONPATH")}
    environment.update({k: str(v) for k, v in variables.items()})
    return environment


USE_LIBRARY = "import pelro; pelro.Transformer(8, 8, 'column'); print(pelro.library_path())"


def test_the_library_is_found_by_the_variable_and_looked_for_where_it_says(tmp_path):
    status, output = python("import pelro", environment_without_library(
        PYTHONPATH=ROOT / "python", PELRO_LIBRARY=os.environ["PELRO_LIBRARY"]), tmp_path)
    assert status == 0, output

    missing = tmp_path / "libmissing.so"
    status, output = python(USE_LIBRARY, environment_without_library(
        PYTHONPATH=ROOT / "python", PELRO_LIBRARY=missing), tmp_path)
    assert status != 0 and "LibraryNotFoundError" in output
    assert str(missing) in output and "PELRO_LIBRARY" in output

    # A copy of the package outside any checkout and installed tree finds nothing.
    shutil.copytree(ROOT / "python" / "pelro", tmp_path / "alone" / "pelro")
    status, output = python(USE_LIBRARY, environment_without_library(
        PYTHONPATH=tmp_path / "alone"), tmp_path)
    assert status != 0 and "the build tree" in output and "PELRO_LIBRARY" in output


def test_the_installed_package_finds_the_installed_library(scenes, tmp_path):
    prefix = tmp_path / "prefix"
    cmake = os.environ.get("PELRO_CMAKE", "cmake")
    subprocess.run([cmake, "--install", BUILD, "--prefix", prefix], check=True,
                   capture_output=True)
    packages = prefix / ("lib/python%d.%d/dist-packages" % sys.version_info[:2])
    code = USE_LIBRARY.replace("'column')", "'z', %r)" % str(scenes.recording))
    status, output = python(code, environment_without_library(PYTHONPATH=packages), tmp_path)
    assert status == 0, output
    library = os.path.realpath(output.strip().splitlines()[-1])
    assert os.path.dirname(library) == os.path.realpath(prefix / "lib")
