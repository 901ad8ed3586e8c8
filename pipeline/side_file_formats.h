// The two side files of the device pipeline as data formats, without OpenCL and without logging, so
// that the library, the tools, the synthetic rig, the scalar model and the tests read and write
// them the same way:
// - "DQ_params.txt": white-space separated "key integer" pairs for the DQ filter, described by the
//   one table DQ_PARAMETERS below;
// - "Rcoef.bin" / "Zcoef.bin": 60 little-endian floats of the calibration, whose indices the one
//   table COEFFICIENT_LAYOUT below names as the range kernel does.
// Parsing gives the values the library would use plus diagnostics: where the library would skip a
// part of the file or read it differently than it is written (errors), or ignore it (warnings).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

constexpr int WS_TABLE_COUNT = 4;  // spatial weight tables of the DQ filter, picked by index

// The DQ parameters, in the field order of DQ_params and of the library's dump lines.
// X(field, key, default, minimum, maximum):
//   field    the DQ_params member, also the name in the dump line "<field> = %d\n" and, for the
//            parameters the kernels read, the name of its build-time definition;
//   key      the key that sets it in "DQ_params.txt";
//   default  the value in force when the file does not set it;
//   minimum, maximum  the values the pipeline can use; the library refuses others and keeps the
//            value in force. The spatial weight picks one of the WS tables; a negative range
//            multiplier would index the range-weight table below 0, and a negative output scale
//            would hand a negative value to the final unsigned conversion.
// clang-format off
#define DQ_PARAMETERS(X)                                                                           \
    X(DQ_type,                "DQ_type",                1,  INT16_MIN, INT16_MAX)                  \
    X(ShadowRegsMinDen,       "ShadowRegsMinDen",       0,  INT16_MIN, INT16_MAX)                  \
    X(ShadowRegsDqKr,         "ShadowRegsDqKr",         12, 0,         INT16_MAX)                  \
    X(ShadowRegsDqSigmaJ,     "ShadowRegsDqSigmaJ",     0,  INT16_MIN, INT16_MAX)                  \
    X(ShadowRegsSpatWeight,   "ShadowRegsSpatWeight",   0,  0,         WS_TABLE_COUNT - 1)         \
    /* The file key lacks the final "s" of the field name: the field name matches nothing. */     \
    X(ShadowRegsDqBypass,     "ShadowRegsDqBypas",      0,  INT16_MIN, INT16_MAX)                  \
    X(RegsDqShift,            "RegsDqShift",            4,  INT16_MIN, INT16_MAX)                  \
    X(ShadowRegsDqInconfMode, "ShadowRegsDqInconfMode", 2,  INT16_MIN, INT16_MAX)                  \
    X(ShadowRegsMinWc,        "ShadowRegsMinWc",        15, INT16_MIN, INT16_MAX)                  \
    X(ShadowRegsDqDivShift,   "ShadowRegsDqDivShift",   2,  INT16_MIN, INT16_MAX)                  \
    X(ShadowRegsDqScale,      "ShadowRegsDqScale",      0,  0,         INT16_MAX)
// clang-format on

// The DQ parameter set, each a signed 16-bit value. A plain DQ_params holds zeros; the defaults
// come from side_file_formats::default_dq_params().
struct DQ_params {
#define DQ_PARAMS_FIELD(field, key, default_value, minimum, maximum) int16_t field = 0;
    DQ_PARAMETERS(DQ_PARAMS_FIELD)
#undef DQ_PARAMS_FIELD
};

// The calibration vector as the range kernel names its entries, one row per float of the file.
// X(index, name, read, role): `read` tells whether the range kernel uses the entry at all; `role`
// groups the entries by what they do in the triangulation.
// clang-format off
#define COEFFICIENT_LAYOUT(X)                                                                      \
    X(0,  "",      false, "unused")                                                                \
    X(1,  "dummy", false, "unused")                                                                \
    X(2,  "a",     true,  "scale and offset") /* x per fifth of a pixel */                         \
    X(3,  "a1",    true,  "scale and offset") /* y per pixel */                                    \
    X(4,  "b",     true,  "scale and offset") /* x offset */                                       \
    X(5,  "c",     true,  "scale and offset") /* y offset */                                       \
    X(6,  "d0",    true,  "camera distortion") /* radial constant */                               \
    X(7,  "d1",    true,  "camera distortion")                                                     \
    X(8,  "d2",    true,  "camera distortion")                                                     \
    X(9,  "d3",    true,  "camera distortion")                                                     \
    X(10, "d4",    true,  "camera distortion")                                                     \
    X(11, "d5",    true,  "camera distortion")                                                     \
    X(12, "q",     true,  "ray norm (range)") /* constant under the norm */                        \
    X(13, "p1",    true,  "triangulation")                                                         \
    X(14, "p2",    true,  "triangulation")                                                         \
    X(15, "p3",    true,  "triangulation")                                                         \
    X(16, "p4",    true,  "triangulation")                                                         \
    X(17, "p5",    true,  "triangulation")                                                         \
    X(18, "p6",    true,  "triangulation")                                                         \
    X(19, "p7",    true,  "triangulation")                                                         \
    X(20, "p8",    true,  "triangulation")                                                         \
    X(21, "h0",    false, "unused")                                                                \
    X(22, "h1",    false, "unused")                                                                \
    X(23, "h2",    false, "unused")                                                                \
    X(24, "h3",    false, "unused")                                                                \
    X(25, "h4",    false, "unused")                                                                \
    X(26, "h5",    false, "unused")                                                                \
    X(27, "h6",    false, "unused")                                                                \
    X(28, "h7",    false, "unused")                                                                \
    X(29, "h8",    false, "unused")                                                                \
    X(30, "h9",    false, "unused")                                                                \
    X(31, "h10",   false, "unused")                                                                \
    X(32, "h11",   false, "unused")                                                                \
    X(33, "f0",    true,  "reprojection")                                                          \
    X(34, "f1",    true,  "reprojection")                                                          \
    X(35, "f2",    true,  "reprojection")                                                          \
    X(36, "f3",    true,  "reprojection")                                                          \
    X(37, "f4",    true,  "reprojection")                                                          \
    X(38, "f5",    true,  "reprojection")                                                          \
    X(39, "f6",    true,  "reprojection")                                                          \
    X(40, "f7",    true,  "reprojection")                                                          \
    X(41, "f8",    true,  "reprojection")                                                          \
    X(42, "f9",    true,  "reprojection")                                                          \
    X(43, "f10",   true,  "reprojection")                                                          \
    X(44, "f11",   true,  "reprojection")                                                          \
    X(45, "o1",    false, "unused")                                                                \
    X(46, "o2",    true,  "column") /* offset */                                                   \
    X(47, "o3",    true,  "column") /* scale per column word */                                    \
    X(48, "o4",    true,  "column") /* constant of the correction */                               \
    X(49, "dp1",   true,  "reprojected distortion")                                                \
    X(50, "dp2",   true,  "reprojected distortion")                                                \
    X(51, "dp3",   true,  "reprojected distortion")                                                \
    X(52, "dp4",   true,  "reprojected distortion")                                                \
    X(53, "dp5",   true,  "reprojected distortion")                                                \
    X(54, "ip0",   true,  "column correction") /* radial constant */                               \
    X(55, "ip1",   true,  "column correction")                                                     \
    X(56, "ip2",   true,  "column correction")                                                     \
    X(57, "ip3",   true,  "column correction")                                                     \
    X(58, "ip4",   true,  "column correction")                                                     \
    X(59, "ip5",   false, "unused")
// clang-format on

// Floats in "Rcoef.bin" / "Zcoef.bin": one per row of the layout.
#define COEFFICIENT_ROW_COUNT(index, name, read, role) +1
constexpr int COEF_FILE_COUNT = 0 COEFFICIENT_LAYOUT(COEFFICIENT_ROW_COUNT);
#undef COEFFICIENT_ROW_COUNT
constexpr std::size_t COEF_FILE_BYTES = 4 * COEF_FILE_COUNT;

// Where a pipeline's side files come from, and how strictly they are taken.
struct SideFileSource {
    std::string folder;                    // UTF-8; empty: the working directory (bare file names)
    const float* coefficients = nullptr;   // COEF_FILE_COUNT floats used instead of the file
    const char* dq_params_text = nullptr;  // the text of a "DQ_params.txt" used instead of it
    // Strict: every error found in them refuses the set-up, and so does a filtered target without
    // DQ parameters unless allowed.
    bool strict = false;
    bool filtered_target = false;  // the target's frames pass the DQ filter
    bool allow_default_dq_params = true;

    // The path of the side file `name`.
    std::string path(const char* name) const;
};

namespace side_file_formats {

inline constexpr char kDqParamsFileName[] = "DQ_params.txt";
inline constexpr char kRangeCoefficientFileName[] = "Rcoef.bin";
inline constexpr char kZCoefficientFileName[] = "Zcoef.bin";

// The calibration file a target type reads and the zmode it sets: range targets (0, 2, 5, 7) read
// "Rcoef.bin" and triangulate range along the ray, Z targets (1, 3, 6, 8) "Zcoef.bin" and Z.
// Other codes (the column word, 4) read no calibration: `file_name` is null.
struct CoefficientFileChoice {
    const char* file_name;
    uint16_t zmode;
};
constexpr CoefficientFileChoice coefficient_file_for_target(int target_type) {
    switch (target_type) {
        case 0:
        case 2:
        case 5:
        case 7:
            return {kRangeCoefficientFileName, 0};
        case 1:
        case 3:
        case 6:
        case 8:
            return {kZCoefficientFileName, 1};
        default:
            return {nullptr, 0};
    }
}

constexpr int kMaxDqPairs = 11;              // pairs the library reads; later ones stay unread
constexpr std::size_t kMaxDqKeyLength = 39;  // longer keys match nothing

// One row of DQ_PARAMETERS.
struct DqParameter {
    const char* field;
    const char* key;
    int16_t default_value;
    int16_t minimum;
    int16_t maximum;
    int16_t DQ_params::*member;
    const char* dump_format;  // "<field> = %d\n"
};

#define DQ_PARAMETER_ROW(field, key, default_value, minimum, maximum) \
    {#field, key, default_value, minimum, maximum, &DQ_params::field, #field " = %d\n"},
inline constexpr DqParameter kDqParameters[] = {DQ_PARAMETERS(DQ_PARAMETER_ROW)};
#undef DQ_PARAMETER_ROW
constexpr int kDqParameterCount = static_cast<int>(std::size(kDqParameters));

constexpr DQ_params default_dq_params() {
    DQ_params params;
#define DQ_PARAMETER_DEFAULT(field, key, default_value, minimum, maximum) \
    params.field = default_value;
    DQ_PARAMETERS(DQ_PARAMETER_DEFAULT)
#undef DQ_PARAMETER_DEFAULT
    return params;
}

// One row of COEFFICIENT_LAYOUT.
struct Coefficient {
    int index;
    const char* name;  // empty: the entry has no name in the range kernel
    bool read;
    const char* role;
};

#define COEFFICIENT_ROW(index, name, read, role) {index, name, read, role},
inline constexpr Coefficient kCoefficients[] = {COEFFICIENT_LAYOUT(COEFFICIENT_ROW)};
#undef COEFFICIENT_ROW

// The index of the coefficient the range kernel calls `name` ("a", "p2", "ip0"...). An unknown name
// throws std::invalid_argument, which in a constant expression stops the build.
constexpr int coefficient_index(std::string_view name) {
    for (const Coefficient& coefficient : kCoefficients) {
        if (!name.empty() && name == coefficient.name)
            return coefficient.index;
    }
    throw std::invalid_argument("no coefficient of that name");
}

enum class Severity {
    Warning,  // the library ignores that part of the file
    Error,    // the library skips it or reads it differently than it is written
};

enum class Problem {
    ValueNotANumber,       // reading stops at this pair
    ValueRunsIntoText,     // the digits are the value, the rest of the token the next key
    ValueWrapped,          // outside the signed 16-bit range: the low 16 bits are kept
    ValueRefused,          // outside what the pipeline can use: the value in force stays
    KeyTooLong,            // longer than kMaxDqKeyLength: matches nothing
    UnknownKey,            // matches no parameter: ignored, still counts as a pair
    PairsBeyondLimit,      // after kMaxDqPairs pairs: not read
    ShortCoefficientFile,  // fewer than COEF_FILE_COUNT floats: the rest are taken as 0
};

struct Diagnostic {
    std::string file;
    int line = 0;                // text files: 1-based line of the token; binary files: 0
    std::size_t byte_count = 0;  // binary files: bytes the file holds
    Severity severity = Severity::Error;
    Problem problem = Problem::ValueNotANumber;
    std::string message;  // what is wrong, in words
};

// "file:line: message" for text files, "file: message" for binary files.
std::string format_diagnostic(const Diagnostic& diagnostic);

// How the reading left one parameter.
struct DqSetting {
    bool from_file = false;     // false: the default
    bool refused = false;       // the last value the file gave it was refused
    int16_t refused_value = 0;  // that value (after wrapping to 16 bits)
};

// A refused value at the moment of its refusal, in the file's order.
struct DqRefusal {
    int parameter;  // index into kDqParameters
    int16_t value;
    int16_t kept;  // the value in force at that moment
};

struct DqParamsReading {
    DQ_params values = default_dq_params();  // in force after the file
    std::array<DqSetting, kDqParameterCount> settings{};
    std::vector<DqRefusal> refusals;
    std::vector<Diagnostic> diagnostics;
};

// The defaults, then at most kMaxDqPairs "key integer" pairs separated by white space: reading
// stops at a value that is no integer; keys compare exactly; values keep their low 16 bits; a key
// that matches nothing is ignored but counts; a value outside a parameter's range is refused.
DqParamsReading parse_dq_params(std::string_view text,
                                std::string_view file_name = kDqParamsFileName);

// The same from an open text file, read only as far as the pairs go (and one token beyond them).
DqParamsReading read_dq_params(std::FILE* file, std::string_view file_name = kDqParamsFileName);

// The file at `path` opened in text mode; nullopt when it cannot be opened.
std::optional<DqParamsReading> read_dq_params_file(const std::string& path);

struct CoefficientReading {
    std::array<float, COEF_FILE_COUNT> values{};  // entries the file does not reach are 0
    int floats_read = 0;
    std::vector<Diagnostic> diagnostics;
};

// Float i from bytes 4 i to 4 i + 3, little-endian; bytes after the last float are ignored.
CoefficientReading parse_coefficients(const unsigned char* bytes, std::size_t size,
                                      std::string_view file_name);

// The file at `path` opened for binary reading, of which only the floats are read; nullopt when it
// cannot be opened.
std::optional<CoefficientReading> read_coefficient_file(const std::string& path);

// The bytes of a coefficient file holding `values`.
std::array<unsigned char, COEF_FILE_BYTES> coefficient_file_bytes(
    const std::array<float, COEF_FILE_COUNT>& values);

// ---- The side files of a SideFileSource, as a set-up reads them.

// The calibration `file_name` ("Rcoef.bin" or "Zcoef.bin") of `source`, or the coefficients it
// gives; nullopt when the file cannot be opened or is no regular file.
std::optional<CoefficientReading> read_coefficients(const SideFileSource& source,
                                                    const char* file_name);

// "DQ_params.txt" of `source`, or the text it gives (whose diagnostics name "dq_params_text");
// nullopt when the file cannot be opened or is no regular file.
std::optional<DqParamsReading> read_dq_params(const SideFileSource& source);

// The diagnostic of a filtered target without DQ parameters, for `path` (where "DQ_params.txt"
// would be).
Diagnostic missing_dq_params(const std::string& path);

// The problems of the side files `source` names for `target_type`, errors and warnings, each with
// its file and line ("side/DQ_params.txt:3: ..."), as a set-up would read them: a calibration
// shorter than 60 floats, a DQ value the pipeline would skip, refuse or read other than written,
// a filtered target without DQ parameters (unless the source allows the defaults). A missing
// calibration file is no problem here: the set-up refuses it with etFileNotFound.
std::vector<Diagnostic> check_side_files(const SideFileSource& source, int target_type);

}  // namespace side_file_formats
