// What the tracing tests share: the paths of the test collectors, a view of the calls a loaded test
// collector recorded, and a clean tracing configuration for one test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/test_support.h"
#include "tracing/tracing.h"

namespace tracing_test {

// Full paths of the test collector libraries, one per way of binding (built next to the tests).
const char* legacy_collector();         // neither "__qel_api_init" nor a version
const char* named_exports_collector();  // "__qel_api_version" and row names
const char* shared_record_collector();  // "__qel_api_init"

// The calls a loaded test collector has received, read through its query exports.
class CollectorProbe {
  public:
    // By default the collector that the tracing stub loaded.
    explicit CollectorProbe(platform::Module module = __qel_shared_state.collector_module);

    int kind() const;
    std::vector<std::string> events() const;
    int init_calls() const;
    void* init_state() const;
    uint32_t init_groups() const;
    // The collector's export of this name, null when it has none.
    void* symbol(const char* name) const;

  private:
    platform::Module m_Module;
};

// Removes every environment variable the tracing stub reads and gives the test an empty registry,
// so that nothing of the machine's own set-up reaches the stub. Values set afterwards through
// `set` are undone at the end of the test.
class TracingConfiguration {
  public:
    TracingConfiguration();
    ~TracingConfiguration();
    TracingConfiguration(const TracingConfiguration&) = delete;
    TracingConfiguration& operator=(const TracingConfiguration&) = delete;

    void set(const std::string& name, const char* value);  // null removes
    test_support::TempRegistry& registry() { return m_Registry; }

  private:
    test_support::TempRegistry m_Registry;
    std::vector<std::unique_ptr<test_support::ScopedEnv>> m_Variables;
};

// The address a row's pointer variable holds.
void* slot_value(const __qel_table_row& row);
// The row of this name (the first one for the names that occur twice).
const __qel_table_row& row_named(const char* name);

}  // namespace tracing_test
