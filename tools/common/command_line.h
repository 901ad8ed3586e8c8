// What both tools' command lines share: CLI11 set up the same way (--opt=value and --opt value,
// --help, --version, the last of a repeated option wins), its complaints turned into one line
// that names the option, and the readers of the values both tools take (a frame size, a unit, a
// number). Each tool declares its options in its own command_line.cpp; its run logic gets the
// finished options.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tools/common/image_io.h"

namespace pelro::command_line {

// A bad command line: the message names the option and what it accepts. Exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
constexpr int kUsageExitStatus = 2;

// A CLI11 application for `tool`, with -h/--help, --version, --opt=value and last-one-wins.
// `usage` goes first in --help, `footer` after the options.
void set_up(CLI::App& app, const std::string& usage, const std::string& footer);

// A value option read as text and converted by the tool after parsing, so that every conversion
// error names the option in the tool's own words. `value_name` shows in --help ("WxH", "MM").
CLI::Option* add_text(CLI::App& app, const std::string& names, const std::string& value_name,
                      std::optional<std::string>& text, const std::string& description);

// Parses; true when the tool should run, false when --help or --version has been printed. Throws
// UsageError for an unknown option, a missing value or a second positional argument.
bool parse(CLI::App& app, int argc, char** argv);

// "pelro-transform 1.0.0".
std::string version_line(const std::string& tool);

// Value readers: each throws UsageError naming `option` and the values it accepts.
long whole_number(const std::string& option, const std::string& text, long low, long high);
double number(const std::string& option, const std::string& text);
// "AxB" as two whole numbers within [low, high], split at any of `separators`.
std::pair<long, long> number_pair(const std::string& option, const std::string& text,
                                  const std::string& separators, long low, long high);
// "WxH", 1 to 16384 pixels each way.
image_io::FrameSize frame_size(const std::string& option, const std::string& text);
// Millimetres per count of a range or Z word, above 0.
double unit_mm(const std::string& option, const std::string& text);

}  // namespace pelro::command_line
