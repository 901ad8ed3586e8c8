// The DQ parameters the benchmarks run the filter with, as "DQ_params.txt" pairs: unit scale, no
// shift of the weighted sum, the jump-code penalty and the confidence rules on, so that the filter
// does the work of a real set-up (the defaults scale every filtered value by 0).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

inline std::vector<std::pair<std::string, int>> working_dq_params() {
    return {{"ShadowRegsDqScale", 1},  {"ShadowRegsDqDivShift", 0}, {"ShadowRegsSpatWeight", 1},
            {"ShadowRegsDqSigmaJ", 2}, {"ShadowRegsMinWc", 10},     {"ShadowRegsDqInconfMode", 1}};
}

// The same as the text of a "DQ_params.txt".
inline std::string working_dq_params_text() {
    return test_support::dq_params_text(working_dq_params());
}
