"""Fixtures of the Python package's suite: the built library and tools, and synthetic scenes.

The scenes are rendered once per pytest run, before the tests fork: three scenes of the same ideal
rig in one raw recording (their calibration files are one and the same), and the sphere again,
decoded, with the calibration of plain column words.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PELRO_BUILD_DIR", ROOT / "build" / "linux"))
SYNTH = Path(os.environ.get("PELRO_SYNTH", BUILD / "tools" / "pelro-synth"))
TRANSFORM = Path(
    os.environ.get("PELRO_TRANSFORM", BUILD / "tools" / "transform" / "pelro-transform"))
os.environ.setdefault("PELRO_LIBRARY", str(BUILD / "api" / "libpelro.so.1"))
os.environ.setdefault("PELRO_WRITERS_LIBRARY",
                      str(BUILD / "tools" / "writers" / "libpelro_writers.so.1"))
sys.path.insert(0, str(ROOT / "python"))

# A quarter of the default camera, with the same field of view.
WIDTH, HEIGHT, FOCAL = 160, 120, 142.5
RECORDED_SCENES = ("sphere", "steps", "tilted")

_scenes_root = None


def pytest_configure(config):
    global _scenes_root
    _scenes_root = Path(tempfile.mkdtemp(prefix="pelro-python-"))
    # The library finds its logging configuration through the registry store: none here.
    os.environ["PELRO_REGISTRY_STORE"] = str(_scenes_root / "registry")
    frames = []
    for scene in RECORDED_SCENES:
        synth(scene, _scenes_root / scene)
        frames.append((_scenes_root / scene / "frame.raw").read_bytes())
    recording = _scenes_root / "recording"
    shutil.copytree(_scenes_root / RECORDED_SCENES[0], recording)
    (recording / "frames.raw").write_bytes(b"".join(frames))

    decoded = _scenes_root / "decoded"
    synth("sphere", decoded, "--plain-columns")
    raw = np.fromfile(decoded / "frame.raw", dtype="<u2")
    decode_raw_words(raw).astype("<u2").tofile(decoded / "frames.raw")


def pytest_unconfigure(config):
    if _scenes_root is not None:
        shutil.rmtree(_scenes_root, ignore_errors=True)


def synth(scene, folder, *options):
    subprocess.run(
        [SYNTH, "--scene", scene, "--width", str(WIDTH), "--height", str(HEIGHT),
         "--focal", str(FOCAL), "--out", folder, *options],
        check=True, capture_output=True)


def decode_raw_words(raw):
    """Decoded frame words (column in bits 0..9, jump code in 10..12) of raw camera words: the
    9-bit reflected Gray code of bits 0..8, most significant bit at bit 0."""
    column = np.zeros_like(raw)
    bit = np.zeros_like(raw)
    for position in range(9):
        bit ^= (raw >> position) & 1
        column = (column << 1) | bit
    jump = (raw >> 10) & 7
    return column | (jump << 10)


class Scenes:
    """Side-file folders with a recording "frames.raw": `recording` (raw words of the sphere,
    steps and tilted scenes) and `decoded` (the sphere as decoded words, plain-column
    calibration)."""

    def __init__(self, root):
        self.root = root
        self.recording = root / "recording"
        self.decoded = root / "decoded"

    def folder(self, scene):
        return self.root / scene


@pytest.fixture
def scenes():
    return Scenes(_scenes_root)


def run_tool(*arguments):
    """pelro-transform with these arguments; its standard output. Fails the test on a refusal."""
    result = subprocess.run([TRANSFORM, *map(str, arguments)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def tool_labels(summary):
    """The (source, target) labels of pelro-transform's summary line: ("raw (4)", "z-dq (6)")."""
    match = re.search(r"frames? of \d+ x \d+, (.+) -> ([^,\n]+)", summary)
    assert match, summary
    return match.group(1), match.group(2)
