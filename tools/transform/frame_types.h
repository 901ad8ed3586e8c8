// The library's source and target types as the command line names them, with what each means for
// the files the library reads and the images it writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelro::transform {

struct SourceType {
    int code;
    const char* name;  // null for the second code of a pair the library handles alike
    const char* description;
    std::string targets = {};  // the target types the library makes from it, for messages
};

// What the library reads to make a target type.
enum class Calibration { None, Range, Z };

struct TargetType {
    int code;
    const char* name;  // null for the codes that produce no image
    const char* description;
    bool filtered = false;  // runs the DQ filter, which "DQ_params.txt" configures
    Calibration calibration = Calibration::None;
};

// Every source type the library takes and every target type it knows, each under its public code;
// `targets` and `filtered` follow the library's routing table, `calibration` its side-file choice.
const std::vector<SourceType>& source_types();
const std::vector<TargetType>& target_types();

// By name ("raw", "z-dq", ...) or by decimal code; nothing for anything else.
std::optional<SourceType> find_source_type(const std::string& text);
std::optional<TargetType> find_target_type(const std::string& text);

// "raw (4)", or "code 5" for a type without a name of its own.
std::string label(const SourceType& type);
std::string label(const TargetType& type);

// The names a user can type, for messages: "raw, decoded, range".
std::string source_type_names();
std::string target_type_names();

// The coefficient file a calibration is read from ("Rcoef.bin", "Zcoef.bin"); null for None.
const char* coefficient_file(Calibration calibration);

}  // namespace pelro::transform
