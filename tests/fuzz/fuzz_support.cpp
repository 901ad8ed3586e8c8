/*
 * Creates one scratch folder per process on first request, keeps its path for later calls, and
 * writes named files into it for readers that open a path; a failure to create or write aborts.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz {

namespace {
std::string s_folder;
void remove_scratch_folder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing inside an exit handler.
    std::filesystem::remove_all(s_folder, ignored);
}
}  // namespace

const std::string& scratch_folder() {
    if (s_folder.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pelro-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        s_folder = pattern;
        std::atexit(remove_scratch_folder);
    }
    return s_folder;
}

std::string write_scratch_file(const char* name, const uint8_t* data, std::size_t size) {
    const std::string path = scratch_folder() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    return path;
}

}  // namespace fuzz
