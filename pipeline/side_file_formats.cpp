#include "pipeline/side_file_formats.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace side_file_formats {

namespace {

constexpr bool rows_in_index_order() {
    for (int i = 0; i < COEF_FILE_COUNT; ++i) {
        if (kCoefficients[i].index != i)
            return false;
    }
    return true;
}
static_assert(rows_in_index_order(), "the coefficient layout lists every index once, in order");

// Longest part of a token that a message quotes; the rest is shown as "...".
constexpr std::size_t kQuotedLength = 64;

// The characters of a DQ parameter file, one at a time, with the line they stand on. The library
// reads the file as a stream, so that a file of any size is read only as far as its pairs go.
class CharSource {
  public:
    virtual ~CharSource() = default;
    int get() {
        const int c = peek();
        m_Peeked = false;
        if (c == '\n')
            ++m_Line;
        return c;
    }
    int peek() {
        if (!m_Peeked) {
            m_PeekedChar = read_char();
            m_Peeked = true;
        }
        return m_PeekedChar;
    }
    int line() const { return m_Line; }

  protected:
    virtual int read_char() = 0;  // EOF at the end

  private:
    bool m_Peeked = false;
    int m_PeekedChar = EOF;
    int m_Line = 1;
};

class TextSource : public CharSource {
  public:
    explicit TextSource(std::string_view text) : m_Text(text) {}

  protected:
    int read_char() override {
        return m_At < m_Text.size() ? static_cast<unsigned char>(m_Text[m_At++]) : EOF;
    }

  private:
    std::string_view m_Text;
    std::size_t m_At = 0;
};

class FileSource : public CharSource {
  public:
    explicit FileSource(std::FILE* file) : m_File(file) {}

  protected:
    int read_char() override { return std::fgetc(m_File); }

  private:
    std::FILE* m_File;
};

// White space as the C library's "C" locale knows it.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

void skip_white_space(CharSource& in) {
    while (in.peek() != EOF && is_space(in.peek()))
        in.get();
}

void append_quoted(std::string& quoted, int c) {
    if (quoted.size() < kQuotedLength)
        quoted += static_cast<char>(c);
    else if (quoted.size() == kQuotedLength)
        quoted += "...";
}

struct Token {
    std::string kept;    // the first kMaxDqKeyLength characters, which the library compares
    std::string quoted;  // for messages
    bool too_long = false;
    int line = 0;
};

// One run of characters that are not white space, after the white space before it; false at the
// end of the text.
bool read_token(CharSource& in, Token& token) {
    skip_white_space(in);
    token = Token{};
    token.line = in.line();
    std::size_t length = 0;
    while (in.peek() != EOF && !is_space(in.peek())) {
        const int c = in.get();
        if (length++ < kMaxDqKeyLength)
            token.kept += static_cast<char>(c);
        else
            token.too_long = true;
        append_quoted(token.quoted, c);
    }
    return length > 0;
}

struct Value {
    int16_t low_bits = 0;  // the low 16 bits of the exact value, as a signed number
    bool wrapped = false;  // the exact value lies outside the signed 16-bit range
    bool runs_into_text = false;
    std::string quoted;
    int line = 0;
};

// An optionally signed run of decimal digits, read as the C library's integer conversion reads it:
// it ends at the first character that is not a digit, which then begins the next key. The digits
// are accumulated modulo 2^32, which keeps the low 16 bits exact however long the number is.
bool read_value(CharSource& in, Value& value) {
    skip_white_space(in);
    value = Value{};
    value.line = in.line();
    bool negative = false;
    if (in.peek() == '+' || in.peek() == '-') {
        negative = in.peek() == '-';
        append_quoted(value.quoted, in.get());
    }
    uint32_t accumulated = 0;
    uint32_t magnitude = 0;  // saturates just above the largest 16-bit magnitude
    bool any_digit = false;
    while (is_digit(in.peek())) {
        const int c = in.get();
        const uint32_t digit = static_cast<uint32_t>(c - '0');
        accumulated = accumulated * 10u + digit;
        magnitude = std::min<uint32_t>(magnitude * 10u + digit, 65536u);
        any_digit = true;
        append_quoted(value.quoted, c);
    }
    if (!any_digit)
        return false;
    if (negative)
        accumulated = 0u - accumulated;
    // Two's complement reinterpretation, defined in C++17 as modulo 2^16.
    value.low_bits = static_cast<int16_t>(static_cast<uint16_t>(accumulated & 0xFFFFu));
    value.wrapped = magnitude > (negative ? 32768u : 32767u);
    value.runs_into_text = in.peek() != EOF && !is_space(in.peek());
    return true;
}

int find_parameter(const Token& key) {
    if (key.too_long)
        return -1;
    // The library compares its key buffer as a C string: a NUL byte ends the key there.
    const std::string_view compared(key.kept.c_str());
    for (int i = 0; i < kDqParameterCount; ++i) {
        if (compared == kDqParameters[i].key)
            return i;
    }
    return -1;
}

class DqParser {
  public:
    DqParser(CharSource& in, std::string_view file_name) : m_In(in), m_File(file_name) {}

    DqParamsReading run() {
        int pairs = 0;
        for (; pairs < kMaxDqPairs; ++pairs) {
            Token key;
            Value value;
            if (!read_token(m_In, key))
                return std::move(m_Reading);
            if (!read_value(m_In, value)) {
                add(value.line, Severity::Error, Problem::ValueNotANumber,
                    "reading stops at '" + key.quoted + "': its value is no integer");
                return std::move(m_Reading);
            }
            if (value.runs_into_text) {
                add(value.line, Severity::Error, Problem::ValueRunsIntoText,
                    "the value of '" + key.quoted + "' is read as " + value.quoted +
                        " and the text right after it as the next key");
            }
            if (value.wrapped) {
                add(value.line, Severity::Error, Problem::ValueWrapped,
                    key.quoted + " " + value.quoted +
                        " keeps its low 16 bits: " + std::to_string(value.low_bits));
            }
            store(key, value);
        }
        Token unread;
        if (read_token(m_In, unread)) {
            add(unread.line, Severity::Error, Problem::PairsBeyondLimit,
                "the library reads only the first " + std::to_string(kMaxDqPairs) + " pairs; '" +
                    unread.quoted + "' and what follows are not read");
        }
        return std::move(m_Reading);
    }

  private:
    void add(int line, Severity severity, Problem problem, std::string message) {
        Diagnostic diagnostic;
        diagnostic.file = m_File;
        diagnostic.line = line;
        diagnostic.severity = severity;
        diagnostic.problem = problem;
        diagnostic.message = std::move(message);
        m_Reading.diagnostics.push_back(std::move(diagnostic));
    }

    void store(const Token& key, const Value& value) {
        if (key.too_long) {
            // Longer than kMaxDqKeyLength characters; worded as an unknown key, which it is too.
            add(key.line, Severity::Error, Problem::KeyTooLong,
                "key '" + key.quoted + "' is not one the library knows: ignored");
            return;
        }
        const int index = find_parameter(key);
        if (index < 0) {
            add(key.line, Severity::Warning, Problem::UnknownKey,
                "key '" + key.quoted + "' is not one the library knows: ignored");
            return;
        }
        const DqParameter& parameter = kDqParameters[index];
        int16_t& in_force = m_Reading.values.*parameter.member;
        DqSetting& setting = m_Reading.settings[index];
        if (value.low_bits < parameter.minimum || value.low_bits > parameter.maximum) {
            setting.refused = true;
            setting.refused_value = value.low_bits;
            m_Reading.refusals.push_back({index, value.low_bits, in_force});
            add(value.line, Severity::Error, Problem::ValueRefused,
                std::string(parameter.key) + " " + std::to_string(value.low_bits) +
                    " is refused by the library, allowed " + std::to_string(parameter.minimum) +
                    ".." + std::to_string(parameter.maximum) + "; " + std::to_string(in_force) +
                    " stays");
            return;
        }
        in_force = value.low_bits;
        setting = DqSetting{true, false, 0};
    }

    CharSource& m_In;
    std::string m_File;
    DqParamsReading m_Reading;
};

}  // namespace

std::string format_diagnostic(const Diagnostic& diagnostic) {
    if (diagnostic.line > 0)
        return diagnostic.file + ":" + std::to_string(diagnostic.line) + ": " + diagnostic.message;
    return diagnostic.file + ": " + diagnostic.message;
}

DqParamsReading parse_dq_params(std::string_view text, std::string_view file_name) {
    TextSource in(text);
    return DqParser(in, file_name).run();
}

DqParamsReading read_dq_params(std::FILE* file, std::string_view file_name) {
    FileSource in(file);
    return DqParser(in, file_name).run();
}

namespace {

// A side file that is no regular file counts as missing: a folder would read as empty (a
// calibration of zeros), and opening a FIFO would wait for a writer. Paths are UTF-8; Windows
// opens them as UTF-16, since its narrow calls would read them in the ANSI code page.
std::FILE* open_regular_file(const std::string& path, const char* mode) {
    std::error_code error;
#if defined(_WIN32)
    const std::filesystem::path native = std::filesystem::u8path(path);
    if (!std::filesystem::is_regular_file(native, error))
        return nullptr;
    const std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(native.c_str(), wide_mode.c_str());
#else
    if (!std::filesystem::is_regular_file(path, error))
        return nullptr;
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace

std::optional<DqParamsReading> read_dq_params_file(const std::string& path) {
    std::FILE* file = open_regular_file(path, "r");
    if (file == nullptr)
        return std::nullopt;
    DqParamsReading reading = read_dq_params(file, path);
    std::fclose(file);
    return reading;
}

CoefficientReading parse_coefficients(const unsigned char* bytes, std::size_t size,
                                      std::string_view file_name) {
    CoefficientReading reading;
    reading.floats_read = static_cast<int>(std::min<std::size_t>(size / 4, COEF_FILE_COUNT));
    for (int i = 0; i < reading.floats_read; ++i) {
        const unsigned char* at = bytes + 4 * i;
        const uint32_t word =
            uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
        std::memcpy(&reading.values[i], &word, sizeof word);
    }
    if (reading.floats_read < COEF_FILE_COUNT) {
        Diagnostic diagnostic;
        diagnostic.file = std::string(file_name);
        diagnostic.byte_count = size;
        diagnostic.severity = Severity::Error;
        diagnostic.problem = Problem::ShortCoefficientFile;
        diagnostic.message = "holds only " + std::to_string(reading.floats_read) + " of " +
                             std::to_string(COEF_FILE_COUNT) + " floats (" + std::to_string(size) +
                             " bytes): the library takes the rest as 0";
        reading.diagnostics.push_back(std::move(diagnostic));
    }
    return reading;
}

std::optional<CoefficientReading> read_coefficient_file(const std::string& path) {
    std::FILE* file = open_regular_file(path, "rb");
    if (file == nullptr)
        return std::nullopt;
    unsigned char bytes[COEF_FILE_BYTES];
    const std::size_t size = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    return parse_coefficients(bytes, size, path);
}

std::array<unsigned char, COEF_FILE_BYTES> coefficient_file_bytes(
    const std::array<float, COEF_FILE_COUNT>& values) {
    std::array<unsigned char, COEF_FILE_BYTES> bytes{};
    for (int i = 0; i < COEF_FILE_COUNT; ++i) {
        uint32_t word;
        std::memcpy(&word, &values[i], sizeof word);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>((word >> (8 * b)) & 0xFFu);
    }
    return bytes;
}

namespace {

// What diagnostics name as the source of the text given in place of "DQ_params.txt".
constexpr char kDqParamsTextName[] = "dq_params_text";

}  // namespace

std::optional<CoefficientReading> read_coefficients(const SideFileSource& source,
                                                    const char* file_name) {
    if (source.coefficients == nullptr)
        return read_coefficient_file(source.path(file_name));
    CoefficientReading given;
    std::copy(source.coefficients, source.coefficients + COEF_FILE_COUNT, given.values.begin());
    given.floats_read = COEF_FILE_COUNT;
    return given;
}

std::optional<DqParamsReading> read_dq_params(const SideFileSource& source) {
    if (source.dq_params_text == nullptr)
        return read_dq_params_file(source.path(kDqParamsFileName));
    return parse_dq_params(source.dq_params_text, kDqParamsTextName);
}

Diagnostic missing_dq_params(const std::string& path) {
    Diagnostic missing;
    missing.file = path;
    missing.severity = Severity::Error;
    missing.message =
        "is missing: the DQ filter would run with the library's defaults, whose "
        "ShadowRegsDqScale of 0 makes every filtered pixel 0; put the camera's DQ parameters "
        "there (pelro-transform --info shows the settings)";
    return missing;
}

std::vector<Diagnostic> check_side_files(const SideFileSource& source, int target_type) {
    std::vector<Diagnostic> problems;
    if (const char* name = coefficient_file_for_target(target_type).file_name)
        if (const auto reading = read_coefficients(source, name))
            problems = reading->diagnostics;
    if (!source.filtered_target)
        return problems;  // the DQ parameters act on the filtered targets only
    const auto reading = read_dq_params(source);
    if (!reading) {
        if (!source.allow_default_dq_params)
            problems.push_back(missing_dq_params(source.path(kDqParamsFileName)));
        return problems;
    }
    problems.insert(problems.end(), reading->diagnostics.begin(), reading->diagnostics.end());
    return problems;
}

}  // namespace side_file_formats

std::string SideFileSource::path(const char* name) const {
    if (folder.empty())
        return name;
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}
