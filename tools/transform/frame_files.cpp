#include "tools/transform/frame_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "tools/common/cloud_files.h"

#include "tools/common/natural_order.h"
#include "tools/common/output_files.h"

namespace pelro::transform {

namespace fs = std::filesystem;

namespace {

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string size_text(image_io::FrameSize size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// The number of whole frames in a file; anything else is a FileError that tells what to check.
size_t frames_in(const fs::path& path, image_io::FrameSize size) {
    std::error_code error;
    const uintmax_t length = fs::file_size(path, error);
    if (error) {
        throw FileError("cannot read " + quoted(path) + ": " + error.message());
    }
    const uintmax_t frame = size.bytes();
    if (length == 0) {
        throw FileError(quoted(path) + " is empty");
    }
    if (length < frame) {
        throw FileError(quoted(path) + " holds " + std::to_string(length) +
                        " bytes, less than one " + size_text(size) + " frame of " +
                        std::to_string(frame) + " bytes: give the frame size with --size");
    }
    if (length % frame != 0) {
        throw FileError(quoted(path) + " ends " + std::to_string(length % frame) +
                        " bytes into frame " + std::to_string(length / frame) + " of " +
                        size_text(size) + " (" + std::to_string(frame) +
                        " bytes each): the file is truncated, or --size is wrong");
    }
    return static_cast<size_t>(length / frame);
}

bool is_raw_file(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_regular_file(error) && entry.path().extension() == ".raw";
}

const char* extension_of(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pgm:
            return ".pgm";
        case ImageFormat::Png:
            return ".png";
        case ImageFormat::Ply:
            return ".ply";
        case ImageFormat::Pcd:
            return ".pcd";
        case ImageFormat::Raw:
            break;
    }
    return ".raw";
}

// Frames after the first of a multi-frame raw output go to the end of its file, in the same
// little-endian layout as the input.
void append_raw16(const std::string& path, const std::vector<uint16_t>& words) {
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::app);
    for (const uint16_t word : words) {
        const char bytes[2] = {static_cast<char>(word & 0xffu), static_cast<char>(word >> 8)};
        file.write(bytes, sizeof bytes);
    }
    file.flush();
    if (!file) {
        throw image_io::ImageIoError(
            "cannot write '" + path +
            "': " + (errno != 0 ? output_files::system_reason(errno) : "I/O error"));
    }
}

}  // namespace

InputFrames find_input_frames(const fs::path& input, image_io::FrameSize size) {
    InputFrames found;
    std::error_code error;
    if (!fs::exists(input, error)) {
        throw FileError("the input " + quoted(input) + " does not exist");
    }
    if (fs::is_directory(input, error)) {
        found.from_folder = true;
        std::vector<fs::path> paths;
        for (const fs::directory_entry& entry : fs::directory_iterator(input, error)) {
            if (is_raw_file(entry)) {
                paths.push_back(entry.path());
            }
        }
        if (error) {
            throw FileError("cannot list the folder " + quoted(input) + ": " + error.message());
        }
        if (paths.empty()) {
            throw FileError("the folder " + quoted(input) +
                            " holds no frame files: name them *.raw");
        }
        std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
            return natural_order::natural_less(a.filename().string(), b.filename().string());
        });
        for (const fs::path& path : paths) {
            found.files.push_back({path, 0});
        }
    } else {
        found.files.push_back({input, 0});
    }
    for (FrameFile& file : found.files) {
        file.frames = frames_in(file.path, size);
        found.total_frames += file.frames;
    }
    return found;
}

std::optional<ImageFormat> format_from_extension(const fs::path& path) {
    return format_from_name(path.extension().string().substr(path.has_extension() ? 1 : 0));
}

// The format a lower-case name or extension stands for in `table`.
template <typename Format, size_t N>
std::optional<Format> look_up(const std::string& key,
                              const std::pair<const char*, Format> (&table)[N]) {
    const std::string lower = lower_case(key);
    for (const auto& [name, format] : table) {
        if (lower == name) {
            return format;
        }
    }
    return std::nullopt;
}

std::optional<ImageFormat> format_from_name(const std::string& name) {
    static constexpr std::pair<const char*, ImageFormat> kNames[] = {
        {"raw", ImageFormat::Raw}, {"pgm", ImageFormat::Pgm}, {"png", ImageFormat::Png}};
    return look_up(name, kNames);
}

std::optional<ImageFormat> cloud_format_from_extension(const fs::path& path) {
    static constexpr std::pair<const char*, ImageFormat> kExtensions[] = {
        {".ply", ImageFormat::Ply}, {".pcd", ImageFormat::Pcd}};
    return look_up(path.extension().string(), kExtensions);
}

std::optional<IntrinsicsFormat> intrinsics_format_from_extension(const fs::path& path) {
    static constexpr std::pair<const char*, IntrinsicsFormat> kExtensions[] = {
        {".json", IntrinsicsFormat::Open3dJson},
        {".yaml", IntrinsicsFormat::RosYaml},
        {".yml", IntrinsicsFormat::RosYaml}};
    return look_up(path.extension().string(), kExtensions);
}

fs::path output_path(const OutputPlace& place, const FrameFile& input, size_t index) {
    fs::path path = place.folder ? place.path / (input.path.stem().string() + place.folder_suffix +
                                                 extension_of(place.format))
                                 : place.path;
    if (place.format == ImageFormat::Raw || input.frames == 1) {
        return path;
    }
    char number[32];
    std::snprintf(number, sizeof number, "_%04zu", index);
    return path.parent_path() / (path.stem().string() + number + path.extension().string());
}

void write_frame(const OutputPlace& place, const std::string& path, size_t index,
                 image_io::FrameSize size, const std::vector<uint16_t>& words) {
    switch (place.format) {
        case ImageFormat::Raw:
            if (index == 0) {
                image_io::write_raw16(path, words.data(), words.size());
            } else {
                append_raw16(path, words);
            }
            return;
        case ImageFormat::Pgm:
            image_io::write_pgm16(path, size, words.data());
            return;
        case ImageFormat::Png:
            image_io::write_png16(path, size, words.data(), place.png_texts);
            return;
        case ImageFormat::Ply:
        case ImageFormat::Pcd:
            break;
    }
    throw std::logic_error("write_frame: '" + path + "' is a cloud; write it with write_cloud");
}

void write_cloud(const OutputPlace& place, const std::string& path, image_io::FrameSize size,
                 const std::vector<point_cloud::Point>& points) {
    if (place.format == ImageFormat::Pcd) {
        point_cloud::write_pcd(path, size, points);
    } else if (place.format == ImageFormat::Ply) {
        point_cloud::write_ply(path, points);
    } else {
        throw std::logic_error("write_cloud: '" + path + "' is no cloud file");
    }
}

}  // namespace pelro::transform
