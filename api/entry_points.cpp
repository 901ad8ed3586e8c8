// The two exported functions: the library state, the checks of every transform call and the
// routing of a frame to the stage runner of its (source type, target type) pair.
#include "include/PELROFormatTransformer.h"

#include <exception>
#include <mutex>

#include "api/process_logger.h"
#include "api/route_runners.h"
#include "api/routes.h"
#include "config/default_paths.h"
#include "logging/logging.h"
#include "pipeline/pipeline.h"

namespace {

// The default pipeline of the process is g_PipelineContext.
//
// Set by a successful initialisation; cleared again by a failed one, so that a transform never runs
// on a half-made pipeline and the next transform initialises afresh.
bool g_Initialised = false;
// Target type of the most recent initialisation attempt.
int g_TargetType = 0;

void ensure_logger(const char* config_path) {
    g_PipelineContext.log_wrapper = pelro::process_logger(config_path);
}

int initialise(int target_type, int width, int height) {
    g_TargetType = target_type;
    const int result = init_opencl(target_type, width, height);
    g_Initialised = result == etSuccess;
    if (g_Initialised && pelro::is_filtered_target(target_type))
        warn_about_dq_params();
    return result;
}

// The frame of a transform must have exactly the size the pipeline was built for: its buffers,
// host frames and compiled program all assume it.
bool is_initialised_size(int width, int height) {
    return g_PipelineContext.geometry.matches(width, height);
}

int transform_init(int width, int height, int target_type) {
    ensure_logger(nullptr);
    context_log(g_PipelineContext, LOG_LEVEL_INFO,
                "PELROTransfromInit width = %d height = %d TargetType = %d\n", width, height,
                target_type);
    const int result = initialise(target_type, width, height);
    if (result != etSuccess)
        context_log(g_PipelineContext, LOG_LEVEL_ERROR, "PELROTransfromInit fail \n");
    return result;
}

int transform(int source_type, int target_type, int width, int height, const unsigned short* input,
              unsigned short* output) {
    if (!g_Initialised) {
        if (g_PipelineContext.log_wrapper == nullptr)
            ensure_logger(DefaultConfigPath().c_str());
        context_log(g_PipelineContext, LOG_LEVEL_INFO, "test \n");
        const int result = initialise(target_type, width, height);
        if (result != etSuccess)
            return result;
    }
    if (target_type != g_TargetType) {
        context_log(g_PipelineContext, LOG_LEVEL_ERROR,
                    "PELROTransfrom etTargetTypeEconsist TargetType = %d \n", target_type);
        return etTargetTypeEconsist;
    }
    if (input == nullptr || output == nullptr) {
        context_log(g_PipelineContext, LOG_LEVEL_ERROR, "PELROTransfrom etNullArgument \n");
        return etNullArgument;
    }
    if (!is_initialised_size(width, height)) {
        context_log(g_PipelineContext, LOG_LEVEL_ERROR, "PELROTransfrom etFailure wrong size \n");
        return etFailure;
    }
    if (!pelro::is_known_source(source_type)) {
        context_log(g_PipelineContext, LOG_LEVEL_ERROR, "PELROTransfrom etFailure wrong src \n");
        return etFailure;
    }
    context_log(g_PipelineContext, LOG_LEVEL_INFO, "PELROTransfrom target type =%d \n",
                target_type);
    const pelro::StageRunner runner = pelro::runner_for(pelro::route_for(source_type, target_type));
    if (runner == nullptr)
        return etUnsupportedTarget;
    return runner(input, width, height, output) ? etSuccess : etFailure;
}

}  // namespace

// A C host cannot catch a C++ exception: one leaving these functions would end the host process.
// A logger that cannot be built only turns logging off; what is left is running out of memory in
// the logging set-up, which publishes nothing, so the call fails and the next one tries again.
//
// Camera hosts commonly capture on one thread and reconfigure on another. The two exports drive
// one default pipeline, with one command queue and one set of host frames, so every call, the lazy
// first initialisation included, holds one process-wide lock for its whole length: calls from
// several threads are serialised. The lock is a constant-initialised std::mutex, ready before any
// code of the host runs.

namespace {
std::mutex g_CallLock;

// In a child forked after its parent used the OpenCL runtime, every call fails at once: the
// runtime's worker threads do not exist there, so its first call would never return, and the call
// lock may be held for ever by a thread of the parent. Nothing is locked or touched but the log.
bool in_forked_child(const char* function) {
    if (!opencl_runtime_of_another_process())
        return false;
    context_log(g_PipelineContext, LOG_LEVEL_ERROR, "%s etFailure %s", function,
                kOpenclRuntimeOfParentLine);
    return true;
}

}  // namespace

int PELROTransfromInit(int width, int height, int target_type) {
    if (in_forked_child("PELROTransfromInit"))
        return etFailure;
    const std::lock_guard<std::mutex> serialised(g_CallLock);
    try {
        return transform_init(width, height, target_type);
    } catch (const std::exception&) {
        return etFailure;
    }
}

int PELROTransfrom(int source_type, int target_type, int width, int height,
                   const unsigned short* input, unsigned short* output) {
    if (in_forked_child("PELROTransfrom"))
        return etFailure;
    const std::lock_guard<std::mutex> serialised(g_CallLock);
    try {
        return transform(source_type, target_type, width, height, input, output);
    } catch (const std::exception&) {
        return etFailure;
    }
}
