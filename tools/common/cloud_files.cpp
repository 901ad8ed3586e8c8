#include "tools/common/cloud_files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pelro::point_cloud {

namespace {

void append_float(image_io::Bytes& bytes, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(bits >> shift));
    }
}

void append_point(image_io::Bytes& bytes, const Point& point) {
    append_float(bytes, point.x);
    append_float(bytes, point.y);
    append_float(bytes, point.z);
}

// Enough digits that the value reads back as the same double.
std::string exact(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

image_io::Bytes text_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

image_io::Bytes joined(const std::string& header, const image_io::Bytes& body) {
    image_io::Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

constexpr const char* kFrameRemark = "metres, camera optical frame: x right, y down, z forward";

}  // namespace

image_io::Bytes ply_bytes(const std::vector<Point>& points) {
    image_io::Bytes body;
    size_t count = 0;
    for (const Point& point : points) {
        if (is_valid(point)) {
            append_point(body, point);
            ++count;
        }
    }
    const std::string header = std::string("ply\nformat binary_little_endian 1.0\ncomment ") +
                               kFrameRemark + "\nelement vertex " + std::to_string(count) +
                               "\nproperty float x\nproperty float y\nproperty float z\n"
                               "end_header\n";
    return joined(header, body);
}

image_io::Bytes pcd_bytes(image_io::FrameSize size, const std::vector<Point>& points) {
    if (points.size() != size.pixels()) {
        throw image_io::ImageIoError(
            "cannot write a PCD cloud of " + std::to_string(points.size()) + " points for " +
            std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels");
    }
    image_io::Bytes body;
    body.reserve(12 * points.size());
    for (const Point& point : points) {
        append_point(body, point);
    }
    const std::string header = std::string("# .PCD v0.7 - ") + kFrameRemark +
                               "\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n"
                               "WIDTH " +
                               std::to_string(size.width) + "\nHEIGHT " +
                               std::to_string(size.height) + "\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " +
                               std::to_string(points.size()) + "\nDATA binary\n";
    return joined(header, body);
}

image_io::Bytes open3d_intrinsics_bytes(image_io::FrameSize size,
                                        const PinholeIntrinsics& pinhole) {
    const std::string text = "{\n    \"width\": " + std::to_string(size.width) +
                             ",\n    \"height\": " + std::to_string(size.height) +
                             ",\n    \"intrinsic_matrix\": [" + exact(pinhole.fx) + ", 0, 0, 0, " +
                             exact(pinhole.fy) + ", 0, " + exact(pinhole.cx) + ", " +
                             exact(pinhole.cy) + ", 1]\n}\n";
    return text_bytes(text);
}

image_io::Bytes camera_info_yaml_bytes(image_io::FrameSize size, const PinholeIntrinsics& pinhole,
                                       const std::string& remark) {
    const std::string fx = exact(pinhole.fx), fy = exact(pinhole.fy);
    const std::string cx = exact(pinhole.cx), cy = exact(pinhole.cy);
    std::string text = "# Pinhole camera, pixel centres at integer pixel coordinates.\n";
    if (!remark.empty()) {
        text += "# " + remark + "\n";
    }
    text += "image_width: " + std::to_string(size.width) +
            "\nimage_height: " + std::to_string(size.height) +
            "\ncamera_name: pelro\ncamera_matrix:\n  rows: 3\n  cols: 3\n  data: [" + fx + ", 0, " +
            cx + ", 0, " + fy + ", " + cy +
            ", 0, 0, 1]\ndistortion_model: plumb_bob\ndistortion_coefficients:\n  rows: 1\n"
            "  cols: 5\n  data: [0, 0, 0, 0, 0]\nrectification_matrix:\n  rows: 3\n  cols: 3\n"
            "  data: [1, 0, 0, 0, 1, 0, 0, 0, 1]\nprojection_matrix:\n  rows: 3\n  cols: 4\n"
            "  data: [" +
            fx + ", 0, " + cx + ", 0, 0, " + fy + ", " + cy + ", 0, 0, 0, 1, 0]\n";
    return text_bytes(text);
}

}  // namespace pelro::point_cloud
