// The library pelro: pipelines as objects (include/pelro.h) over the same core as the two exports.
#include "include/pelro.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/pipeline_object.h"
#include "pipeline/frame_size_check.h"

// pelro_frame_size_check returns the checker's verdict unconverted, so both enums must keep equal
// values; renumbering one of them alone stops the build here.
static_assert(int{PELRO_SIZE_LOOKS_RIGHT} == int{pelroSizeLooksRight} &&
                  int{PELRO_SIZE_LOOKS_WRONG} == int{pelroSizeLooksWrong} &&
                  int{PELRO_SIZE_CANNOT_TELL} == int{pelroSizeCannotTell} &&
                  int{PELRO_SIZE_BAD_ARGUMENT} == int{pelroSizeBadArgument},
              "the public verdicts are the frame-size check's");

// The handle a C caller holds. It owns the C++ object, so deleting the handle destroys the
// pipeline with it.
struct pelro_pipeline {
    std::unique_ptr<pelro::Pipeline> pipeline;
};

namespace {

// Copies as much of `text` as fits, always zero-terminated.
void copy_message(char* message, size_t message_size, const std::string& text) {
    // A size of 0 must leave here, as message_size - 1 below would wrap round to the largest
    // size_t.
    if (message == nullptr || message_size == 0)
        return;
    // One byte stays reserved for the terminator: a text of 10 characters in a buffer of 8 is cut
    // to 7, with the zero at index 7.
    const size_t length = text.size() < message_size - 1 ? text.size() : message_size - 1;
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

}  // namespace

// A C host cannot catch a C++ exception: none leaves these functions. What could throw is running
// out of memory and a logging set-up that fails; either fails the call.

pelro_options pelro_default_options(void) {
    pelro_options options{};
    options.width = 0;
    options.height = 0;
    options.target = PELRO_TARGET_Z_DQ;
    options.side_files = nullptr;
    options.coefficients = nullptr;
    options.dq_params_text = nullptr;
    options.allow_default_dq_params = 0;
    return options;
}

int pelro_open(const pelro_options* options, pelro_pipeline** pipeline, char* message,
               size_t message_size) {
    // Both results are reset before the arguments are checked, so a failed call leaves a null
    // handle and no stale message.
    copy_message(message, message_size, "");
    if (pipeline != nullptr)
        *pipeline = nullptr;
    if (options == nullptr || pipeline == nullptr) {
        copy_message(message, message_size,
                     options == nullptr ? "no options given" : "no place for the pipeline given");
        return etNullArgument;
    }
    std::string text;
    try {
        // Owned locally until success: a failing open or an exception frees the handle and
        // whatever it holds.
        std::unique_ptr<pelro_pipeline> made(new pelro_pipeline());
        const int result = pelro::Pipeline::open(*options, made->pipeline, text);
        copy_message(message, message_size, text);
        // From here the caller owns the handle and gives it back through pelro_close.
        if (result == etSuccess)
            *pipeline = made.release();
        return result;
    } catch (const std::bad_alloc&) {
        copy_message(message, message_size, "out of memory");
    } catch (const std::exception& failure) {
        copy_message(message, message_size,
                     std::string("the logging set-up failed: ") + failure.what());
    }
    return etFailure;
}

int pelro_transform(pelro_pipeline* pipeline, int source_type, const uint16_t* input,
                    uint16_t* output, pelro_frame_report* report) {
    // Zeroed before the first check, so a failed call does not leave the counts of an earlier
    // frame.
    if (report != nullptr)
        *report = pelro_frame_report{};
    if (pipeline == nullptr)
        return etNullArgument;
    try {
        return pipeline->pipeline->transform(source_type, input, output, report);
    } catch (const std::exception&) {
        return etFailure;
    }
}

// Null is allowed, since deleting it does nothing. No transform may still be running on the
// handle: the destructor does not take the pipeline's lock.
void pelro_close(pelro_pipeline* pipeline) {
    delete pipeline;
}

const char* pelro_version(void) {
    return PELRO_VERSION_TEXT;
}

int pelro_frame_size_check(const uint16_t* words, size_t count, int width, int height,
                           int source_type, pelro_frame_size* fitting, size_t capacity,
                           size_t* fitting_count) {
    if (fitting_count != nullptr)
        *fitting_count = 0;
    // A null list is accepted with capacity 0, which asks for the verdict and the count alone.
    if (fitting == nullptr && capacity > 0)
        return PELRO_SIZE_BAD_ARGUMENT;
    const int verdict = pelro_check_frame_size(words, count, width, height, source_type);
    if (verdict != PELRO_SIZE_LOOKS_WRONG)
        return verdict;
    // Counted first, so that only as many sizes as there are (a few) are copied out.
    const size_t found =
        pelro_plausible_frame_sizes(words, count, width, height, source_type, nullptr, 0);
    // The full count, even above capacity: with 3 sizes found and room for 2, two are copied and
    // the count says 3.
    if (fitting_count != nullptr)
        *fitting_count = found;
    const size_t copied = found < capacity ? found : capacity;
    if (copied > 0) {
        try {
            std::vector<PelroFrameSize> sizes(copied);
            pelro_plausible_frame_sizes(words, count, width, height, source_type, sizes.data(),
                                        copied);
            for (size_t i = 0; i < copied; ++i)
                fitting[i] = pelro_frame_size{sizes[i].width, sizes[i].height};
        } catch (const std::bad_alloc&) {
            // Nothing has been copied out at this point, so the count goes back to 0 to match the
            // list.
            if (fitting_count != nullptr)
                *fitting_count = 0;
            return PELRO_SIZE_CANNOT_TELL;
        }
    }
    return verdict;
}
