// The five stage runners: each carries one frame through the device stages of its route on one
// pipeline and reads the result into the caller's output frame.
//
// Frames are width x height unsigned 16-bit words, row-major, and must have the size the pipeline
// was initialised for (its set-up succeeded with it): the runners move and launch over that size,
// the one held in the pipeline's context. Each runner returns true when the output frame is
// complete and false when an OpenCL call failed; the failed call has then been logged and nothing
// else of the run is.
//
// Each runner also comes in the form the two exports' default pipeline uses: on g_PipelineContext,
// with the caller's width and height, which the entry point has checked against the pipeline's.
#pragma once

#include <cstdint>

#include "pipeline/pipeline_context.h"

// Raw frame -> decoded column words (64 x column).
bool run_decode(PipelineContext& pipeline, const uint16_t* input, uint16_t* output);
bool run_decode(const uint16_t* input, int width, int height, uint16_t* output);

// Raw frame -> decode -> range or Z, unfiltered.
bool run_ruvfull(PipelineContext& pipeline, const uint16_t* input, uint16_t* output);
bool run_ruvfull(const uint16_t* input, int width, int height, uint16_t* output);

// Raw frame -> decode -> range or Z -> DQ filter.
bool run_dq_full(PipelineContext& pipeline, const uint16_t* input, uint16_t* output);
bool run_dq_full(const uint16_t* input, int width, int height, uint16_t* output);

// Frame already decoded by the camera (column in bits 0..9, jump code in bits 10..12), split on
// the host -> range or Z -> DQ filter.
bool run_dq_post_decode(PipelineContext& pipeline, const uint16_t* input, uint16_t* output);
bool run_dq_post_decode(const uint16_t* input, int width, int height, uint16_t* output);

// Range or Z frame -> DQ filter. The frame carries no jump codes, so every pixel gets jump code 0
// (valid and reliable) and its validity comes from its range value alone.
bool run_dq_post_ruv(PipelineContext& pipeline, const uint16_t* input, uint16_t* output);
bool run_dq_post_ruv(const uint16_t* input, int width, int height, uint16_t* output);
