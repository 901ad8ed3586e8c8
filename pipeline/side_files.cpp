// The two side files read at every initialisation, from the working directory: the calibration
// coefficients ("Rcoef.bin" for range, "Zcoef.bin" for Z) and the DQ filter parameters. Their
// formats are side_file_formats'; this step picks the files, fills the context and logs.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "pipeline/pipeline.h"
#include "pipeline/side_file_formats.h"

int load_coefficients(int target_type) {
    const side_file_formats::CoefficientFileChoice choice =
        side_file_formats::coefficient_file_for_target(target_type);
    if (choice.file_name == nullptr)
        return etSuccess;
    // zmode is settled by the target type even when its file turns out to be missing.
    g_PipelineContext.zmode = choice.zmode;

    const std::optional<side_file_formats::CoefficientReading> reading =
        side_file_formats::read_coefficient_file(choice.file_name);
    if (!reading)
        return etFileNotFound;
    // A short file leaves the missing entries at 0 rather than at an earlier calibration's values.
    std::copy(reading->values.begin(), reading->values.end(), g_PipelineContext.coef);
    if (reading->floats_read < COEF_FILE_COUNT)
        context_log(LOG_LEVEL_ERROR, "load_coefficients %s holds only %d of %d floats\n",
                    choice.file_name, reading->floats_read, COEF_FILE_COUNT);
    return etSuccess;
}

int load_dq_params() {
    using side_file_formats::kDqParameters;
    DQ_params& params = g_PipelineContext.DQ_params_obj;
    params = side_file_formats::default_dq_params();

    const std::optional<side_file_formats::DqParamsReading> reading =
        side_file_formats::read_dq_params_file(side_file_formats::kDqParamsFileName);
    if (!reading)
        return etFileNotFound;
    for (const side_file_formats::DqRefusal& refusal : reading->refusals)
        context_log(LOG_LEVEL_ERROR, "DQ params : refused %s = %d, keeping %d\n",
                    kDqParameters[refusal.parameter].key, refusal.value, refusal.kept);
    params = reading->values;

    context_log(LOG_LEVEL_INFO, "DQ params : \n");
    for (const side_file_formats::DqParameter& parameter : kDqParameters)
        context_log(LOG_LEVEL_INFO, parameter.dump_format, params.*parameter.member);
    return etSuccess;
}

void warn_about_dq_params() {
    const DQ_params& params = g_PipelineContext.DQ_params_obj;
    // Only dq_new scales its result; the integer kernel "dq" (DQ_type 0) ignores the setting.
    if (params.DQ_type != 0 && params.ShadowRegsDqScale == 0)
        context_log(LOG_LEVEL_ERROR,
                    "DQ params : ShadowRegsDqScale = 0 makes every filtered pixel 0; set "
                    "ShadowRegsDqScale in DQ_params.txt (the filtered value is the weighted mean "
                    ">> ShadowRegsDqDivShift, times ShadowRegsDqScale)\n");
}
