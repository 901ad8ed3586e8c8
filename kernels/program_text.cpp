#include "kernels/kernels.h"

namespace kernels {
namespace {

// One entry per line of pelro_program.cl, generated at build time.
const char* const k_ProgramLines[] = {
#include "pelro_program_lines.inc"
};

}  // namespace

const char* const* program_lines() {
    return k_ProgramLines;
}

std::size_t program_line_count() {
    return sizeof(k_ProgramLines) / sizeof(k_ProgramLines[0]);
}

}  // namespace kernels
