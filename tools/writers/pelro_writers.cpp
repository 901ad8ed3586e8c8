/*
 * Puts a C interface over the C++ frame writers and the comparison class. The body of each
 * function that can fail runs as a lambda inside guarded, which turns exceptions into a result
 * code and a message; functions that return a buffer go through hand_over, which adds the copy for
 * the caller. The bodies check their arguments with helpers that throw a Refusal, so a bad
 * argument ends the call before any result is written. A comparison is rebuilt from the caller's
 * struct, changed as a local object and stored back as the last step.
 */
#include "tools/writers/pelro_writers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/image_io.h"
#include "tools/transform/frame_types.h"
#include "tools/transform/result_formats.h"
#include "tools/transform/truth_comparison.h"

namespace {

using pelro::image_io::Bytes;
using pelro::image_io::FrameSize;
using pelro::transform::Calibration;
using pelro::transform::TruthComparison;

// A refusal with its result code, told to the caller as the message.
struct Refusal : std::runtime_error {
    Refusal(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

// Does not return, so the code after a failed check need not handle the bad value.
void refuse(const std::string& message) {
    throw Refusal(PELRO_WRITERS_BAD_ARGUMENT, message);
}

void tell(char* message, size_t message_size, const char* text) {
    if (message != nullptr && message_size > 0) {
        // strncpy leaves out the terminator when the text fills its count, so the last byte is set
        // by hand. With a message_size of 8, at most 7 characters of the text arrive.
        std::strncpy(message, text, message_size - 1);
        message[message_size - 1] = '\0';
    }
}

// Runs `body`, every failure told as its code and message.
template <typename Body>
int guarded(char* message, size_t message_size, Body body) {
    // Emptied first, so that a successful call does not leave the message of an earlier failure in
    // the caller's buffer.
    tell(message, message_size, "");
    try {
        body();
        return PELRO_WRITERS_OK;
    } catch (const Refusal& refusal) {
        // This handler has to stand before the one for std::exception, from which Refusal derives;
        // after it, a refusal would lose its own code and come back as PELRO_WRITERS_FAILED.
        tell(message, message_size, refusal.what());
        return refusal.code;
    } catch (const std::bad_alloc&) {
        tell(message, message_size, "out of memory");
        return PELRO_WRITERS_FAILED;
    } catch (const std::exception& error) {
        tell(message, message_size, error.what());
        return PELRO_WRITERS_FAILED;
    } catch (...) {
        // Catches thrown values that do not derive from std::exception, as a C caller could not
        // handle them.
        tell(message, message_size, "unknown failure");
        return PELRO_WRITERS_FAILED;
    }
}

// Runs `make` for the bytes of a file and hands them to the caller, followed by a zero that
// *size leaves out, every failure as its code.
template <typename Make>
int hand_over(unsigned char** bytes, size_t* size, char* message, size_t message_size, Make make) {
    // Both outputs are cleared before anything can fail, each if it is there. A missing one is
    // refused only inside guarded, where the refusal can become a code and a message.
    if (bytes != nullptr) {
        *bytes = nullptr;
    }
    if (size != nullptr) {
        *size = 0;
    }
    return guarded(message, message_size, [&] {
        if (bytes == nullptr || size == nullptr) {
            refuse("no place for the bytes: bytes and size must not be NULL");
        }
        // The bytes are complete before the caller's buffer is allocated, so an exception from
        // make leaves nothing to free.
        const Bytes made = make();
        // Allocated with malloc because pelro_writers_free releases it with free. The extra byte
        // holds the closing zero and keeps the request above 0 even for an empty result.
        auto* copy = static_cast<unsigned char*>(std::malloc(made.size() + 1));
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(copy, made.data(), made.size());
        copy[made.size()] = 0;
        *bytes = copy;
        *size = made.size();
    });
}

// The words of a width x height frame, checked.
std::vector<uint16_t> frame_words(const uint16_t* words, int width, int height) {
    if (width <= 0 || height <= 0) {
        refuse("frame size " + std::to_string(width) + " x " + std::to_string(height) +
               " is empty");
    }
    if (words == nullptr) {
        refuse("no words: words must not be NULL");
    }
    // Both sides are widened before the multiplication: 50000 x 50000 is 2.5 billion words, more
    // than a 32-bit int holds.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    return std::vector<uint16_t>(words, words + count);
}

// Looks the code up through its decimal text, in the function that finds target types by text. A
// negative code is refused whatever that lookup returns.
pelro::transform::TargetType target_type(int target) {
    const std::optional<pelro::transform::TargetType> type =
        pelro::transform::find_target_type(std::to_string(target));
    if (!type || target < 0) {
        refuse("unknown target type " + std::to_string(target) + "; choose " +
               pelro::transform::target_type_names() + " or their codes");
    }
    return *type;
}

void check_unit(double unit_mm) {
    // Infinity would pass the comparison with 0 alone, so isfinite is needed to refuse it; NaN
    // fails as well.
    if (!(std::isfinite(unit_mm) && unit_mm > 0)) {
        refuse("the unit " + std::to_string(unit_mm) + " mm is not above 0");
    }
}

// Copies field by field, as the counterpart of store. A field added to Sums needs a line in both,
// or its value is lost between two calls.
TruthComparison comparison_of(const pelro_writers_comparison* comparison) {
    if (comparison == nullptr) {
        refuse("no comparison: comparison must not be NULL");
    }
    TruthComparison::Sums sums;
    sums.truth_pixels = comparison->truth_pixels;
    sums.kept = comparison->kept;
    sums.invented = comparison->invented;
    sums.saturated = comparison->saturated;
    sums.clipped = comparison->clipped;
    sums.measured = comparison->measured;
    sums.worst = comparison->worst;
    sums.sum = comparison->sum;
    sums.sum_of_squares = comparison->sum_of_squares;
    return TruthComparison(sums);
}

// Expects a comparison that is not null; its callers have already passed the same pointer through
// comparison_of.
void store(const TruthComparison& from, pelro_writers_comparison* comparison) {
    const TruthComparison::Sums& sums = from.sums();
    comparison->truth_pixels = sums.truth_pixels;
    comparison->kept = sums.kept;
    comparison->invented = sums.invented;
    comparison->saturated = sums.saturated;
    comparison->clipped = sums.clipped;
    comparison->measured = sums.measured;
    comparison->worst = sums.worst;
    comparison->sum = sums.sum;
    comparison->sum_of_squares = sums.sum_of_squares;
}

}  // namespace

extern "C" {

void pelro_writers_png_compression(int* lowest, int* highest, int* default_level) {
    // Each pointer is tested by itself, so a caller may ask for just one of the levels.
    if (lowest != nullptr) {
        *lowest = pelro::image_io::kLowestPngCompression;
    }
    if (highest != nullptr) {
        *highest = pelro::image_io::kHighestPngCompression;
    }
    if (default_level != nullptr) {
        *default_level = pelro::image_io::kDefaultPngCompression;
    }
}

int pelro_writers_depth_png(const uint16_t* words, int width, int height, int target,
                            double unit_mm, int compression, unsigned char** bytes, size_t* size,
                            char* message, size_t message_size) {
    return hand_over(bytes, size, message, message_size, [&] {
        const std::vector<uint16_t> frame = frame_words(words, width, height);
        const Calibration calibration = target_type(target).calibration;
        check_unit(unit_mm);
        // Checked here so that a bad level is reported as a bad argument, with the range in the
        // message, before any encoding starts.
        if (compression < pelro::image_io::kLowestPngCompression ||
            compression > pelro::image_io::kHighestPngCompression) {
            refuse("PNG compression " + std::to_string(compression) + " is outside " +
                   std::to_string(pelro::image_io::kLowestPngCompression) + ".." +
                   std::to_string(pelro::image_io::kHighestPngCompression));
        }
        return pelro::transform::frame_bytes(
            pelro::transform::FrameFormat::Png, FrameSize{width, height}, frame,
            pelro::transform::png_texts(calibration, unit_mm), compression);
    });
}

int pelro_writers_cloud(int format, const uint16_t* words, int width, int height, int target,
                        const char* side_files, double unit_mm, unsigned char** bytes, size_t* size,
                        char* message, size_t message_size) {
    return hand_over(bytes, size, message, message_size, [&] {
        if (format != PELRO_WRITERS_PLY && format != PELRO_WRITERS_PCD) {
            refuse("unknown cloud format " + std::to_string(format) +
                   "; choose PELRO_WRITERS_PLY or PELRO_WRITERS_PCD");
        }
        const std::vector<uint16_t> frame = frame_words(words, width, height);
        const pelro::transform::TargetType type = target_type(target);
        // The points are computed from the target's calibration, so a target without one is
        // refused before the side files are read.
        if (type.calibration == Calibration::None) {
            refuse("a cloud needs a range or Z target (range, z, range-dq, z-dq), not " +
                   pelro::transform::label(type));
        }
        check_unit(unit_mm);
        if (side_files == nullptr) {
            refuse("no side-file folder: side_files must not be NULL");
        }
        pelro::point_cloud::CameraModel camera;
        // Only the reading of the camera stands inside this try. An ImageIoError from it means
        // that the calibration is at fault; one thrown later by the cloud writer goes on to
        // guarded and comes back as PELRO_WRITERS_FAILED.
        try {
            camera = pelro::transform::camera_of(side_files, type.calibration);
        } catch (const pelro::image_io::ImageIoError& error) {
            throw Refusal(PELRO_WRITERS_NO_CALIBRATION, error.what());
        }
        const FrameSize frame_size{width, height};
        // The format was checked at the start, so whatever is not PCD here is PLY.
        return pelro::transform::cloud_bytes(
            format == PELRO_WRITERS_PCD ? pelro::transform::CloudFormat::Pcd
                                        : pelro::transform::CloudFormat::Ply,
            frame_size,
            pelro::transform::cloud_points(camera, frame_size, frame.data(), type.calibration,
                                           unit_mm));
    });
}

int pelro_writers_compare(const uint16_t* result, const uint16_t* truth, size_t count,
                          pelro_writers_comparison* comparison, char* message,
                          size_t message_size) {
    return guarded(message, message_size, [&] {
        TruthComparison sums = comparison_of(comparison);
        // With a count of 0 null words are accepted, since the loop in add then reads none of
        // them.
        if (count > 0 && (result == nullptr || truth == nullptr)) {
            refuse("no words: result and truth must not be NULL");
        }
        sums.add(result, truth, count);
        store(sums, comparison);
    });
}

int pelro_writers_comparison_add(pelro_writers_comparison* comparison,
                                 const pelro_writers_comparison* other, char* message,
                                 size_t message_size) {
    return guarded(message, message_size, [&] {
        TruthComparison sums = comparison_of(comparison);
        // Both structs are copied before store writes, so other may be the same struct as
        // comparison; its counts and sums are then doubled and its worst error stays.
        sums.add(comparison_of(other));
        store(sums, comparison);
    });
}

int pelro_writers_comparison_figures(const pelro_writers_comparison* comparison, double unit_mm,
                                     pelro_writers_figures* figures, char* message,
                                     size_t message_size) {
    return guarded(message, message_size, [&] {
        const TruthComparison sums = comparison_of(comparison);
        check_unit(unit_mm);
        if (figures == nullptr) {
            refuse("no place for the figures: figures must not be NULL");
        }
        // The three errors are in counts and take the unit here: an rms of 12.5 counts at 0.1 mm
        // per count is 1.25 mm. The kept share is a ratio of pixels and takes none.
        figures->rms_mm = sums.rms_error() * unit_mm;
        figures->worst_mm = sums.worst_error() * unit_mm;
        figures->mean_mm = sums.mean_error() * unit_mm;
        figures->kept_percent = sums.kept_percent();
    });
}

int pelro_writers_comparison_summary(const pelro_writers_comparison* comparison, double unit_mm,
                                     unsigned char** text, size_t* size, char* message,
                                     size_t message_size) {
    return hand_over(text, size, message, message_size, [&] {
        const TruthComparison sums = comparison_of(comparison);
        check_unit(unit_mm);
        const std::string line = sums.summary(unit_mm);
        // The line is passed on as bytes so that it can go through hand_over, whose closing zero
        // lets the caller read it as a C string.
        return Bytes(line.begin(), line.end());
    });
}

// The counterpart of the malloc in hand_over; the two have to be changed together.
void pelro_writers_free(unsigned char* bytes) {
    std::free(bytes);
}

}  // extern "C"
