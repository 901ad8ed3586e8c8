// The same bytes as "DQ_params.txt" to every reader of that file, failing on any difference:
// - the library's side-file step (load_dq_params), through a real file in the working directory,
//   with what it logs;
// - the format module's reader of a file by name, which pelro-transform's --info and checks use;
// - the format module's parser of text, which the synthetic rig, the model and the tests use.
// They must agree on every value in force, on every refusal the library logs, and on whether the
// file is there at all.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/pipeline.h"
#include "pipeline/side_file_formats.h"
#include "tests/fuzz/capturing_log.h"
#include "tests/fuzz/fuzz_support.h"

using namespace side_file_formats;

namespace {

bool same(const DQ_params& a, const DQ_params& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string format_line(const char* format, int a, int b = 0, const char* key = nullptr) {
    char text[256];
    if (key != nullptr)
        std::snprintf(text, sizeof text, format, key, a, b);
    else
        std::snprintf(text, sizeof text, format, a);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::CapturingLogger& log = fuzz::side_file_step_log();

    fuzz::write_scratch_file(kDqParamsFileName, data, size);
    g_PipelineContext.DQ_params_obj = DQ_params{};
    if (load_dq_params() != etSuccess)
        std::abort();
    const DQ_params library = g_PipelineContext.DQ_params_obj;

    const std::optional<DqParamsReading> tool = read_dq_params_file(kDqParamsFileName);
    const DqParamsReading text =
        parse_dq_params(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!tool || !same(library, tool->values) || !same(library, text.values))
        std::abort();

    // What the library logged: one line per refusal, then the dump of the values in force.
    std::vector<std::string> expected;
    for (const DqRefusal& refusal : text.refusals)
        expected.push_back(format_line("DQ params : refused %s = %d, keeping %d\n", refusal.value,
                                       refusal.kept, kDqParameters[refusal.parameter].key));
    expected.push_back("DQ params : \n");
    for (const DqParameter& parameter : kDqParameters)
        expected.push_back(format_line(parameter.dump_format, library.*parameter.member));
    if (log.lines.size() != expected.size())
        std::abort();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (log.lines[i].text != expected[i])
            std::abort();
    }
    if (tool->refusals.size() != text.refusals.size() ||
        tool->diagnostics.size() != text.diagnostics.size())
        std::abort();
    for (std::size_t i = 0; i < text.diagnostics.size(); ++i) {
        if (tool->diagnostics[i].problem != text.diagnostics[i].problem ||
            tool->diagnostics[i].line != text.diagnostics[i].line)
            std::abort();
    }
    return 0;
}
