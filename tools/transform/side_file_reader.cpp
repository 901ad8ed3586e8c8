/*
 * Reads the calibration coefficients and the DQ parameters so that they can be shown as the
 * library would take them, including what it ignores, wraps or refuses. Coefficients are loaded as
 * raw floats, and one table gives their names and whether they are read. DQ parameters start from
 * the defaults in dq_parameters and are overlaid by the pairs in the file, with oddities collected
 * as notes. The settings and the parameter list share their order, so one index serves both.
 */
#include "tools/transform/side_file_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace pelro::transform {

namespace {

constexpr int16_t kMin16 = INT16_MIN;
constexpr int16_t kMax16 = INT16_MAX;
constexpr int kMaxDqPairs = 11;
constexpr size_t kMaxKeyLength = 39;

// Names of the coefficient vector, by index range: a name ending in a digit range expands into
// one name per index ("d0".."d5").
struct CoefficientNames {
    int first;
    int last;
    const char* stem;  // one name for a single index, a stem for a numbered range
    // Number of the first name in a range; -1 marks a single name used as it stands.
    int first_number;
    bool read;
};
// The ranges cover 0 to 59 without gaps or overlaps, so the first match in names_of is the only
// one.
constexpr CoefficientNames kCoefficientNames[] = {
    {0, 0, "(none)", -1, false}, {1, 1, "dummy", -1, false}, {2, 2, "a", -1, true},
    {3, 3, "a1", -1, true},      {4, 4, "b", -1, true},      {5, 5, "c", -1, true},
    {6, 11, "d", 0, true},       {12, 12, "q", -1, true},    {13, 20, "p", 1, true},
    {21, 32, "h", 0, false},     {33, 44, "f", 0, true},     {45, 45, "o1", -1, false},
    {46, 46, "o2", -1, true},    {47, 47, "o3", -1, true},   {48, 48, "o4", -1, true},
    {49, 53, "dp", 1, true},     {54, 58, "ip", 0, true},    {59, 59, "ip5", -1, false},
};

const CoefficientNames* names_of(int index) {
    for (const CoefficientNames& names : kCoefficientNames) {
        if (index >= names.first && index <= names.last) {
            return &names;
        }
    }
    return nullptr;
}

// An optionally signed run of decimal digits, reduced to its low 16 bits as the library does
// (modulo 2^32 while accumulating keeps those bits exact). `wrapped` tells whether the number
// itself lies outside the signed 16-bit range.
bool parse_value(const std::string& token, int16_t& value, bool& wrapped) {
    const bool negative = token[0] == '-';
    size_t i = negative || token[0] == '+' ? 1 : 0;
    // A sign without digits is no number.
    if (i == token.size()) {
        return false;
    }
    // Two counters run side by side: this one may wrap and supplies the value, while the other
    // only detects overflow. "70000" yields 70000 - 65536 = 4464 and is marked as wrapped.
    uint32_t accumulated = 0;
    uint32_t magnitude = 0;  // saturates just above the largest 16-bit magnitude
    for (; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') {
            return false;
        }
        const uint32_t digit = static_cast<uint32_t>(token[i] - '0');
        accumulated = accumulated * 10u + digit;
        // The cap keeps the next step at 655369 or less, so this counter cannot overflow however
        // long the token is.
        magnitude = std::min<uint32_t>(magnitude * 10u + digit, 65536u);
    }
    if (negative) {
        // Unsigned negation is modulo 2^32, so "-1" becomes 0xffffffff, whose low 16 bits read as
        // -1.
        accumulated = 0u - accumulated;
    }
    value = static_cast<int16_t>(static_cast<uint16_t>(accumulated & 0xffffu));
    // The negative side reaches one further: "-32768" fits, while "32768" wraps to -32768.
    wrapped = magnitude > (negative ? 32768u : 32767u);
    return true;
}

}  // namespace

CoefficientFile read_coefficient_file(const std::filesystem::path& folder,
                                      Calibration calibration) {
    CoefficientFile file;
    // `calibration` must be one that has a coefficient file, since the name goes straight into the
    // path.
    file.path = folder / coefficient_file(calibration);
    std::ifstream in(file.path, std::ios::binary);
    file.found = static_cast<bool>(in);
    for (float& value : file.values) {
        unsigned char bytes[4];
        // Stops at the first incomplete float; one to three trailing bytes are not counted in
        // floats_read. A file that did not open fails here at once.
        if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
            break;
        }
        // Assembled as little-endian whatever the host's byte order: 00 00 80 3f gives 0x3f800000,
        // which is 1.0f.
        const uint32_t word = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                              uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
        std::memcpy(&value, &word, sizeof value);
        ++file.floats_read;
    }
    return file;
}

std::string coefficient_name(int index) {
    const CoefficientNames* names = names_of(index);
    if (names == nullptr) {
        return "(none)";
    }
    if (names->first_number < 0) {
        return names->stem;
    }
    // Index 8 lies in the range starting at 6 and numbered from 0, so it is "d2"; index 13 is
    // "p1".
    return names->stem + std::to_string(names->first_number + index - names->first);
}

bool coefficient_is_read(int index) {
    const CoefficientNames* names = names_of(index);
    return names != nullptr && names->read;
}

// The order matters: read_dq_params and dq_value pair each entry with the setting at the same
// index.
const std::vector<DqParameter>& dq_parameters() {
    // The spatial weight picks one of four tables; a negative range multiplier or output scale
    // would index the range-weight table out of bounds or make the filtered value negative.
    static const std::vector<DqParameter> parameters = {
        {"DQ_type", "DQ_type", 1, kMin16, kMax16},
        {"ShadowRegsMinDen", "ShadowRegsMinDen", 0, kMin16, kMax16},
        {"ShadowRegsDqKr", "ShadowRegsDqKr", 12, 0, kMax16},
        {"ShadowRegsDqSigmaJ", "ShadowRegsDqSigmaJ", 0, kMin16, kMax16},
        {"ShadowRegsSpatWeight", "ShadowRegsSpatWeight", 0, 0, 3},
        {"ShadowRegsDqBypass", "ShadowRegsDqBypas", 0, kMin16, kMax16},
        {"RegsDqShift", "RegsDqShift", 4, kMin16, kMax16},
        {"ShadowRegsDqInconfMode", "ShadowRegsDqInconfMode", 2, kMin16, kMax16},
        {"ShadowRegsMinWc", "ShadowRegsMinWc", 15, kMin16, kMax16},
        {"ShadowRegsDqDivShift", "ShadowRegsDqDivShift", 2, kMin16, kMax16},
        {"ShadowRegsDqScale", "ShadowRegsDqScale", 0, 0, kMax16},
    };
    return parameters;
}

DqParameters read_dq_params(const std::filesystem::path& folder) {
    DqParameters params;
    params.path = folder / "DQ_params.txt";
    for (const DqParameter& parameter : dq_parameters()) {
        // Every parameter has its default before the file is opened, so a missing file leaves a
        // complete set.
        params.settings.push_back({parameter.default_value, false, false, 0});
    }
    std::ifstream in(params.path);
    params.found = static_cast<bool>(in);
    std::string key;
    std::string value_text;
    int pairs = 0;
    // Unknown, refused and repeated keys count towards the limit too. The limit is tested before
    // the read, so a twelfth key stays in the stream for the check after the loop.
    for (; pairs < kMaxDqPairs && in >> key; ++pairs) {
        int16_t value = 0;
        bool wrapped = false;
        // A missing or malformed value ends the reading, but the settings accepted so far are
        // kept.
        if (!(in >> value_text) || !parse_value(value_text, value, wrapped)) {
            params.notes.push_back("reading stops at '" + key + "': its value is no integer");
            break;
        }
        if (wrapped) {
            params.notes.push_back(key + " " + value_text +
                                   " keeps its low 16 bits: " + std::to_string(value));
        }
        const std::vector<DqParameter>& parameters = dq_parameters();
        size_t field = 0;
        // A key longer than kMaxKeyLength matches nothing and ends up among the unknown ones.
        while (field < parameters.size() &&
               (key.size() > kMaxKeyLength || key != parameters[field].key)) {
            ++field;
        }
        if (field == parameters.size()) {
            params.notes.push_back("key '" + key + "' is not one the library knows: ignored");
            continue;
        }
        DqSetting& setting = params.settings[field];
        // The range applies to the wrapped value: 65539 becomes 3 and is accepted for
        // ShadowRegsSpatWeight. A refused value leaves the earlier one in force.
        if (value < parameters[field].minimum || value > parameters[field].maximum) {
            setting.refused = true;
            setting.refused_value = value;
            continue;
        }
        // Replaces the whole setting, so the last accepted pair for a key wins and clears an
        // earlier refusal.
        setting = {value, true, false, 0};
    }
    // Trailing whitespace yields no key, so a file of exactly 11 pairs gets no note.
    if (pairs == kMaxDqPairs && in >> key) {
        params.notes.push_back("the library reads only the first 11 pairs; '" + key +
                               "' and what follows are not read");
    }
    return params;
}

// Looks up by field name, which can differ from the key in the file. `params` must hold a setting
// for each parameter, as read_dq_params makes it. An unknown name returns 0, which looks the same
// as a setting of 0.
int16_t dq_value(const DqParameters& params, const std::string& field) {
    const std::vector<DqParameter>& parameters = dq_parameters();
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (field == parameters[i].field) {
            return params.settings[i].value;
        }
    }
    return 0;
}

}  // namespace pelro::transform
