// The two side files read at every initialisation: the calibration coefficients ("Rcoef.bin" for
// range, "Zcoef.bin" for Z) and the DQ filter parameters, from the pipeline's folder (the working
// directory for the default pipeline) or given in memory. Their formats are side_file_formats';
// this step picks the files, fills the pipeline and logs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pipeline/pipeline.h"
#include "pipeline/side_file_formats.h"

namespace sff = side_file_formats;

namespace {

void append(std::vector<sff::Diagnostic>* problems, const std::vector<sff::Diagnostic>& found) {
    if (problems != nullptr)
        problems->insert(problems->end(), found.begin(), found.end());
}

}  // namespace

int load_coefficients(PipelineContext& pipeline, int target_type, const SideFileSource& source,
                      std::vector<sff::Diagnostic>* problems) {
    const sff::CoefficientFileChoice choice = sff::coefficient_file_for_target(target_type);
    if (choice.file_name == nullptr)
        return etSuccess;
    // zmode is settled by the target type even when its file turns out to be missing.
    pipeline.zmode = choice.zmode;

    const std::optional<sff::CoefficientReading> reading =
        sff::read_coefficients(source, choice.file_name);
    if (!reading)
        return etFileNotFound;
    append(problems, reading->diagnostics);
    // A short file leaves the missing entries at 0 rather than at an earlier calibration's values.
    std::copy(reading->values.begin(), reading->values.end(), pipeline.coef);
    if (reading->floats_read < COEF_FILE_COUNT) {
        context_log(pipeline, LOG_LEVEL_ERROR, "load_coefficients %s holds only %d of %d floats\n",
                    source.path(choice.file_name).c_str(), reading->floats_read, COEF_FILE_COUNT);
        // Its triangulation would be wrong everywhere: the set-up fails instead.
        return source.strict ? static_cast<int>(etInvalidSideFile) : static_cast<int>(etFailure);
    }
    return etSuccess;
}

int load_coefficients(int target_type) {
    const int result = load_coefficients(g_PipelineContext, target_type, SideFileSource{});
    return result == etFileNotFound ? etFileNotFound : etSuccess;
}

int load_dq_params(PipelineContext& pipeline, const SideFileSource& source,
                   std::vector<sff::Diagnostic>* problems) {
    using sff::kDqParameters;
    DQ_params& params = pipeline.DQ_params_obj;
    params = sff::default_dq_params();

    const std::optional<sff::DqParamsReading> reading = sff::read_dq_params(source);
    if (!reading)
        return etFileNotFound;
    append(problems, reading->diagnostics);
    for (const sff::DqRefusal& refusal : reading->refusals)
        context_log(pipeline, LOG_LEVEL_ERROR, "DQ params : refused %s = %d, keeping %d\n",
                    kDqParameters[refusal.parameter].key, refusal.value, refusal.kept);
    params = reading->values;

    context_log(pipeline, LOG_LEVEL_INFO, "DQ params : \n");
    for (const sff::DqParameter& parameter : kDqParameters)
        context_log(pipeline, LOG_LEVEL_INFO, parameter.dump_format, params.*parameter.member);
    return etSuccess;
}

int load_dq_params() {
    return load_dq_params(g_PipelineContext, SideFileSource{});
}

void warn_about_dq_params(PipelineContext& pipeline) {
    const DQ_params& params = pipeline.DQ_params_obj;
    // Only dq_new scales its result; the integer kernel "dq" (DQ_type 0) ignores the setting.
    if (params.DQ_type != 0 && params.ShadowRegsDqScale == 0)
        context_log(pipeline, LOG_LEVEL_ERROR,
                    "DQ params : ShadowRegsDqScale = 0 makes every filtered pixel 0; set "
                    "ShadowRegsDqScale in DQ_params.txt (the filtered value is the weighted mean "
                    ">> ShadowRegsDqDivShift, times ShadowRegsDqScale)\n");
}

void warn_about_dq_params() {
    warn_about_dq_params(g_PipelineContext);
}
