/*
 * Keeps the tables of source and target types and answers look-ups by name or code. Each table is
 * a function-local static, built on its first use: the codes and texts are written here, then the
 * library's routing and side-file functions fill in the rest. Building the source table calls
 * target_types(), so the target table must never depend on the source table. Look-ups return
 * copies, which leaves the shared tables unchanged.
 */
#include "tools/transform/frame_types.h"

#include "PELROFormatTransformer.h"
#include "api/routes.h"
#include "pipeline/side_file_formats.h"

namespace pelro::transform {

namespace {

// A type matches by its code or by its exact, case-sensitive name. Unnamed types can be reached by
// code alone, and the null test must stay before the comparison with the name.
template <typename Type>
std::optional<Type> find_type(const std::vector<Type>& types, const std::string& text) {
    // Codes are plain decimal digits; anything longer than a few digits is no code.
    const bool numeric = !text.empty() && text.size() < 6 &&
                         text.find_first_not_of("0123456789") == std::string::npos;
    // At most five digits get here, so std::stol can neither throw nor overflow. Leading zeros are
    // accepted: "004" is the same as "4". The -1 is never compared, because `numeric` guards the
    // match.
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

// Types without a name are left out, so messages do not offer them although their codes are
// accepted.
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

// Marks the target types whose route runs the DQ filter, and the calibration each reads, as the
// library decides them.
std::vector<TargetType> with_library_facts(std::vector<TargetType> targets) {
    for (TargetType& target : targets) {
        target.filtered = pelro::is_filtered_target(target.code);
        const side_file_formats::CoefficientFileChoice choice =
            side_file_formats::coefficient_file_for_target(target.code);
        // zmode counts only when a file is named, so the null test comes first; then 0 means the
        // range file and any other value the Z file.
        target.calibration = choice.file_name == nullptr ? Calibration::None
                             : choice.zmode == 0         ? Calibration::Range
                                                         : Calibration::Z;
    }
    return targets;
}

// Lists, for each source type, the named target types the library makes from it.
std::vector<SourceType> with_targets(std::vector<SourceType> sources) {
    for (SourceType& source : sources) {
        // This runs while the static of source_types() is being initialised. A call back to
        // source_types() from target_types() would re-enter that initialisation, which is
        // undefined behaviour.
        for (const TargetType& target : target_types()) {
            if (target.name != nullptr &&
                pelro::route_for(source.code, target.code) != pelro::Route::None) {
                source.targets += (source.targets.empty() ? "" : ", ") + std::string(target.name);
            }
        }
    }
    return sources;
}

}  // namespace

// The names and texts of the codes; what each source type is made into comes from the library's
// routing table.
const std::vector<SourceType>& source_types() {
    // Initialised once, even when several threads make the first call together; the references
    // handed out stay valid until static destruction.
    static const std::vector<SourceType> types = with_targets({
        {PELRO_SOURCE_RAW, "raw",
         "raw camera frame: Gray-coded projector column, jump code from bit 10"},
        {PELRO_SOURCE_RAW_ALT, nullptr, "raw camera frame, like raw (4)"},
        {PELRO_SOURCE_DECODED, "decoded",
         "decoded frame: column in bits 0..9, jump code in bits 10..12"},
        {PELRO_SOURCE_RANGE, "range", "range or Z image, 0 meaning no value"},
        {PELRO_SOURCE_RANGE_ALT, nullptr, "range or Z image, like range (0)"},
    });
    return types;
}

const std::vector<TargetType>& target_types() {
    static const std::vector<TargetType> types = with_library_facts({
        {PELRO_TARGET_COLUMN, "column", "decoded column word, 64 x projector column"},
        {PELRO_TARGET_RANGE, "range", "range along the viewing ray, unfiltered"},
        {PELRO_TARGET_Z, "z", "Z, unfiltered"},
        {PELRO_TARGET_RANGE_DQ, "range-dq", "range after the DQ filter"},
        {PELRO_TARGET_Z_DQ, "z-dq", "Z after the DQ filter"},
        {PELRO_TARGET_RANGE_NONE, nullptr, "no image (reads the range calibration)"},
        {PELRO_TARGET_Z_NONE, nullptr, "no image (reads the Z calibration)"},
        {PELRO_TARGET_RANGE_NONE2, nullptr, "no image (reads the range calibration)"},
        {PELRO_TARGET_Z_NONE2, nullptr, "no image (reads the Z calibration)"},
    });
    return types;
}

// TransformOptions dereferences the result for "raw" unchecked as its default, so that name has to
// stay in the table.
std::optional<SourceType> find_source_type(const std::string& text) {
    return find_type(source_types(), text);
}

// The same holds for "z-dq", the default target of TransformOptions.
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

// Null for None cannot be joined to a path, so callers must deal with None first, as
// print_calibration_info does.
const char* coefficient_file(Calibration calibration) {
    switch (calibration) {
        case Calibration::Range:
            return side_file_formats::kRangeCoefficientFileName;
        case Calibration::Z:
            return side_file_formats::kZCoefficientFileName;
        case Calibration::None:
            break;
    }
    return nullptr;
}

}  // namespace pelro::transform
