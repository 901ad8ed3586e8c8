// What a log file holds for a text: the file logger writes in text mode, so on Windows every line
// feed lands as CR LF.
#pragma once

#include <string>

inline std::string NativeLineEnds(const std::string& text) {
#if defined(_WIN32)
    std::string native;
    for (char c : text)
        native += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return native;
#else
    return text;
#endif
}
