/*
 * Builds whole files in memory and returns their bytes, writing nothing to disk. For a cloud,
 * append_point lays the coordinates into a binary body, and a text header is put in front once the
 * body is complete. A camera file takes another path: embedded lines are joined into a template,
 * camera_values turns the camera into named texts, and fill_template puts those in place. The
 * functions share only constants, so they can be called in any order.
 */
#include "tools/common/cloud_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace pelro::point_cloud {

namespace {

// Shifting takes the lowest byte first, so the output is little-endian whatever the host's byte
// order, as the PLY header declares. For example, 1.0f has the bits 0x3F800000 and is written as
// 00 00 80 3F.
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
    // The longest results, such as -1.2345678901234567e-308, have 24 characters, so 32 leaves room
    // for the terminator.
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

// The camera files' texts, shared with the Python package (python/pelro/camera_files/).
constexpr const char* kOpen3dIntrinsicsLines[] = {
#include "open3d_intrinsics_lines.inc"
};
constexpr const char* kCameraInfoLines[] = {
#include "camera_info_lines.inc"
};
constexpr const char* kDistortionNoteLines[] = {
#include "distortion_note_lines.inc"
};

// Taking the array by reference lets N be deduced. No separator is added, so line breaks have to
// come from the strings themselves.
template <size_t N>
std::string joined(const char* const (&lines)[N]) {
    std::string text;
    for (const char* line : lines) {
        text += line;
    }
    return text;
}

// `text` with every "${name}" replaced by its value; a name without a value is a broken template.
std::string fill_template(const std::string& text,
                          const std::vector<std::pair<std::string, std::string>>& values) {
    std::string filled;
    // Start of the text not yet copied. In "w: ${width}," the placeholder starts at 3 and its
    // brace closes at 10, so the name is the 5 characters from 5, "w: " and the value are
    // appended, and copying resumes at 11 with the comma.
    size_t from = 0;
    for (size_t start; (start = text.find("${", from)) != std::string::npos;) {
        const size_t end = text.find('}', start);
        if (end == std::string::npos) {
            throw std::logic_error("unterminated placeholder in a camera file template");
        }
        const std::string name = text.substr(start + 2, end - start - 2);
        const auto value = std::find_if(values.begin(), values.end(),
                                        [&](const auto& entry) { return entry.first == name; });
        if (value == values.end()) {
            throw std::logic_error("no value for ${" + name + "} in a camera file template");
        }
        // The value goes straight to the output and the search continues behind the placeholder,
        // so a "${" inside a value is kept as plain text.
        filled.append(text, from, start - from).append(value->second);
        from = end + 1;
    }
    return filled.append(text, from, std::string::npos);
}

std::vector<std::pair<std::string, std::string>> camera_values(image_io::FrameSize size,
                                                               const PinholeIntrinsics& pinhole,
                                                               const std::string& remark) {
    // One list serves both templates, since fill_template ignores entries that no placeholder
    // names. The remark's line carries its own newline, so an empty remark adds nothing, not even
    // a blank line.
    return {{"width", std::to_string(size.width)},
            {"height", std::to_string(size.height)},
            {"fx", exact(pinhole.fx)},
            {"fy", exact(pinhole.fy)},
            {"cx", exact(pinhole.cx)},
            {"cy", exact(pinhole.cy)},
            {"remark_line", remark.empty() ? std::string() : "# " + remark + "\n"}};
}

}  // namespace

image_io::Bytes ply_bytes(const std::vector<Point>& points) {
    image_io::Bytes body;
    // The header needs the number of points kept, which is known only after filtering; that is why
    // the body comes first. Without a valid point the file is a header with "element vertex 0" and
    // no data.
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
    // A point's position in the list is its pixel, and the header states WIDTH, HEIGHT and POINTS
    // separately, so the three have to agree.
    if (points.size() != size.pixels()) {
        throw image_io::ImageIoError(
            "cannot write a PCD cloud of " + std::to_string(points.size()) + " points for " +
            std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels");
    }
    image_io::Bytes body;
    // Three floats of 4 bytes per point, matching SIZE 4 4 4: a 640 x 480 cloud takes 3686400
    // bytes.
    body.reserve(12 * points.size());
    // Invalid points are written too, unlike in ply_bytes: leaving one out would move each later
    // point to another pixel.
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
    return text_bytes(
        fill_template(joined(kOpen3dIntrinsicsLines), camera_values(size, pinhole, "")));
}

image_io::Bytes camera_info_yaml_bytes(image_io::FrameSize size, const PinholeIntrinsics& pinhole,
                                       const std::string& remark) {
    return text_bytes(
        fill_template(joined(kCameraInfoLines), camera_values(size, pinhole, remark)));
}

std::string distortion_note() {
    std::string note = joined(kDistortionNoteLines);
    // Only newlines at the end are dropped; those between lines stay. The test for empty comes
    // first because back() must not be called on an empty string.
    while (!note.empty() && note.back() == '\n') {
        note.pop_back();
    }
    return note;
}

}  // namespace pelro::point_cloud
