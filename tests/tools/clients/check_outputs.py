"""The tools' clouds, intrinsics and depth images opened by the programs their users work with:
Open3D, OpenCV and a YAML reader, from Debian's own Python. One case per run:

    check_outputs.py CASE --synth PELRO-SYNTH --transform PELRO-TRANSFORM --work DIR

The synthetic sphere scene: a sphere of radius 0.3 m centred 1.0 m in front of the camera, before
a wall at 1.8 m. Exits non-zero with a message when a check fails.
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib

import cv2
import numpy as np
import open3d as o3d
import yaml

SPHERE_CENTRE = np.array([0.0, 0.0, 1.0])
SPHERE_RADIUS = 0.3
WALL_Z = 1.8


class Tools:
    def __init__(self, arguments):
        self.synth = arguments.synth
        self.transform_program = arguments.transform
        self.work = arguments.work
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # The library looks up its logging set-up in the registry: an empty one of its own.
        self.env = dict(os.environ, PELRO_REGISTRY_STORE=self.file("registry"))

    def file(self, name):
        return os.path.join(self.work, name)

    def run(self, program, *arguments):
        run = subprocess.run([program, *arguments], env=self.env, cwd=self.work,
                             capture_output=True, text=True)
        if run.returncode != 0:
            fail(f"{os.path.basename(program)} {' '.join(arguments)} exited {run.returncode}: "
                 f"{run.stderr}")
        return run

    def scene(self, name="scene"):
        self.run(self.synth, "--scene", "sphere", "--out", self.file(name), "--quiet")
        return self.file(name)

    def transform(self, scene, target, *outputs):
        return self.run(self.transform_program, os.path.join(scene, "frame.raw"), "--side-files",
                        scene, "--target", target, "--quiet", *outputs)


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def read_ply(path):
    cloud = o3d.io.read_point_cloud(path)
    expect(cloud.has_points(), f"Open3D reads no points from {path}")
    return np.asarray(cloud.points)


def distances_to_the_scene(points):
    """Distance of each point to the sphere and to the wall, and which it belongs to."""
    to_sphere = np.abs(np.linalg.norm(points - SPHERE_CENTRE, axis=1) - SPHERE_RADIUS)
    to_wall = np.abs(points[:, 2] - WALL_Z)
    on_sphere = to_sphere < to_wall
    return to_sphere, to_wall, on_sphere


def expect_on_sphere_and_wall(points, what):
    """The filtered depth of the ideal pair lies within a few millimetres of the true surfaces."""
    to_sphere, to_wall, on_sphere = distances_to_the_scene(points)
    sphere, wall = to_sphere[on_sphere], to_wall[~on_sphere]
    print(f"{what}: {len(sphere)} points on the sphere, worst {sphere.max() * 1000:.1f} mm; "
          f"{len(wall)} on the wall, rms {np.sqrt(np.mean(wall ** 2)) * 1000:.1f} mm, "
          f"99 % within {np.percentile(wall, 99) * 1000:.1f} mm")
    # The sphere fills a disc of about 180 pixels' radius, the wall the rest of 640 x 480.
    expect(80000 < len(sphere) < 120000, f"{what}: {len(sphere)} points on the sphere")
    expect(150000 < len(wall), f"{what}: {len(wall)} points on the wall")
    expect(sphere.max() < 0.005, f"{what}: a sphere point {sphere.max() * 1000:.1f} mm off")
    # At 1.8 m one projector stripe spans 108 mm of depth; the DQ filter averages it down.
    expect(np.sqrt(np.mean(wall ** 2)) < 0.003, f"{what}: wall rms above 3 mm")
    expect(np.percentile(wall, 99) < 0.010, f"{what}: 1 % of the wall more than 10 mm off")
    expect(wall.max() < 0.025, f"{what}: a wall point {wall.max() * 1000:.1f} mm off")


def png_texts(path):
    """The tEXt chunks of a PNG file, read from its bytes."""
    with open(path, "rb") as file:
        data = file.read()
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG file")
    texts, offset = {}, 8
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"tEXt":
            keyword, text = body.split(b"\0", 1)
            texts[keyword.decode("latin-1")] = text.decode("latin-1")
        elif kind == b"zTXt":
            keyword, rest = body.split(b"\0", 1)
            texts[keyword.decode("latin-1")] = zlib.decompress(rest[1:]).decode("latin-1")
        offset += 12 + length
    return texts


def case_clouds_lie_on_the_scene(tools):
    """PLY clouds of the Z and range routes, read by Open3D, in metres on the true surfaces."""
    scene = tools.scene()
    clouds = {}
    for target in ("z-dq", "range-dq"):
        tools.transform(scene, target, "--cloud", tools.file(target + ".ply"))
        clouds[target] = read_ply(tools.file(target + ".ply"))
        expect_on_sphere_and_wall(clouds[target], target)
    # Range and Z images of the same frame place the same points, up to the words' rounding and
    # the filter, which weighs range and Z differences a little differently.
    expect(clouds["z-dq"].shape == clouds["range-dq"].shape, "range and Z clouds differ in size")
    apart = np.linalg.norm(clouds["z-dq"] - clouds["range-dq"], axis=1)
    expect(np.median(apart) < 0.0002 and apart.max() < 0.005,
           f"range and Z clouds differ: median {np.median(apart)} m, worst {apart.max()} m")


def case_pcd_is_organised(tools):
    """The PCD holds every pixel in row-major order, NaN where the depth image holds no value, and
    the PLY's points elsewhere."""
    scene = tools.scene()
    tools.transform(scene, "z-dq", "--cloud", tools.file("cloud.pcd"), "--out",
                    tools.file("depth.raw"))
    tools.transform(scene, "z-dq", "--cloud", tools.file("cloud.ply"))
    organised = o3d.io.read_point_cloud(tools.file("cloud.pcd"), remove_nan_points=False)
    points = np.asarray(organised.points)
    expect(points.shape == (640 * 480, 3), f"PCD of {points.shape} points, not 640 x 480")
    depth = np.fromfile(tools.file("depth.raw"), dtype="<u2")
    invalid = np.isnan(points).any(axis=1)
    expect(np.array_equal(invalid, (depth == 0) | (depth == 65535)),
           "NaN points are not exactly the pixels without depth")
    expect(np.isnan(points[invalid]).all(), "an invalid pixel has a coordinate that is no NaN")
    expect(np.array_equal(points[~invalid], read_ply(tools.file("cloud.ply"))),
           "the PCD's valid points are not the PLY's points in the same order")
    with open(tools.file("cloud.pcd"), "rb") as file:
        header = file.read(400).split(b"DATA binary\n")[0].decode()
    for line in ("WIDTH 640", "HEIGHT 480", "FIELDS x y z", "TYPE F F F"):
        expect(line in header.splitlines(), f"PCD header without '{line}': {header}")


def case_open3d_back_projects_the_png(tools):
    """OpenCV reads the depth PNG's words unchanged, its text states the unit, and Open3D's own
    back-projection with the exported intrinsics and depth_scale 10000 lands on the same sphere as
    the tool's cloud."""
    scene = tools.scene()
    tools.transform(scene, "z-dq", "--out", tools.file("depth.png"), "--cloud",
                    tools.file("cloud.ply"), "--intrinsics", tools.file("camera.json"))
    tools.transform(scene, "z-dq", "--out", tools.file("depth.raw"))
    depth = cv2.imread(tools.file("depth.png"), cv2.IMREAD_ANYDEPTH)
    expect(depth is not None and depth.dtype == np.uint16 and depth.shape == (480, 640),
           "OpenCV does not read the PNG as a 640 x 480 16-bit image")
    words = np.fromfile(tools.file("depth.raw"), dtype="<u2").reshape(480, 640)
    expect(np.array_equal(depth, words), "the PNG's words differ from the raw result")
    texts = png_texts(tools.file("depth.png"))
    expect(texts.get("depth_unit_mm") == "0.1" and texts.get("depth_scale") == "10000" and
           texts.get("depth_kind") == "z", f"PNG text chunks: {texts}")

    with open(tools.file("camera.json")) as file:
        exported = json.load(file)
    intrinsic = o3d.io.read_pinhole_camera_intrinsic(tools.file("camera.json"))
    expect(intrinsic.width == 640 and intrinsic.height == 480, "intrinsics of another size")
    fx, fy = intrinsic.get_focal_length()
    cx, cy = intrinsic.get_principal_point()
    # The ideal pair: focal length 570, principal point in the middle of the frame, which is
    # (319.5, 239.5) with pixel centres at integer coordinates.
    for value, expected in ((fx, 570), (fy, 570), (cx, 319.5), (cy, 239.5)):
        expect(abs(value - expected) < 1e-3, f"intrinsics {exported}")

    o3d_cloud = o3d.geometry.PointCloud.create_from_depth_image(
        o3d.geometry.Image(depth), intrinsic, depth_scale=10000.0, depth_trunc=100.0)
    theirs = np.asarray(o3d_cloud.points)
    expect_on_sphere_and_wall(theirs, "Open3D's back-projection")
    ours = read_ply(tools.file("cloud.ply"))
    # Open3D drops only the zeros, the tool also the saturated words (none in this scene).
    expect(theirs.shape == ours.shape, f"Open3D makes {theirs.shape} points, the tool {ours.shape}")
    expect(np.abs(theirs - ours).max() < 1e-5, "Open3D's points differ from the tool's")


# A calibration with camera distortion: radial and tangential terms strong enough to move the
# corner rays by several pixels.
DISTORTION = {6: 1.002, 7: 0.05, 8: -0.02, 9: 0.001, 10: -0.0015, 11: 0.004}


def independent_back_projection(coefficients, depth, unit_mm, range_words):
    """The back-projection of tools/README.md, step by step in float64."""
    c = coefficients.astype(np.float64)
    a, a1, b, cc = c[2], c[3], c[4], c[5]
    d0, d1, d2, d3, d4, d5 = c[6:12]
    q = c[12]
    height, width = depth.shape
    v, u = np.mgrid[0:height, 0:width].astype(np.float64)
    x = a * (5 * u + 2) + b
    y = a1 * v + cc
    r2 = x * x + y * y
    r2c = ((d1 * r2 + d0) + (d5 * r2) * (r2 * r2)) + (d2 * r2) * r2
    xc = (x * r2c + ((2 * d3) * x) * y) + d4 * ((2 * x) * x + r2)
    yc = (y * r2c + ((2 * d4) * x) * y) + d3 * ((2 * y) * y + r2)
    z = depth.astype(np.float64) * (unit_mm / 1000.0)
    if range_words:
        z = z / np.sqrt((xc * xc + yc * yc) + q)
    points = np.stack([xc * z, yc * z, z], axis=-1).astype(np.float32).reshape(-1, 3)
    valid = ((depth != 0) & (depth != 65535)).reshape(-1) & np.isfinite(points).all(axis=1)
    return points[valid]


def case_distortion_follows_the_full_model(tools):
    """With distortion terms in the calibration the cloud equals an independent back-projection of
    the full model, bit for bit, and the tool says that the intrinsics are only its pinhole part."""
    scene = tools.scene()
    for name in ("Rcoef.bin", "Zcoef.bin"):
        coefficients = np.fromfile(os.path.join(scene, name), dtype="<f4")
        for index, value in DISTORTION.items():
            coefficients[index] = value
        coefficients.tofile(os.path.join(scene, name))
    for target, unit in (("z", "0.1"), ("range-dq", "0.25")):
        run = tools.transform(scene, target, "--unit", unit, "--out", tools.file("depth.raw"),
                              "--cloud", tools.file("cloud.ply"), "--intrinsics",
                              tools.file("camera.yaml"))
        depth = np.fromfile(tools.file("depth.raw"), dtype="<u2").reshape(480, 640)
        coefficients = np.fromfile(
            os.path.join(scene, "Zcoef.bin" if target == "z" else "Rcoef.bin"), dtype="<f4")
        expected = independent_back_projection(coefficients, depth, float(unit), target != "z")
        ours = read_ply(tools.file("cloud.ply")).astype(np.float32)
        expect(ours.shape == expected.shape, f"{target}: {ours.shape} points, not {expected.shape}")
        expect(np.array_equal(ours, expected),
               f"{target}: the cloud differs from the independent back-projection by up to "
               f"{np.abs(ours - expected).max()} m")
        expect("pinhole camera only approximates" in run.stderr,
               f"{target}: no note on the distortion: {run.stderr}")
        with open(tools.file("camera.yaml")) as file:
            camera_info = yaml.safe_load(file)
        k = camera_info["camera_matrix"]["data"]
        expect(camera_info["image_width"] == 640 and camera_info["image_height"] == 480 and
               camera_info["distortion_model"] == "plumb_bob" and len(k) == 9,
               f"camera_info: {camera_info}")
        # The pinhole part: d0 scales the focal lengths, the principal point stays.
        expect(abs(k[0] - 570 / 1.002) < 1e-2 and abs(k[2] - 319.5) < 1e-3, f"K = {k}")
    print("distorted calibration: clouds equal the independent back-projection")


CASES = {
    "clouds-lie-on-the-scene": case_clouds_lie_on_the_scene,
    "pcd-is-organised": case_pcd_is_organised,
    "open3d-back-projects-the-png": case_open3d_back_projects_the_png,
    "distortion-follows-the-full-model": case_distortion_follows_the_full_model,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--synth", required=True)
    parser.add_argument("--transform", required=True)
    parser.add_argument("--work", required=True)
    arguments = parser.parse_args()
    CASES[arguments.case](Tools(arguments))


if __name__ == "__main__":
    main()
