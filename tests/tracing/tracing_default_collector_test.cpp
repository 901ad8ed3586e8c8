// The default collector file: loaded by its bare name when groups are enabled and no path is
// configured, from the system's own folders only. This executable finds a test collector under
// that name (one that binds by row names); nothing else in the suite does. On POSIX it lies on the
// executable's run path; on Windows, where only System32 is searched, each test that needs it
// copies it there from beside the program (the wine prefix is the test run's own).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#endif

#include "tests/tracing/collector_probe.h"
#include "tracing/tracing_internal.h"

using tracing_test::CollectorProbe;
using tracing_test::TracingConfiguration;

namespace {
void first_call() {
    if (__qel_pause_slot != nullptr)
        __qel_pause_slot();
}

#if defined(_WIN32)
std::filesystem::path beside_program() {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    return std::filesystem::path(program).parent_path() / __qel_default_collector_file;
}

std::filesystem::path in_system_folder() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return std::filesystem::path(system) / __qel_default_collector_file;
}

// The collector installed in System32 for the length of a test.
class InstalledCollector {
  public:
    InstalledCollector() {
        std::filesystem::copy_file(beside_program(), in_system_folder(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // It stays: a loaded library cannot be removed, and the prefix is the test run's own.
};
#else
struct InstalledCollector {
    InstalledCollector() {}  // found on the run path
};
#endif
}  // namespace

TEST(TracingDefaultCollector, NoGroupsAndNoPathLoadNothing) {
    TracingConfiguration configuration;
    first_call();
    EXPECT_EQ(__qel_shared_state.initialized, 1);
    EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
}

TEST(TracingDefaultCollector, EmptyGroupsValueLoadsTheDefaultFile) {
    const InstalledCollector installed;
    TracingConfiguration configuration;
    configuration.set("ORVEX_QELNOTIFY_GROUPS", "");
    first_call();
    const CollectorProbe probe;
    EXPECT_EQ(probe.kind(), 1);
    // Groups 0xF00: the version row is bound, the event rows of "structure" are not.
    EXPECT_EQ(reinterpret_cast<void*>(__qel_api_version_slot), probe.symbol("__qel_api_version"));
    EXPECT_EQ(__qel_marker_slot, nullptr);
}

TEST(TracingDefaultCollector, AliasVariableLoadsTheDefaultFile) {
    const InstalledCollector installed;
    TracingConfiguration configuration;
    configuration.set("ZEB_FOR_SOVELD", "");
    first_call();
    EXPECT_EQ(CollectorProbe().kind(), 1);
    EXPECT_EQ(__qel_marker_slot, nullptr);
}

TEST(TracingDefaultCollector, StructureGroupBindsItsEventRows) {
    const InstalledCollector installed;
    TracingConfiguration configuration;
    configuration.set("ORVEX_QELNOTIFY_GROUPS", "structure");
    __qel_domain_record* domain = __qel_domain_createA_slot("PELRO");
    const CollectorProbe probe;
    ASSERT_NE(domain, nullptr);
    EXPECT_NE(domain->flags, 0);
    EXPECT_EQ(reinterpret_cast<void*>(__qel_marker_slot), probe.symbol("__qel_marker"));
    EXPECT_EQ(probe.events(), std::vector<std::string>{"domain_createA|PELRO"});
}

#if defined(_WIN32)
// A file of the default name beside the program or in the working directory, where anyone who can
// write there could have put it, is not loaded: all calls stay unbound.
TEST(TracingDefaultCollector, IsNotTakenFromTheProgramsOrTheWorkingFolder) {
    ASSERT_TRUE(std::filesystem::exists(beside_program()));
    std::filesystem::remove(in_system_folder());  // left by a test before

    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::current_path(beside_program().parent_path());
    TracingConfiguration configuration;
    configuration.set("ORVEX_QELNOTIFY_GROUPS", "");
    first_call();
    std::filesystem::current_path(working);
    EXPECT_EQ(__qel_shared_state.initialized, 1);
    EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
    EXPECT_EQ(__qel_marker_slot, nullptr);
}
#endif
