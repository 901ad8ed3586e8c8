// Reads the side files the way the library does at its initialisation, so that the tool can show
// what the library would use: the calibration vector and the DQ filter parameters in force.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/transform/frame_types.h"

namespace pelro::transform {

constexpr int kCoefficientFileFloats = 60;

struct CoefficientFile {
    std::filesystem::path path;
    bool found = false;
    int floats_read = 0;  // a shorter file leaves the remaining entries at 0
    std::array<float, kCoefficientFileFloats> values{};
};

// The file of `calibration` (not None) in `folder`: 60 little-endian floats, bytes after them
// ignored.
CoefficientFile read_coefficient_file(const std::filesystem::path& folder, Calibration calibration);

// The name the range kernel gives coefficient `index` ("a", "p3", "ip0", ...), and whether it reads
// it at all.
std::string coefficient_name(int index);
bool coefficient_is_read(int index);

// One of the eleven DQ parameters, in the library's field order.
struct DqParameter {
    const char* field;  // the name in the library's log dump
    const char* key;    // the key in "DQ_params.txt"
    int16_t default_value;
    int16_t minimum;  // values outside [minimum, maximum] are refused by the library
    int16_t maximum;
};
const std::vector<DqParameter>& dq_parameters();

struct DqSetting {
    int16_t value;      // in force
    bool from_file;     // false: the default
    bool refused;       // the file held a value the library refuses; `value` stays in force
    int refused_value;  // that value (after wrapping to 16 bits)
};

struct DqParameters {
    std::filesystem::path path;
    bool found = false;
    std::vector<DqSetting> settings;  // one per dq_parameters() entry
    std::vector<std::string> notes;   // keys ignored, pairs not read, values wrapped
};

// "DQ_params.txt" in `folder`: defaults, then at most eleven "key integer" pairs; reading stops at
// a value that is no integer; unknown keys are ignored but count; values keep their low 16 bits.
DqParameters read_dq_params(const std::filesystem::path& folder);

// The DQ parameter with `field` name.
int16_t dq_value(const DqParameters& params, const std::string& field);

}  // namespace pelro::transform
