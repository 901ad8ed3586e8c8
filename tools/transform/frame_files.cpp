/*
 * Turns the inputs of a run into a checked list of frame files, and works out the path a result
 * frame is written to. find_input_frames first collects the paths from files and folders, then
 * divides each file's length by the frame size; the problems it detects are thrown as FileError.
 * Small extension tables serve in both directions, from a name to a format and back. The size
 * warning looks at the words of the frames instead, and reports through its returned text, where
 * an empty string means nothing to say.
 */
#include "tools/transform/frame_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/frame_size_check.h"

#include "tools/common/natural_order.h"
#include "tools/common/output_files.h"

namespace pelro::transform {

namespace fs = std::filesystem;

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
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
    // The error_code form keeps a failed query from throwing filesystem_error, so the user gets
    // the one-line FileError below.
    std::error_code error;
    const uintmax_t length = fs::file_size(path, error);
    if (error) {
        throw FileError("cannot read " + quoted(path) + ": " + error.message());
    }
    const uintmax_t frame = size.bytes();
    // An empty file would also fail the next test, but there the advice to change --size would
    // mislead.
    if (length == 0) {
        throw FileError(quoted(path) + " is empty");
    }
    if (length < frame) {
        throw FileError(quoted(path) + " holds " + std::to_string(length) +
                        " bytes, less than one " + size_text(size) + " frame of " +
                        std::to_string(frame) + " bytes: give the frame size with --size");
    }
    // Frames count from 0 here. With frames of 100 bytes, a file of 250 bytes ends 50 bytes into
    // frame 2, after the whole frames 0 and 1.
    if (length % frame != 0) {
        throw FileError(quoted(path) + " ends " + std::to_string(length % frame) +
                        " bytes into frame " + std::to_string(length / frame) + " of " +
                        size_text(size) + " (" + std::to_string(frame) +
                        " bytes each): the file is truncated, or --size is wrong");
    }
    return static_cast<size_t>(length / frame);
}

// The extension must be exactly ".raw" in lower case, and an entry whose status cannot be read
// counts as no raw file. This filter applies to folders; a file named directly is taken whatever
// its extension.
bool is_raw_file(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_regular_file(error) && entry.path().extension() == ".raw";
}

}  // namespace

namespace {

// The frame files of one input: the file itself, or the "*.raw" files of a folder in natural order.
void add_frame_files(const fs::path& input, std::vector<FrameFile>& files) {
    std::error_code error;
    if (!fs::exists(input, error)) {
        throw FileError("the input " + quoted(input) + " does not exist");
    }
    if (!fs::is_directory(input, error)) {
        // The count stays 0 until find_input_frames has collected every input and measures the
        // files.
        files.push_back({input, 0});
        return;
    }
    std::vector<fs::path> paths;
    // A folder that cannot be opened yields an end iterator, so the loop body does not run and the
    // error is still set for the test below. That test has to come before the one for an empty
    // list, which would otherwise blame the file names.
    for (const fs::directory_entry& entry : fs::directory_iterator(input, error)) {
        if (is_raw_file(entry)) {
            paths.push_back(entry.path());
        }
    }
    if (error) {
        throw FileError("cannot list the folder " + quoted(input) + ": " + error.message());
    }
    if (paths.empty()) {
        throw FileError("the folder " + quoted(input) + " holds no frame files: name them *.raw");
    }
    // Directory iteration has no defined order, so the sort is what makes the frame order
    // repeatable. Comparing file names is enough, as the paths share one parent folder.
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return natural_order::natural_less(a.filename().string(), b.filename().string());
    });
    for (const fs::path& path : paths) {
        files.push_back({path, 0});
    }
}

}  // namespace

InputFrames find_input_frames(const std::vector<fs::path>& inputs, image_io::FrameSize size) {
    InputFrames found;
    // Standard input has no length to check beforehand, so this returns before any file test and
    // leaves total_frames at 0.
    if (inputs.size() == 1 && inputs.front() == "-") {
        found.files.push_back({"-", 0});
        return found;
    }
    for (const fs::path& input : inputs) {
        if (input == "-") {
            throw FileError("'-' (the standard input) is the only INPUT of a run: give it alone");
        }
        std::error_code error;
        // One folder is enough to set this, even if it holds a single file, and once set it stays
        // set for the later inputs.
        found.several = found.several || inputs.size() > 1 || fs::is_directory(input, error);
        add_frame_files(input, found.files);
    }
    // Measuring starts after all inputs are collected, so a missing input is reported before a
    // wrong frame size in an earlier one.
    for (FrameFile& file : found.files) {
        file.frames = frames_in(file.path, size);
        found.total_frames += file.frames;
    }
    return found;
}

// The format a lower-case name or extension stands for in `table`.
template <typename Format, size_t N>
std::optional<Format> look_up(const std::string& key,
                              const std::pair<const char*, Format> (&table)[N]) {
    // Only the key is lowered, so table entries must be written in lower case to be found. ".PNG"
    // finds ".png"; an empty extension finds nothing.
    const std::string lower = lower_case(key);
    for (const auto& [name, format] : table) {
        if (lower == name) {
            return format;
        }
    }
    return std::nullopt;
}

namespace {
// Each format by its extension; --format names it without the dot.
constexpr std::pair<const char*, FrameFormat> kFrameFormats[] = {
    {".raw", FrameFormat::Raw}, {".pgm", FrameFormat::Pgm}, {".png", FrameFormat::Png}};
// Used both ways: look_up goes from extension to format, name_in from format to extension.
constexpr std::pair<const char*, CloudFormat> kCloudFormats[] = {{".ply", CloudFormat::Ply},
                                                                 {".pcd", CloudFormat::Pcd}};

// The reverse of look_up. The first entry with the format wins, and a format absent from the table
// gives an empty string rather than null.
template <typename Format, size_t N>
const char* name_in(Format format, const std::pair<const char*, Format> (&table)[N]) {
    for (const auto& [name, entry] : table) {
        if (entry == format) {
            return name;
        }
    }
    return "";
}
}  // namespace

std::string frame_size_warning(const std::string& name, const uint16_t* words, size_t count,
                               image_io::FrameSize size, int source) {
    // Any verdict other than pelroSizeLooksWrong ends here, so an undecided check stays silent
    // too.
    if (pelro_check_frame_size(words, count, size.width, size.height, source) !=
        pelroSizeLooksWrong) {
        return "";
    }
    constexpr size_t kNamed = 6;
    PelroFrameSize fitting[kNamed] = {};
    const size_t found =
        pelro_plausible_frame_sizes(words, count, size.width, size.height, source, fitting, kNamed);
    std::string sizes;
    // `found` may be larger than the array, so the loop stops at kNamed. With 8 fitting sizes, 6
    // are named and ", ..." stands for the rest.
    for (size_t i = 0; i < std::min(found, kNamed); ++i) {
        sizes += (i == 0 ? "" : ", ") + std::to_string(fitting[i].width) + "x" +
                 std::to_string(fitting[i].height);
    }
    return name + " does not look like frames of " + size_text(size) +
           ": its projector columns break where rows of that width meet; " +
           (found == 0 ? std::string("no common size fits it and looks right")
                       : (found == 1 ? "the size that fits it and looks right: --size "
                                     : "sizes that fit it and look right: --size ") +
                             sizes + (found > kNamed ? ", ..." : ""));
}

std::string frame_size_warning(const FrameFile& file, image_io::FrameSize size, int source) {
    const int descriptor = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // A file below 2 bytes has not one 16-bit word to check, and mmap refuses a length of 0.
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || status.st_size < 2) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return "";  // told by the reader
    }
    const auto length = static_cast<size_t>(status.st_size);
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, 0);
    // The mapping stays valid after its descriptor is closed, so closing here covers the failure
    // path as well.
    close(descriptor);
    if (mapped == MAP_FAILED) {
        return "";
    }
    // The warning is a string of its own, complete before munmap takes the words away. The
    // division by 2 turns bytes into words and drops an odd last byte.
    const std::string warning = frame_size_warning(
        quoted(file.path), static_cast<const uint16_t*>(mapped), length / 2, size, source);
    munmap(mapped, length);
    return warning;
}

std::optional<FrameFormat> format_from_extension(const fs::path& path) {
    return look_up(path.extension().string(), kFrameFormats);
}

// The dot is added to match the table: "png" becomes ".png", while ".png" becomes "..png" and is
// not found.
std::optional<FrameFormat> format_from_name(const std::string& name) {
    return look_up("." + name, kFrameFormats);
}

std::optional<CloudFormat> cloud_format_from_extension(const fs::path& path) {
    return look_up(path.extension().string(), kCloudFormats);
}

const char* extension_of(FrameFormat format) {
    return name_in(format, kFrameFormats);
}

const char* extension_of(CloudFormat format) {
    return name_in(format, kCloudFormats);
}

// Two extensions share RosYaml, which is fine because this table is searched by extension only.
std::optional<IntrinsicsFormat> intrinsics_format_from_extension(const fs::path& path) {
    static constexpr std::pair<const char*, IntrinsicsFormat> kExtensions[] = {
        {".json", IntrinsicsFormat::Open3dJson},
        {".yaml", IntrinsicsFormat::RosYaml},
        {".yml", IntrinsicsFormat::RosYaml}};
    return look_up(path.extension().string(), kExtensions);
}

fs::path output_path(const OutputPlace& place, const FrameFile& input, size_t index, bool several) {
    // This test comes before the folder and number rules, since a path built from "-" or a device
    // name would no longer mean the stream.
    if (output_files::stream_descriptor(place.path.string()) >= 0) {
        return place.path;  // every frame, one after the other
    }
    // With folder "out", input "f2.raw", suffix "_preview" and extension ".png" this gives
    // "out/f2_preview.png"; frame 3 of several then becomes "out/f2_preview_0003.png".
    fs::path path =
        place.folder
            ? place.path / (input.path.stem().string() + place.folder_suffix + place.extension)
            : place.path;
    if (place.frames_together || !several) {
        return path;
    }
    char number[32];
    // Four digits are a minimum: index 12345 gives "_12345". The buffer has room for the largest
    // size_t.
    std::snprintf(number, sizeof number, "_%04zu", index);
    return path.parent_path() / (path.stem().string() + number + path.extension().string());
}

}  // namespace pelro::transform
