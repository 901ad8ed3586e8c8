// Shared by the fuzz targets: a scratch folder of the process, for readers that take a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A fresh folder below the system's temporary folder, made on first use and removed at exit.
const std::string& scratch_folder();
// `name` in the scratch folder, written with the bytes.
std::string write_scratch_file(const char* name, const uint8_t* data, std::size_t size);

}  // namespace fuzz
