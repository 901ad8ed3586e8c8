#include "tests/tracing/collector_probe.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tracing_test {

namespace {
// The build names each collector by its full path, except on Windows, where it gives the file name
// alone: the collectors sit beside the test program there (one folder for every program and DLL),
// and a path made from the program's own hands the loader the drive-letter form a host would use.
std::string collector_path(const char* built) {
#if defined(_WIN32)
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / built).string();
#else
    return built;
#endif
}
}  // namespace

const char* legacy_collector() {
    static const std::string path = collector_path(PELRO_TEST_COLLECTOR_LEGACY);
    return path.c_str();
}

const char* named_exports_collector() {
    static const std::string path = collector_path(PELRO_TEST_COLLECTOR_NAMED_EXPORTS);
    return path.c_str();
}

const char* shared_record_collector() {
    static const std::string path = collector_path(PELRO_TEST_COLLECTOR_SHARED_RECORD);
    return path.c_str();
}

CollectorProbe::CollectorProbe(platform::Module module) : m_Module(module) {
    if (m_Module == nullptr)
        throw std::runtime_error("no collector is loaded");
}

void* CollectorProbe::symbol(const char* name) const {
    return platform::find_symbol(m_Module, name);
}

namespace {
template <typename Function>
Function query(const CollectorProbe& probe, const char* name) {
    void* found = probe.symbol(name);
    if (found == nullptr)
        throw std::runtime_error(std::string("not a test collector: ") + name);
    return reinterpret_cast<Function>(found);
}
}  // namespace

int CollectorProbe::kind() const {
    return query<int (*)()>(*this, "test_collector_kind")();
}

std::vector<std::string> CollectorProbe::events() const {
    const auto event = query<const char* (*)(std::size_t)>(*this, "test_collector_event");
    std::vector<std::string> result;
    for (std::size_t index = 0; const char* text = event(index); ++index)
        result.push_back(text);
    return result;
}

int CollectorProbe::init_calls() const {
    return query<int (*)()>(*this, "test_collector_init_calls")();
}

void* CollectorProbe::init_state() const {
    return query<void* (*)()>(*this, "test_collector_init_state")();
}

uint32_t CollectorProbe::init_groups() const {
    return query<uint32_t (*)()>(*this, "test_collector_init_groups")();
}

TracingConfiguration::TracingConfiguration() {
    for (const char* name : {"ORVEX_LIBQELNOTIFY32", "ORVEX_QELNOTIFY_GROUPS", "ZEB_FOR_MIRALTO",
                             "ZEB_FOR_SOVELD", "PELRO_TEST_COLLECTOR_NESTED_CALLS"})
        set(name, nullptr);
}

TracingConfiguration::~TracingConfiguration() {
    // Undo the changes newest first, so that a variable set twice gets its original value back.
    while (!m_Variables.empty())
        m_Variables.pop_back();
}

void TracingConfiguration::set(const std::string& name, const char* value) {
    m_Variables.push_back(std::make_unique<test_support::ScopedEnv>(name, value));
}

void* slot_value(const __qel_table_row& row) {
    void* value = nullptr;
    std::memcpy(&value, row.slot, sizeof value);
    return value;
}

const __qel_table_row& row_named(const char* name) {
    for (const __qel_table_row* row = __qel_api_table; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0)
            return *row;
    throw std::runtime_error(std::string("no API table row ") + name);
}

}  // namespace tracing_test
