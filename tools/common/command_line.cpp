/*
 * Prepares a CLI11 parser, runs it and turns option texts into checked numbers. set_up has to come
 * before parse, which relies on the --version flag and the allowed extras registered there. Bad
 * input ends as a UsageError both in parse and in the number readers, so a tool can handle the two
 * alike. When parse returns false, the help or the version has been printed and the tool has
 * nothing left to do.
 */
#include "tools/common/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace pelro::command_line {

namespace {

constexpr size_t kHelpWidth = 100;
constexpr size_t kOptionColumn = 24;

// Words of `text` in lines of at most `width` characters.
std::string wrapped(const std::string& text, size_t width) {
    std::string lines;
    size_t line_length = 0;
    size_t start = 0;
    while (start < text.size()) {
        // The last word has no space behind it, so find returns npos and min turns that into the
        // end of the text.
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        // The 1 counts the space before the word. At width 10, "one two three" breaks before
        // "three", as 7 + 1 + 5 is 13. A word longer than the width stays whole on a line of its
        // own.
        if (line_length > 0 && line_length + 1 + word.size() > width) {
            lines += '\n';
            line_length = 0;
        } else if (line_length > 0) {
            lines += ' ';
            ++line_length;
        }
        lines += word;
        line_length += word.size();
        start = end + 1;
    }
    return lines;
}

// --help starts with the tool's own usage lines instead of CLI11's one-line summary, and wraps
// the descriptions of the options beside their names.
class UsageFirstFormatter : public CLI::Formatter {
  public:
    explicit UsageFirstFormatter(std::string usage) : m_Usage(std::move(usage)) {}
    std::string make_usage(const CLI::App*, std::string) const override { return m_Usage; }
    std::string make_option_desc(const CLI::Option* option) const override {
        // The names take the first 24 columns, which leaves 76 characters for each line of the
        // description.
        return wrapped(CLI::Formatter::make_option_desc(option), kHelpWidth - kOptionColumn);
    }

  private:
    std::string m_Usage;
};

// CLI11 names the option before a colon: "--scene: 1 required TEXT missing".
std::string option_named_in(const std::string& message) {
    // Without a colon the result is empty, which tells parse to show CLI11's whole message
    // instead.
    const size_t colon = message.find(':');
    return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

}  // namespace

void set_up(CLI::App& app, const std::string& usage, const std::string& footer) {
    // The formatter has to be installed before the column width is set below, because the width is
    // stored in the formatter in use at that moment.
    app.formatter(std::make_shared<UsageFirstFormatter>(usage));
    app.footer(footer);
    app.add_flag("--version", "print the tool's version and exit");
    app.allow_extras();  // told apart and reported by parse()
    // New options copy these defaults when they are added, so set_up has to run before a tool adds
    // its own. When an option is repeated, its last value counts.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(kOptionColumn);
}

// The callback keeps a reference to `text`, which therefore has to outlive the parsing. It runs
// only for an option that was given, so an untouched `text` means the option was absent.
CLI::Option* add_text(CLI::App& app, const std::string& names, const std::string& value_name,
                      std::optional<std::string>& text, const std::string& description) {
    return app
        .add_option_function<std::string>(
            names, [&text](const std::string& value) { text = value; }, description)
        ->type_name(value_name);
}

bool parse(CLI::App& app, int argc, char** argv) {
    // CallForHelp and ArgumentMismatch both derive from ParseError, so their handlers have to
    // stand before the general one.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return false;
    } catch (const CLI::ArgumentMismatch& error) {
        const std::string option = option_named_in(error.what());
        throw UsageError(option.empty() ? error.what() : option + " needs a value");
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what());
    }
    // Unknown options are looked for among all the words first, so "a.png --bogus" complains about
    // --bogus and not about a.png. A lone "-" counts as an argument.
    for (const std::string& word : app.remaining()) {
        if (word.size() > 1 && word[0] == '-') {
            throw UsageError("unknown option '" + word + "'");
        }
    }
    if (!app.remaining().empty()) {
        throw UsageError("unexpected argument '" + app.remaining().front() + "'");
    }
    // Checked after the leftover words, so --version beside an unknown option is still an error.
    if (app.count("--version") > 0) {
        std::cout << version_line(app.get_name()) << "\n";
        return false;
    }
    return true;
}

std::string version_line(const std::string& tool) {
    return tool + " " + PELRO_VERSION;
}

long whole_number(const std::string& option, const std::string& text, long low, long high) {
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // "12x" stops at the x and fails the test of *end. An empty text would pass that test and read
    // as 0, hence its own check. Both bounds are allowed values.
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
        throw UsageError(option + " needs a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

double number(const std::string& option, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod reads "inf" and "nan" without an error, so isfinite has to turn them away.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
        throw UsageError(option + " needs a number, not '" + text + "'");
    }
    return value;
}

std::pair<long, long> number_pair(const std::string& option, const std::string& text,
                                  const std::string& separators, long low, long high) {
    // Only the first separator splits. The rest of "640x480x3" is "480x3" and that of "640x" is
    // empty, and whole_number refuses both.
    const size_t split = text.find_first_of(separators);
    if (split == std::string::npos) {
        throw UsageError(option + " needs two numbers as in '640" + separators.substr(0, 1) +
                         "480', not '" + text + "'");
    }
    return {whole_number(option, text.substr(0, split), low, high),
            whole_number(option, text.substr(split + 1), low, high)};
}

image_io::FrameSize frame_size(const std::string& option, const std::string& text) {
    // The range keeps both values well inside an int, so the casts below lose nothing.
    const auto [width, height] = number_pair(option, text, "xX", 1, 16384);
    return {static_cast<int>(width), static_cast<int>(height)};
}

double unit_mm(const std::string& option, const std::string& text) {
    const double value = number(option, text);
    // Both ends are excluded: 0.001 passes, while 0 and 1000000 are refused.
    if (!(value > 0 && value < 1e6)) {
        throw UsageError(option + " must be above 0 (millimetres per count of a word), not '" +
                         text + "'");
    }
    return value;
}

}  // namespace pelro::command_line
