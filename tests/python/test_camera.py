"""A Transformer's camera: its clouds against the tool's PLY and PCD, its intrinsics against the
tool's camera files, and both as Open3D and a YAML reader take them."""

import re

import numpy as np
import open3d as o3d
import pytest
import yaml

import pelro
from conftest import FOCAL, HEIGHT, WIDTH, run_tool
from test_cloud import DISTORTION, distorted_side_files, read_ply


def read_pcd(path):
    """The header fields and the (height, width, 3) float32 points of a binary PCD of x y z."""
    data = path.read_bytes()
    end = data.index(b"DATA binary\n") + len(b"DATA binary\n")
    header = dict(line.split(" ", 1) for line in data[:end].decode("ascii").splitlines()
                  if line and not line.startswith("#"))
    width, height = int(header["WIDTH"]), int(header["HEIGHT"])
    assert header["FIELDS"] == "x y z" and header["TYPE"] == "F F F"
    return np.frombuffer(data[end:], dtype="<f4").reshape(height, width, 3)


def side_files_for(scenes, tmp_path, distortion):
    if not distortion:
        return scenes.recording
    folder = tmp_path / "distorted"
    folder.mkdir()
    return distorted_side_files(scenes, folder, distortion)


@pytest.mark.parametrize(
    "target, unit_mm, distortion",
    [("z-dq", 0.1, None), ("range", 0.25, None), ("z", 0.1, DISTORTION),
     ("range-dq", 0.1, DISTORTION)],
)
def test_clouds_are_the_tools_ply_and_pcd_bit_for_bit(scenes, tmp_path, target, unit_mm,
                                                     distortion):
    side_files = side_files_for(scenes, tmp_path, distortion)
    frames = scenes.recording / "frames.raw"
    common = [frames, "--size", "%dx%d" % (WIDTH, HEIGHT), "--target", target, "--side-files",
              side_files, "--unit", unit_mm]
    run_tool(*common, "--out", tmp_path / "depth.raw", "--cloud", tmp_path / "cloud.ply")
    run_tool(*common, "--cloud", tmp_path / "cloud.pcd")
    transformer = pelro.Transformer(WIDTH, HEIGHT, target=target, side_files=side_files)
    depths = pelro.read_frames(tmp_path / "depth.raw", WIDTH, HEIGHT)
    plys, pcds = sorted(tmp_path.glob("cloud_*.ply")), sorted(tmp_path.glob("cloud_*.pcd"))
    assert len(plys) == len(pcds) == len(depths) == 3
    for depth, ply, pcd in zip(depths, plys, pcds):
        points = transformer.point_cloud(depth, unit_mm=unit_mm)
        organized = transformer.point_cloud(depth, organized=True, unit_mm=unit_mm)
        assert points.dtype == organized.dtype == np.float32
        assert organized.shape == (HEIGHT, WIDTH, 3) and len(points) > 0.5 * depth.size
        assert points.tobytes() == read_ply(ply).tobytes()
        assert organized.tobytes() == read_pcd(pcd).tobytes()  # NaN where the PCD has NaN
        # The module-level function gives the same points from the side files.
        assert np.array_equal(pelro.point_cloud(depth, side_files, target, unit_mm), points)
        # PCL's reader as Open3D has it: the organised points with their NaN.
        read = o3d.io.read_point_cloud(str(pcd), remove_nan_points=False)
        assert np.array_equal(np.asarray(read.points, np.float32), organized.reshape(-1, 3),
                              equal_nan=True)


def test_a_cloud_of_pixels_without_depth(scenes):
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="z", side_files=scenes.recording)
    depth = np.full((HEIGHT, WIDTH), 10000, np.uint16)
    depth[0, :3] = [0, 65535, 5000]
    organized = transformer.point_cloud(depth, organized=True)
    assert np.isnan(organized[0, :2]).all() and not np.isnan(organized[0, 2:]).any()
    assert organized[0, 2, 2] == np.float32(0.5) and np.all(organized[1:, :, 2] == 1)
    points = transformer.point_cloud(depth)
    assert np.array_equal(points, organized.reshape(-1, 3)[[2] + list(range(3, depth.size))])
    assert transformer.point_cloud(np.zeros_like(depth)).shape == (0, 3)


@pytest.mark.parametrize("target, distortion", [("z-dq", None), ("z", DISTORTION),
                                                ("range", None)])
def test_intrinsics_are_the_tools_camera_files(scenes, tmp_path, target, distortion):
    side_files = side_files_for(scenes, tmp_path, distortion)
    transformer = pelro.Transformer(WIDTH, HEIGHT, target=target, side_files=side_files)
    intrinsics = transformer.intrinsics()
    assert (intrinsics.width, intrinsics.height) == (WIDTH, HEIGHT)
    assert intrinsics.distorted == bool(distortion)
    # The synthetic rig's pinhole: the principal point at the centre, counted from pixel centres.
    assert np.allclose([intrinsics.fx, intrinsics.fy, intrinsics.cx, intrinsics.cy],
                       [FOCAL, FOCAL, WIDTH / 2 - 0.5, HEIGHT / 2 - 0.5], rtol=1e-6)
    for extension, text in (("json", intrinsics.to_json()), ("yaml", intrinsics.to_ros_yaml())):
        path = tmp_path / ("camera." + extension)
        run_tool(scenes.recording / "frames.raw", "--size", "%dx%d" % (WIDTH, HEIGHT), "--target",
                 target, "--side-files", side_files, "--intrinsics", path)
        assert text == path.read_text()
    assert ("distortion terms" in intrinsics.to_ros_yaml()) == bool(distortion)

    # Open3D reads the JSON; the YAML reads as a camera_info.
    read = o3d.io.read_pinhole_camera_intrinsic(str(tmp_path / "camera.json"))
    assert (read.width, read.height) == (WIDTH, HEIGHT)
    assert np.array_equal(read.intrinsic_matrix, intrinsics.matrix())
    info = yaml.safe_load(intrinsics.to_ros_yaml())
    assert (info["image_width"], info["image_height"]) == (WIDTH, HEIGHT)
    assert np.array_equal(np.reshape(info["camera_matrix"]["data"], (3, 3)), intrinsics.matrix())
    converted = intrinsics.to_open3d()
    assert isinstance(converted, o3d.camera.PinholeCameraIntrinsic)
    assert np.array_equal(converted.intrinsic_matrix, intrinsics.matrix())


@pytest.mark.parametrize("target, unit_mm", [("z-dq", 0.1), ("z", 0.25)])
def test_open3d_back_projects_onto_the_same_points_with_the_intrinsics(scenes, target, unit_mm):
    transformer = pelro.Transformer(WIDTH, HEIGHT, target=target, side_files=scenes.recording)
    depth = transformer.transform(pelro.read_frames(scenes.recording / "frames.raw",
                                                    WIDTH, HEIGHT)[0])
    organized = transformer.point_cloud(depth, organized=True, unit_mm=unit_mm)
    cloud = o3d.geometry.PointCloud.create_from_depth_image(
        o3d.geometry.Image(depth), transformer.intrinsics().to_open3d(),
        depth_scale=1000.0 / unit_mm, depth_trunc=1e9, project_valid_depth_only=False)
    theirs = np.asarray(cloud.points).reshape(HEIGHT, WIDTH, 3)
    assert np.count_nonzero(~np.isnan(organized[..., 2])) > 0.5 * depth.size
    # Open3D computes in single precision.
    assert np.allclose(organized, theirs, rtol=1e-6, atol=1e-6, equal_nan=True)


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda t: t.intrinsics(), ValueError, ["column (4)"]),
        (lambda t: t.point_cloud(np.zeros((HEIGHT, WIDTH), np.uint16)), ValueError,
         ["column (4)"]),
    ],
)
def test_the_column_target_has_no_camera(scenes, call, error, words):
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="column", side_files=scenes.recording)
    with pytest.raises(error) as refusal:
        call(transformer)
    for word in words:
        assert word in str(refusal.value)


@pytest.mark.parametrize(
    "depth, error, words",
    [
        (np.zeros((WIDTH, HEIGHT), np.uint16), ValueError, ["(120, 160)", "(160, 120)"]),
        (np.zeros((HEIGHT, WIDTH), np.float32), TypeError, ["uint16", "float32"]),
        (np.zeros(WIDTH * HEIGHT, np.uint16), ValueError, ["(120, 160)"]),
    ],
)
def test_a_depth_of_another_shape_or_type_is_refused(scenes, depth, error, words):
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="z", side_files=scenes.recording)
    with pytest.raises(error) as refusal:
        transformer.point_cloud(depth)
    for word in words:
        assert word in str(refusal.value)


def test_a_camera_without_a_pinhole_part_is_refused(scenes, tmp_path):
    coefficients = np.fromfile(scenes.recording / "Zcoef.bin", dtype="<f4")
    coefficients[2] = 0  # the horizontal scale "a"
    coefficients.astype("<f4").tofile(tmp_path / "Zcoef.bin")
    transformer = pelro.Transformer(WIDTH, HEIGHT, target="z", side_files=tmp_path)
    with pytest.raises(ValueError, match=re.escape("(a, a1) or d0 of 0")):
        transformer.intrinsics()
