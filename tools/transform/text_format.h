// printf-style formatting into a std::string.
#pragma once

#include <string>

namespace pelro::transform {

std::string format(const char* pattern, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace pelro::transform
