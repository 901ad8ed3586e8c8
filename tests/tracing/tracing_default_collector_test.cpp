// The default collector file: loaded by its bare name when groups are enabled and no path is
// configured. This executable finds a test collector under that name (one that binds by row
// names); nothing else in the suite does.
#include <gtest/gtest.h>

#include "tests/tracing/collector_probe.h"
#include "tracing/tracing_internal.h"

using tracing_test::CollectorProbe;
using tracing_test::TracingConfiguration;

namespace {
void first_call() {
    if (__qel_pause_slot != nullptr)
        __qel_pause_slot();
}
}  // namespace

TEST(TracingDefaultCollector, NoGroupsAndNoPathLoadNothing) {
    TracingConfiguration configuration;
    first_call();
    EXPECT_EQ(__qel_shared_state.initialized, 1);
    EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
}

TEST(TracingDefaultCollector, EmptyGroupsValueLoadsTheDefaultFile) {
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
    TracingConfiguration configuration;
    configuration.set("ZEB_FOR_SOVELD", "");
    first_call();
    EXPECT_EQ(CollectorProbe().kind(), 1);
    EXPECT_EQ(__qel_marker_slot, nullptr);
}

TEST(TracingDefaultCollector, StructureGroupBindsItsEventRows) {
    TracingConfiguration configuration;
    configuration.set("ORVEX_QELNOTIFY_GROUPS", "structure");
    __qel_domain_record* domain = __qel_domain_createA_slot("PELRO");
    const CollectorProbe probe;
    ASSERT_NE(domain, nullptr);
    EXPECT_NE(domain->flags, 0);
    EXPECT_EQ(reinterpret_cast<void*>(__qel_marker_slot), probe.symbol("__qel_marker"));
    EXPECT_EQ(probe.events(), std::vector<std::string>{"domain_createA|PELRO"});
}
