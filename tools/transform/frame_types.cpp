#include "tools/transform/frame_types.h"

namespace pelro::transform {

namespace {

constexpr const char* kFromAnyFrame = "range-dq, z-dq";
constexpr const char* kFromRaw = "column, range, z, range-dq, z-dq";

template <typename Type>
std::optional<Type> find_type(const std::vector<Type>& types, const std::string& text) {
    // Codes are plain decimal digits; anything longer than a few digits is no code.
    const bool numeric = !text.empty() && text.size() < 6 &&
                         text.find_first_not_of("0123456789") == std::string::npos;
    const long code = numeric ? std::stol(text) : -1;
    for (const Type& type : types) {
        if ((numeric && type.code == code) || (type.name != nullptr && text == type.name)) {
            return type;
        }
    }
    return std::nullopt;
}

template <typename Type>
std::string label_of(const Type& type) {
    const std::string code = std::to_string(type.code);
    return type.name != nullptr ? std::string(type.name) + " (" + code + ")" : "code " + code;
}

template <typename Type>
std::string names_of(const std::vector<Type>& types) {
    std::string names;
    for (const Type& type : types) {
        if (type.name != nullptr) {
            names += (names.empty() ? "" : ", ") + std::string(type.name);
        }
    }
    return names;
}

}  // namespace

const std::vector<SourceType>& source_types() {
    static const std::vector<SourceType> types = {
        {4, "raw", "raw camera frame: Gray-coded projector column, jump code from bit 10",
         kFromRaw},
        {5, nullptr, "raw camera frame, like raw (4)", kFromRaw},
        {6, "decoded", "decoded frame: column in bits 0..9, jump code in bits 10..12",
         kFromAnyFrame},
        {0, "range", "range or Z image, 0 meaning no value", kFromAnyFrame},
        {1, nullptr, "range or Z image, like range (0)", kFromAnyFrame},
    };
    return types;
}

const std::vector<TargetType>& target_types() {
    static const std::vector<TargetType> types = {
        {4, "column", "decoded column word, 64 x projector column", Calibration::None, false},
        {0, "range", "range along the viewing ray, unfiltered", Calibration::Range, false},
        {1, "z", "Z, unfiltered", Calibration::Z, false},
        {5, "range-dq", "range after the DQ filter", Calibration::Range, true},
        {6, "z-dq", "Z after the DQ filter", Calibration::Z, true},
        {2, nullptr, "no image (reads the range calibration)", Calibration::Range, false},
        {3, nullptr, "no image (reads the Z calibration)", Calibration::Z, false},
        {7, nullptr, "no image (reads the range calibration)", Calibration::Range, false},
        {8, nullptr, "no image (reads the Z calibration)", Calibration::Z, false},
    };
    return types;
}

std::optional<SourceType> find_source_type(const std::string& text) {
    return find_type(source_types(), text);
}

std::optional<TargetType> find_target_type(const std::string& text) {
    return find_type(target_types(), text);
}

std::string label(const SourceType& type) {
    return label_of(type);
}
std::string label(const TargetType& type) {
    return label_of(type);
}

std::string source_type_names() {
    return names_of(source_types());
}
std::string target_type_names() {
    return names_of(target_types());
}

const char* coefficient_file(Calibration calibration) {
    switch (calibration) {
        case Calibration::Range:
            return "Rcoef.bin";
        case Calibration::Z:
            return "Zcoef.bin";
        case Calibration::None:
            break;
    }
    return nullptr;
}

}  // namespace pelro::transform
