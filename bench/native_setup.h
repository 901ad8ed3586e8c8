// The native reference's DQ set-up taken from an initialised pipeline: its definitions, variant and
// tables, so that native code filters with exactly what the pipeline's kernel reads.
#pragma once

#include "bench/native_reference.h"
#include "pipeline/pipeline_context.h"
#include "tests/kernels/device_program.h"

namespace bench {

inline native::DqSetup native_dq_setup(const PipelineContext& g) {
    native::DqSetup dq;
    dq.definitions = kernel_test::model_definitions(g.DQ_params_obj);
    dq.dq_type = g.DQ_params_obj.DQ_type;
    dq.expLUT.assign(g.ExpLUT, g.ExpLUT + MAX_LUT_EXP);
    dq.mulLUT.assign(g.MulLUT, g.MulLUT + MUL_LUT_SIZE);
    const int spatial = g.DQ_params_obj.ShadowRegsSpatWeight;
    dq.ws1.assign(g.WS[spatial], g.WS[spatial] + DQ_WINDOW_CELLS);
    dq.ws2.assign(g.WS[3], g.WS[3] + DQ_WINDOW_CELLS);
    return dq;
}

}  // namespace bench
