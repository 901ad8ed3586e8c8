"""The README's section "Many recordings", run as written: its commands, its Python example and
its cluster of a scheduler and workers on this machine's loopback."""

import os
import re
import signal
import socket
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT, SYNTH, TRANSFORM, run_tool


def section_blocks(kind):
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n## Many recordings\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```%s\n(.*?)```" % kind, section, re.S)


@pytest.fixture
def shell(tmp_path):
    environment = dict(os.environ)
    environment["PATH"] = os.pathsep.join(
        [str(SYNTH.parent), str(TRANSFORM.parent), os.path.dirname(sys.executable),
         environment.get("PATH", "")])
    environment["PYTHONPATH"] = str(ROOT / "python")

    def run(script, **options):
        return subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=tmp_path,
                              env=environment, capture_output=True, text=True, **options)

    run.environment = environment
    return run


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_the_readme_commands_run_as_written(tmp_path, shell):
    commands, cluster = section_blocks("sh")
    (example,) = section_blocks("python")

    ran = shell(commands)
    assert ran.returncode == 0, ran.stderr
    assert sorted(path.name for path in (tmp_path / "results").iterdir()) == [
        "frame.ply", "frame.png", "take1_0000.ply", "take1_0000.png", "take1_0001.ply",
        "take1_0001.png"]
    run_tool(tmp_path / "take1.raw", "--side-files", tmp_path / "scenes/sphere", "-o",
             tmp_path / "tool.png", "-q")
    assert (tmp_path / "tool_0001.png").read_bytes() == \
        (tmp_path / "results/take1_0001.png").read_bytes()
    assert re.search(r"take1.raw: 2 frames, 0 skipped as done", ran.stdout), ran.stdout
    assert re.search(r"^best: \S+", ran.stdout, re.M), ran.stdout
    assert "ShadowRegsDqKr" in (tmp_path / "DQ_params.txt").read_text()
    assert (tmp_path / "study.csv").read_text().startswith("setting,ShadowRegsDqKr,")
    assert (tmp_path / "study.png").read_bytes()[:4] == b"\x89PNG"

    (tmp_path / "example.py").write_text(example)
    ran = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, env=shell.environment,
                         capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    # The results of the first commands are there: nothing to do but say so.
    assert "take1.raw 0 frames, 2 skipped" in ran.stdout, ran.stdout
    assert re.search(r"ShadowRegsDqKr=\d rms [\d.]+ mm \(side files: [\d.]+ mm\)", ran.stdout)

    # The cluster on a port of its own; the scheduler and the workers end with the shell's group.
    cluster = cluster.replace("8786", str(free_port()))
    # Files, not pipes: the scheduler and the workers keep theirs open after the shell is done.
    with open(tmp_path / "cluster.out", "w+") as output, \
            open(tmp_path / "cluster.err", "w+") as errors:
        session = subprocess.Popen(["bash", "-euo", "pipefail", "-c", cluster], cwd=tmp_path,
                                   env=shell.environment, stdout=output, stderr=errors,
                                   start_new_session=True)
        try:
            status = session.wait(timeout=240)
        finally:
            try:
                os.killpg(session.pid, signal.SIGTERM)
            except ProcessLookupError:  # nothing of the group is left
                pass
        output.seek(0)
        errors.seek(0)
        printed, complaints = output.read(), errors.read()
    assert status == 0, complaints
    assert "take1.raw: 2 frames, 0 skipped" in printed, printed
    run_tool(tmp_path / "take1.raw", "--side-files", tmp_path / "scenes/sphere", "-o",
             tmp_path / "tool.raw", "-q")
    assert (tmp_path / "cluster-results/take1.raw").read_bytes() == \
        (tmp_path / "tool.raw").read_bytes()


def test_the_installed_pelro_batch_runs_on_its_own(tmp_path, shell):
    """pelro-batch from `cmake --install`, without PYTHONPATH, PELRO_LIBRARY or
    PELRO_WRITERS_LIBRARY: the package, the library and the writer library installed beside
    it."""
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ.get("PELRO_CMAKE", "cmake"), "--install", str(BUILD), "--prefix",
                    str(prefix)], check=True, capture_output=True)
    subprocess.run([SYNTH, "--scene", "plane", "-o", tmp_path / "plane", "-q"], check=True)
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("PYTHONPATH", "PELRO_LIBRARY", "PELRO_WRITERS_LIBRARY")}
    for frame_format in ("raw", "png"):
        ran = subprocess.run([prefix / "bin" / "pelro-batch", "process", "plane/frame.raw",
                              "--side-files", "plane", "-o", "results", "--workers", "1", "-q",
                              "--format", frame_format, "--cloud", "ply"],
                             cwd=tmp_path, env=environment, capture_output=True, text=True)
        assert ran.returncode == 0, ran.stderr
        run_tool(tmp_path / "plane/frame.raw", "--side-files", tmp_path / "plane", "-o",
                 tmp_path / ("tool." + frame_format), "--cloud", tmp_path / "tool.ply", "-q")
        for name in ("frame." + frame_format, "frame.ply"):
            assert (tmp_path / "results" / name).read_bytes() == \
                (tmp_path / name.replace("frame", "tool")).read_bytes()
