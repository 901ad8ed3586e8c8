// The stage runner that carries a frame along each route of api/routes.h.
#pragma once

#include <cstdint>

#include "api/routes.h"
#include "pipeline/pipeline_context.h"

namespace pelro {

// A runner on a pipeline of the caller's.
using PipelineRunner = bool (*)(PipelineContext& pipeline, const uint16_t* input, uint16_t* output);
// A runner on the default pipeline of the two exports (g_PipelineContext).
using StageRunner = bool (*)(const uint16_t* input, int width, int height, uint16_t* output);

// Null for Route::None.
PipelineRunner pipeline_runner_for(Route route);
StageRunner runner_for(Route route);

}  // namespace pelro
