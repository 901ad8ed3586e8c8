/*
 * Opens, runs and destroys pipelines that each own their context and lock. Opening first refuses
 * an unusable process, target or size, then sets up OpenCL and the side files on a new object,
 * which reaches the caller only on success; otherwise it is destroyed and a message says why. A
 * transform picks its runner from the frame's source type and the target fixed at opening, runs it
 * under the lock and, if asked, counts the values in both frames. The process id stored at opening
 * decides whether a transform may run and whether the destructor releases OpenCL objects.
 */
#include "api/pipeline_object.h"

#include <optional>
#include <vector>

#include "api/frame_report.h"
#include "api/process_logger.h"
#include "api/route_runners.h"
#include "api/routes.h"
#include "pipeline/frame_geometry.h"
#include "pipeline/pipeline.h"
#include "platform/platform.h"

namespace pelro {

namespace {

namespace sff = side_file_formats;

// Whether some source type makes a frame of `target_type`.
bool produces_frames(int target_type) {
    for (const RouteEntry& entry : kRouteTable)
        if (entry.target_type == target_type)
            return true;
    return false;
}

// Makes a log line usable as a message: "init fail \n" becomes "init fail". A line of blanks and
// newlines alone becomes empty.
std::string trimmed(const char* line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// What a failed set-up tells its caller: the side-file module's diagnostics of the errors, else
// the set-up's first level-3 line, else what the code says.
std::string failure_message(int result, const PipelineContext& context,
                            const std::vector<sff::Diagnostic>& problems,
                            const SideFileSource& source, int target_type) {
    std::string errors;
    for (const sff::Diagnostic& problem : problems)
        if (problem.severity == sff::Severity::Error)
            errors += (errors.empty() ? "" : "\n") + sff::format_diagnostic(problem);
    // The diagnostics explain this one result code; for other codes they are passed over, even
    // when there are some.
    if (result == etInvalidSideFile && !errors.empty())
        return errors;
    if (result == etFileNotFound) {
        const char* name = sff::coefficient_file_for_target(target_type).file_name;
        return source.path(name) + ": cannot be opened, or is no regular file: target " +
               std::to_string(target_type) + " reads its calibration from it";
    }
    if (context.failure[0] != '\0')
        return trimmed(context.failure);
    return "the pipeline could not be set up (result " + std::to_string(result) + ")";
}

// The warnings of the side files (what the pipeline ignores) go to the log.
void log_warnings(PipelineContext& context, const std::vector<sff::Diagnostic>& problems) {
    for (const sff::Diagnostic& problem : problems)
        if (problem.severity == sff::Severity::Warning)
            context_log(context, LOG_LEVEL_INFO, "init_opencl %s\n",
                        sff::format_diagnostic(problem).c_str());
}

}  // namespace

int Pipeline::open(const pelro_options& options, std::unique_ptr<Pipeline>& pipeline,
                   std::string& message) {
    pipeline.reset();
    // Tested before the logger or the OpenCL set-up is reached, as a call into the parent's
    // runtime would not return.
    if (opencl_runtime_of_another_process()) {
        message = trimmed(kOpenclRuntimeOfParentLine);
        return etWrongProcess;
    }
    if (!produces_frames(options.target)) {
        message = "target type " + std::to_string(options.target) +
                  " produces no frame from any source type";
        return etUnsupportedTarget;
    }
    if (!frame_geometry(options.width, options.height)) {
        message = "frames of " + std::to_string(options.width) + " x " +
                  std::to_string(options.height) +
                  " cannot be used: both sides must be above 0 and a frame must fit in 4 GiB";
        return etFailure;
    }

    // Plain new, because std::make_unique cannot reach the private constructor. Each return before
    // the final move destroys the object, and its destructor releases what the set-up had made.
    std::unique_ptr<Pipeline> made(new Pipeline());
    // Must be set before anything can fail: with the initial 0 the destructor would take this for
    // a forked child and leave the OpenCL objects unreleased.
    made->m_Process = platform::current_process_id();
    made->m_Target = options.target;
    PipelineContext& context = made->m_Context;
    context.log_wrapper = process_logger(nullptr);
    context_log(context, LOG_LEVEL_INFO, "pelro_open width = %d height = %d TargetType = %d\n",
                options.width, options.height, options.target);

    SideFileSource source;
    if (options.side_files != nullptr)
        source.folder = options.side_files;
    source.coefficients = options.coefficients;
    source.dq_params_text = options.dq_params_text;
    source.strict = true;
    source.filtered_target = is_filtered_target(options.target);
    source.allow_default_dq_params = options.allow_default_dq_params != 0;

    std::vector<sff::Diagnostic> problems;
    const int result =
        init_opencl(context, options.target, options.width, options.height, source, &problems);
    if (result != etSuccess) {
        // Built while the context still exists: its failure text goes when the object is destroyed
        // on return.
        message = failure_message(result, context, problems, source, options.target);
        context_log(context, LOG_LEVEL_ERROR, "pelro_open fail: %s\n", message.c_str());
        return result;
    }
    log_warnings(context, problems);
    if (source.filtered_target)
        warn_about_dq_params(context);
    // Left empty on success, even when warnings were logged; pelro_open copies the text out either
    // way.
    message.clear();
    pipeline = std::move(made);
    return etSuccess;
}

Pipeline::~Pipeline() {
    // In a forked child the OpenCL objects belong to the parent's runtime: only host memory goes.
    release_pipeline(m_Context, m_Process == platform::current_process_id());
}

int Pipeline::transform(int source_type, const uint16_t* input, uint16_t* output,
                        pelro_frame_report* report) {
    if (report != nullptr)
        *report = pelro_frame_report{};
    // Before the lock: in a forked child it may be held for ever by a thread of the parent.
    if (m_Process != platform::current_process_id())
        return etWrongProcess;
    if (input == nullptr || output == nullptr)
        return etNullArgument;
    // Held until the report is counted, so a second caller's run cannot start on the shared host
    // frames and queue in between.
    const std::lock_guard<std::mutex> serialised(m_Lock);
    if (!is_known_source(source_type)) {
        context_log(m_Context, LOG_LEVEL_ERROR, "pelro_transform etFailure wrong src %d\n",
                    source_type);
        return etFailure;
    }
    // A known source may still have no route to this target: a camera-decoded frame on a pipeline
    // for PELRO_TARGET_Z finds no table entry, gets Route::None and so a null runner.
    const PipelineRunner runner = pipeline_runner_for(route_for(source_type, m_Target));
    if (runner == nullptr)
        return etUnsupportedTarget;
    if (!runner(m_Context, input, output))
        return etFailure;
    // Counted after a successful run only; a failed one keeps the zeroed report. The pixel count
    // is that of the opened size, so both of the caller's frames must hold that many words.
    if (report != nullptr)
        *report = count_frame(source_type, input, output, m_Context.geometry.pixels);
    return etSuccess;
}

}  // namespace pelro
