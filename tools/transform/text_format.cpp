/*
 * Formats printf-style arguments in two passes, one to measure and one to write.
 */
#include "tools/transform/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace pelro::transform {

std::string format(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    // A pass uses up its va_list, so the measuring pass gets a copy.
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), pattern, arguments);
    va_end(arguments);
    return text.data();
}

}  // namespace pelro::transform
