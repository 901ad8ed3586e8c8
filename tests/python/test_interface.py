"""The module's interface: names and codes, refusals, result codes, recordings, library lookup."""

import ctypes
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


def header_enum(name, header="PELROFormatTransformer.h"):
    """{constant: code} of an enum of a public header."""
    text = (ROOT / "include" / header).read_text()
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
    results = header_enum("PelroResult")
    results.update(header_enum("PelroPipelineResult", "pelro.h"))
    assert {code: name for name, code in results.items()} == pelro.RESULT_NAMES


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
    for name in ("Rcoef.bin", "DQ_params.txt"):
        shutil.copy(scenes.recording / name, tmp_path / name)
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
        shutil.copy(scenes.recording / "DQ_params.txt", folder / "DQ_params.txt")
        if target in (2, 3, 7, 8):
            # Codes that make no image are refused before any file is read.
            with pytest.raises(pelro.Error, match="produces no frame") as failure:
                pelro.Transformer(8, 8, target=target, side_files=folder)
            assert failure.value.code == 3
        elif needed in (None, present):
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
        # The pipeline refuses a target that no source makes when it is opened.
        with pytest.raises(pelro.Error) as failure:
            pelro.Transformer(WIDTH, HEIGHT, target=no_image, side_files=scenes.recording)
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


@pytest.fixture(scope="module")
def full_size_recordings(tmp_path_factory):
    """The sphere at 640 x 480, as raw camera words and as decoded words."""
    from conftest import SYNTH, decode_raw_words

    from conftest import run_tool

    folder = tmp_path_factory.mktemp("full-size")
    subprocess.run([SYNTH, "--scene", "sphere", "--out", folder], check=True, capture_output=True)
    raw = np.fromfile(folder / "frame.raw", dtype="<u2")
    decode_raw_words(raw).astype("<u2").tofile(folder / "decoded.raw")
    for target in ("z-dq", "column"):
        run_tool(folder / "frame.raw", "--side-files", folder, "--target", target, "--out",
                 folder / (target + ".raw"), "--quiet")
    return folder


@pytest.mark.parametrize(
    "recording, size, source, warns",
    [
        ("frame.raw", (640, 480), "raw", False),
        ("frame.raw", (320, 240), "raw", True),
        ("frame.raw", (1280, 240), "raw", True),
        ("decoded.raw", (640, 480), "decoded", False),
        ("decoded.raw", (320, 240), "decoded", True),
        ("frame.raw", (320, 240), "range", False),  # range words cannot tell
        # Results read as raw words look like frames of no size: nothing to say.
        ("z-dq.raw", (640, 480), "raw", False),
        ("column.raw", (640, 480), "raw", False),
    ],
)
def test_read_frames_warns_when_the_frames_do_not_look_like_frames_of_the_size(
        full_size_recordings, recording, size, source, warns):
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frames = pelro.read_frames(full_size_recordings / recording, *size, source=source)
    assert frames.shape[1:] == size[::-1]
    messages = [str(warning.message) for warning in caught
                if issubclass(warning.category, UserWarning)]
    if not warns:
        assert messages == []
        return
    assert len(messages) == 1, messages
    assert "does not look like" in messages[0] and "%d x %d" % size in messages[0]
    assert "640x480" in messages[0]  # the size the file was recorded at


def test_the_librarys_frame_size_check_fills_what_it_is_given(full_size_recordings):
    """pelro_frame_size_check as include/pelro.h documents it: the verdict, the sizes that fit
    up to the capacity, their count in all, nothing written for a size that looks right."""
    from pelro import _library

    library = _library.load()
    words = np.fromfile(full_size_recordings / "frame.raw", dtype="<u2")

    def check(width, height, capacity, fitting=True, words=words):
        room = max(capacity, 1)
        sizes = (_library.FrameSize * room)(*[_library.FrameSize(-1, -1)] * room)
        count = ctypes.c_size_t(99)
        verdict = library.pelro_frame_size_check(
            None if words is None else words.ctypes.data, 0 if words is None else words.size,
            width, height, 4, sizes if fitting else None, capacity, ctypes.byref(count))
        return verdict, count.value, [(size.width, size.height) for size in sizes]

    verdict, count, sizes = check(320, 240, 4)
    assert verdict == 1 and count >= 1 and sizes[0] == (640, 480)
    assert check(320, 240, 0) == (1, count, [(-1, -1)])  # counted, nothing written
    assert check(320, 240, 1)[2] == [(640, 480)]
    assert check(640, 480, 4) == (0, 0, [(-1, -1)] * 4)
    assert check(320, 240, 2, fitting=False)[:2] == (3, 0)  # a capacity without room
    assert check(640, 480, 0, words=None)[:2] == (3, 0)
    assert check(0, 480, 0)[:2] == (3, 0)


def test_read_frames_without_a_library_maps_the_frames_unchecked(full_size_recordings, tmp_path):
    code = ("import pelro; print(pelro.read_frames(%r, 320, 240).shape)"
            % str(full_size_recordings / "frame.raw"))
    status, output = python(code, environment_without_library(
        PYTHONPATH=ROOT / "python", PELRO_LIBRARY=tmp_path / "none.so"), tmp_path)
    assert status == 0 and output.strip() == "(4, 240, 320)", output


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
    alone = environment_without_library(PYTHONPATH=tmp_path / "alone")
    alone.pop("LD_LIBRARY_PATH", None)
    status, output = python(USE_LIBRARY, alone, tmp_path)
    assert status != 0 and "the build tree" in output and "PELRO_LIBRARY" in output
    assert "the loader's path" in output

    # ... unless the dynamic loader finds the library by its name.
    library = os.path.realpath(os.environ["PELRO_LIBRARY"])
    alone["LD_LIBRARY_PATH"] = os.path.dirname(library)
    status, output = python(USE_LIBRARY, alone, tmp_path)
    assert status == 0, output
    assert os.path.realpath(output.strip().splitlines()[-1]) == library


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


def test_the_structures_are_those_of_the_header(tmp_path):
    """ctypes' pelro_options and pelro_frame_report against the C compiler's layout of pelro.h."""
    from pelro._library import Options, Report

    fields = [("pelro_options", Options), ("pelro_frame_report", Report)]
    lines = []
    for name, structure in fields:
        lines.append('printf("%%zu\\n", sizeof(%s));' % name)
        for field, _ in structure._fields_:
            lines.append('printf("%%zu\\n", offsetof(%s, %s));' % (name, field))
    program = tmp_path / "layout.c"
    program.write_text("#include <stddef.h>\n#include <stdio.h>\n#include \"pelro.h\"\n"
                       "int main(void) {\n%s\nreturn 0;\n}\n" % "\n".join(lines))
    subprocess.run(["cc", "-std=c99", "-I", ROOT / "include", "-o", tmp_path / "layout", program],
                   check=True, capture_output=True)
    printed = subprocess.run([tmp_path / "layout"], check=True, capture_output=True,
                             text=True).stdout.split()
    expected = []
    for _, structure in fields:
        expected.append(ctypes.sizeof(structure))
        expected.extend(getattr(structure, field).offset for field, _ in structure._fields_)
    assert [int(value) for value in printed] == expected
