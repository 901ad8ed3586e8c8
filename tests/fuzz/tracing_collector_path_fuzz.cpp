// The tracing stub's collector path from the profiler's registry key, on any registry store, and
// its tokeniser of group lists on any text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tracing/tracing.h"
#include "tracing/tracing_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string path = fuzz::write_scratch_file("registry", data, size);
    setenv("PELRO_REGISTRY_STORE", path.c_str(), 1);
    if (char* collector = __qel_registry_collector_path()) {
        // A path is a terminated narrow text; walking it must stay inside its allocation.
        (void)std::strlen(collector);
        std::free(collector);
    }
    const std::string list(reinterpret_cast<const char*>(data), size);  // up to the first NUL
    const char* rest = list.c_str();
    std::size_t length = 0;
    std::size_t covered = 0;
    for (const char* token = __qel_next_token(rest, ",; ", &length, &rest); token != nullptr;
         token = __qel_next_token(rest, ",; ", &length, &rest)) {
        if (length == 0 || std::strcspn(token, ",; ") != length)
            std::abort();
        covered += length;
    }
    if (covered > list.size())
        std::abort();
    return 0;
}
