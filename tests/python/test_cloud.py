"""point_cloud against Open3D's own back-projection, the device's rays, and Open3D as a reader."""

import os
import re
import shutil
import subprocess

import numpy as np
import open3d as o3d
import pytest

import pelro
from pelro._cloud import CAMERA_TERMS, COEFFICIENT_COUNT
from conftest import FOCAL, HEIGHT, ROOT, SYNTH, WIDTH, run_tool

DISTORTION = [0.05, -0.02, 0.004, -0.006, 0.01]  # d1..d5, bending the rays by centimetres


def depth_of(side_files, target, frame_file="frames.raw"):
    frames = pelro.read_frames(side_files / frame_file, WIDTH, HEIGHT)
    transformer = pelro.Transformer(WIDTH, HEIGHT, target=target, side_files=side_files)
    return transformer.transform(frames[0])


def distorted_side_files(scenes, folder, distortion):
    """The recording's side files with the distortion terms d1..d5 set in both calibrations."""
    for name in ("Rcoef.bin", "Zcoef.bin", "DQ_params.txt"):
        shutil.copy(scenes.recording / name, folder / name)
    for name in ("Rcoef.bin", "Zcoef.bin"):
        coefficients = np.fromfile(folder / name, dtype="<f4")
        coefficients[[CAMERA_TERMS["d%d" % k] for k in range(1, 6)]] = distortion
        coefficients.astype("<f4").tofile(folder / name)
    return folder


def read_ply(path):
    """The points of a binary little-endian PLY file of float x, y, z vertices."""
    data = path.read_bytes()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii")
    assert "format binary_little_endian 1.0\n" in header
    assert "property float x\nproperty float y\nproperty float z\nend_header" in header
    count = int(re.search(r"element vertex (\d+)\n", header).group(1))
    return np.frombuffer(data[end:], dtype="<f4").reshape(count, 3)


@pytest.mark.parametrize(
    "target, unit_mm, distortion",
    [("z-dq", 0.1, None), ("z", 0.1, None), ("range", 0.1, None), ("range-dq", 0.25, None),
     ("z", 0.1, DISTORTION), ("range-dq", 0.1, DISTORTION)],
)
def test_point_cloud_equals_the_tools_cloud(scenes, tmp_path, target, unit_mm, distortion):
    side_files = scenes.recording
    if distortion:
        side_files = distorted_side_files(scenes, tmp_path, distortion)
    run_tool(scenes.recording / "frames.raw", "--size", "%dx%d" % (WIDTH, HEIGHT), "--target",
             target, "--side-files", side_files, "--unit", unit_mm, "--out", tmp_path / "depth.raw",
             "--cloud", tmp_path / "cloud.ply")
    depths = pelro.read_frames(tmp_path / "depth.raw", WIDTH, HEIGHT)
    clouds = sorted(tmp_path.glob("cloud_*.ply"))
    assert len(clouds) == len(depths)  # one cloud per frame of the recording
    for depth, cloud in zip(depths, clouds):
        expected = read_ply(cloud)
        points = pelro.point_cloud(depth, side_files, target, unit_mm=unit_mm)
        assert points.shape == expected.shape and len(points) > 0.5 * depth.size
        assert points.tobytes() == expected.tobytes(), "%d of %d points differ" % (
            np.count_nonzero((points != expected).any(axis=1)), len(points))


def open3d_points(depth, unit_mm):
    """Open3D's back-projection of a Z image with the pinhole camera of the synthetic rig, whose
    principal point lies at (width/2, height/2) measured from pixel edges: Open3D counts from pixel
    centres, half a pixel less."""
    intrinsic = o3d.camera.PinholeCameraIntrinsic(WIDTH, HEIGHT, FOCAL, FOCAL,
                                                  WIDTH / 2 - 0.5, HEIGHT / 2 - 0.5)
    cloud = o3d.geometry.PointCloud.create_from_depth_image(
        o3d.geometry.Image(np.ascontiguousarray(depth)), intrinsic,
        depth_scale=1000.0 / unit_mm, depth_trunc=1e9)
    return np.asarray(cloud.points)


@pytest.mark.parametrize("target, unit_mm", [("z-dq", 0.1), ("z", 0.1), ("z", 0.25)])
def test_z_clouds_are_open3ds_back_projection(scenes, target, unit_mm):
    depth = depth_of(scenes.recording, target)
    points = pelro.point_cloud(depth, side_files=scenes.recording, target=target, unit_mm=unit_mm)
    assert points.dtype == np.float32 and points.shape == (np.count_nonzero(depth), 3)
    expected = open3d_points(depth, unit_mm)
    assert points.shape == expected.shape
    # Row-major valid pixels in both; Open3D computes in single precision.
    assert np.allclose(points, expected, rtol=1e-6, atol=1e-6)


@pytest.mark.parametrize("distortion", [[0, 0, 0, 0, 0], DISTORTION])
def test_range_and_z_clouds_meet_on_the_devices_rays(scenes, tmp_path, distortion):
    """The range kernel multiplies Z by the norm of the (bent) ray of each pixel's fifth. Raw
    frames whose pixels all report the middle fifth (jump code 2, the pixel's centre) give range
    and Z images from which point_cloud must place each point at the same spot: only the device's
    ray at the pixel's centre divides the kernel's range back to its Z."""
    distorted_side_files(scenes, tmp_path, distortion)
    raw = np.array(pelro.read_frames(scenes.recording / "frames.raw", WIDTH, HEIGHT)[0])
    lit = (raw >> 10) != 7
    centred = np.where(lit, (raw & 0x3FF) | (2 << 10), raw).astype(np.uint16)
    centred.astype("<u2").tofile(tmp_path / "frames.raw")

    z_depth = depth_of(tmp_path, "z")
    range_depth = depth_of(tmp_path, "range")
    assert np.array_equal(z_depth != 0, range_depth != 0) and np.count_nonzero(z_depth) > 10000
    z_points = pelro.point_cloud(z_depth, tmp_path, "z")
    range_points = pelro.point_cloud(range_depth, tmp_path, "range")
    # Metres: the rounding of a word of 0.1 mm, and of the range kernel's single precision.
    assert np.abs(range_points - z_points).max() < 1.5e-4
    # Distortion bends the rays visibly: the pinhole rays are then far off at the corners.
    pinhole_error = np.abs(z_points - open3d_points(z_depth, 0.1)).max()
    assert pinhole_error > 0.01 if any(distortion) else pinhole_error < 1e-5


def test_camera_terms_are_those_of_the_coefficient_layout():
    header = (ROOT / "pipeline" / "side_file_formats.h").read_text()
    layout = header[header.index("#define COEFFICIENT_LAYOUT(X)"):]
    layout = layout[:layout.index("// clang-format on")]
    rows = {name: int(index) for index, name in re.findall(r'X\((\d+),\s*"(\w*)"', layout)}
    assert len(rows) == COEFFICIENT_COUNT
    for name, index in CAMERA_TERMS.items():
        assert rows[name] == index, name


def test_pixels_without_depth_give_no_point(scenes):
    depth = np.full((HEIGHT, WIDTH), 10000, np.uint16)
    depth[0, :3] = [0, 65535, 5000]
    points = pelro.point_cloud(depth, side_files=scenes.recording, target="z")
    assert points.shape == (HEIGHT * WIDTH - 2, 3)
    assert points[0, 2] == np.float32(0.5) and np.all(points[1:, 2] == np.float32(1.0))
    assert np.all(np.isfinite(points))


@pytest.mark.parametrize(
    "arguments, error, words",
    [
        (dict(target="column"), ValueError, ["range or Z target", "column (4)"]),
        (dict(target=3), ValueError, ["code 3"]),
        (dict(unit_mm=0), ValueError, ["unit_mm"]),
        (dict(depth=np.zeros((HEIGHT, WIDTH), np.float32)), TypeError, ["uint16", "float32"]),
        (dict(depth=np.zeros(WIDTH, np.uint16)), ValueError, ["(height, width)"]),
        (dict(side_files="no-such-folder"), FileNotFoundError, ["Zcoef.bin"]),
    ],
)
def test_wrong_arguments_are_refused(scenes, arguments, error, words):
    call = dict(depth=np.zeros((HEIGHT, WIDTH), np.uint16), side_files=scenes.recording)
    call.update(arguments)
    with pytest.raises(error) as refusal:
        pelro.point_cloud(**call)
    for word in words:
        assert word in str(refusal.value)


def test_a_short_calibration_lacks_only_its_missing_floats(scenes, tmp_path):
    """The library takes the floats a short file lacks as 0: a file that ends after the camera
    terms (and half a float) gives the cloud of the whole file."""
    depth = depth_of(scenes.recording, "range")
    whole = pelro.point_cloud(depth, side_files=scenes.recording, target="range")
    length = 4 * (max(CAMERA_TERMS.values()) + 1) + 2
    (tmp_path / "Rcoef.bin").write_bytes((scenes.recording / "Rcoef.bin").read_bytes()[:length])
    assert np.array_equal(pelro.point_cloud(depth, side_files=tmp_path, target="range"), whole)
    (tmp_path / "Rcoef.bin").write_bytes(bytes(0))
    assert len(pelro.point_cloud(depth, side_files=tmp_path, target="range")) == 0


def test_open3d_takes_the_points(scenes, tmp_path):
    points = pelro.point_cloud(depth_of(scenes.recording, "z-dq"), scenes.recording, "z-dq")
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(points))
    assert len(cloud.points) == len(points)
    path = str(tmp_path / "cloud.ply")
    assert o3d.io.write_point_cloud(path, cloud)
    assert np.array_equal(np.asarray(o3d.io.read_point_cloud(path).points, np.float32), points)
    # The sphere (1 m) before the wall (1.8 m).
    assert np.isclose(points[:, 2].min(), 0.7, atol=0.02)
    assert np.isclose(points[:, 2].max(), 1.8, atol=0.02)


def test_the_readme_example_runs_as_written(scenes, tmp_path):
    readme = (ROOT / "README.md").read_text()
    example = re.search(r"## The Python module\n.*?```python\n(.*?)```", readme, re.S).group(1)
    assert len(example.strip().splitlines()) <= 12
    # The example reads the sample scene that pelro-synth writes into "scene/".
    subprocess.run([SYNTH, "--scene", "sphere", "--out", tmp_path / "scene"],
                   check=True, capture_output=True)
    environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    environment["PYTHONPATH"] = str(ROOT / "python")
    result = subprocess.run(["/usr/bin/python3", "-c", example], cwd=tmp_path, env=environment,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "points" in result.stdout
