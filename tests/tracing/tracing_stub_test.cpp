// The tracing stub: its tables, the one-time initialisation, the environment and registry it reads,
// and binding to real collector libraries of each kind. The stub's state is process-wide and
// initialises once, so every test runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/tracing/collector_probe.h"
#include "tracing/tracing_internal.h"

using tracing_test::CollectorProbe;
using tracing_test::row_named;
using tracing_test::slot_value;
using tracing_test::TracingConfiguration;
using Strings = std::vector<std::string>;

namespace {

// The first call of the API, made the way instrumented code makes it.
void first_call() {
    // Before the initialisation the variable holds the init stub, so this call triggers it.
    // Afterwards it may be null, when a load failed or the collector has no such function, so
    // callers test it first. If the collector does offer the function, this same call is forwarded
    // to it and shows up among its events.
    if (__qel_pause_slot != nullptr)
        __qel_pause_slot();
}

void* init_stub_of(const char* name) {
    // The table keeps the init stub even after the pointer variable has been bound or cleared,
    // which lets a test tell a kept stub from a collector's function.
    return row_named(name).init_stub;
}

// Rows that hold neither null nor their built-in after the initialisation.
Strings bound_rows() {
    Strings bound;
    for (const __qel_table_row* row = __qel_api_table; row->name != nullptr; ++row) {
        // Meaningful only after a load was attempted, since that clears the rows nothing was bound
        // to. With nothing configured the ordinary rows still hold their init stubs and would be
        // listed here as bound. Create rows are the exception: they fall back to their stub, which
        // doubles as the built-in, so that value does not count.
        void* value = slot_value(*row);
        if (value != nullptr && !(__qel_is_builtin_create(*row) && value == row->init_stub))
            bound.push_back(row->name);
    }
    return bound;
}

// Counts the head as well. The lists of the shared record start with a blank head, so a list
// without entries has length 1.
template <typename Record>
std::size_t list_length(const Record* head) {
    std::size_t length = 0;
    for (; head != nullptr; head = head->next)
        ++length;
    return length;
}

}  // namespace

// ---- Tables and the shared record ---------------------------------------------------------------

TEST(TracingTables, ApiTableRowsComeInGroupRunsOfTheInterface) {
    // A run is a stretch of neighbouring rows with the same group mask. Comparing runs checks
    // order, masks and row counts together without spelling out all the names.
    struct Run {
        uint32_t groups;
        std::size_t rows;
        bool operator==(const Run& other) const {
            return groups == other.groups && rows == other.rows;
        }
    };
    const std::vector<Run> expected = {
        {0x3, 2},    {0x4, 3},     {0x30, 5}, {0x10, 4},  {0x20, 4},       {0x80, 14},
        {0x800, 10}, {0x1000, 22}, {0x9, 4},  {0x5, 3},   {0x31, 8},       {0x1, 7},
        {0x200, 4},  {0x100, 5},   {0x8, 8},  {0x400, 4}, {0xFFFFFFFE, 1}, {0xFFFFFFFF, 11}};
    std::vector<Run> runs;
    std::size_t count = 0;
    for (const __qel_table_row* row = __qel_api_table; row->name != nullptr; ++row, ++count) {
        // A change of mask opens a run with a count of 0, and the increment below then counts the
        // current row. The first three runs hold 2, 3 and 5 rows, so the run of mask 0x10 starts
        // at index 10.
        if (runs.empty() || runs.back().groups != row->groups)
            runs.push_back({row->groups, 0});
        ++runs.back().rows;
    }
    EXPECT_EQ(count, 119u);
    EXPECT_TRUE(runs == expected);

    // The closing row is all null. The loops over the table, here and in a collector, stop at its
    // null name and do not know the count.
    const __qel_table_row& end = __qel_api_table[119];
    EXPECT_TRUE(end.name == nullptr && end.slot == nullptr && end.init_stub == nullptr &&
                end.groups == 0);
    EXPECT_STREQ(__qel_api_table[0].name, "__qel_pause");
    // The runs before mask 0x1000 add up to 42 rows, so this is the first row of the "structure"
    // group.
    EXPECT_STREQ(__qel_api_table[42].name, "__qel_domain_createA");
    EXPECT_STREQ(__qel_api_table[53].name, "__qel_task_begin");
    EXPECT_STREQ(__qel_api_table[58].name, "__qel_marker");
    EXPECT_STREQ(__qel_api_table[107].name, "__qel_api_version");
    EXPECT_STREQ(__qel_api_table[118].name, "__vmo_gfx_capture_mute_off");
    // The slot column holds the address of the pointer variable, not its value. Binding writes
    // through it, and instrumented code sees the new function on its next call.
    EXPECT_EQ(__qel_api_table[53].slot, static_cast<void*>(&__qel_task_begin_slot));
}

// Reads the table without making any API call, because the first call could already change the
// pointer variables that are compared with their stubs below.
TEST(TracingTables, SyncNamesOccurTwiceWithPointerVariablesOfTheirOwn) {
    std::set<std::string> names;
    std::set<void*> slots;
    for (const __qel_table_row* row = __qel_api_table; row->name != nullptr; ++row) {
        names.insert(row->name);
        slots.insert(row->slot);
        EXPECT_EQ(slot_value(*row), row->init_stub) << row->name;  // nothing initialised yet
    }
    // Of 119 rows four repeat an earlier name, which leaves 115 names, while no two rows share a
    // pointer variable. A lookup by name alone therefore cannot tell the two rows of such a pair
    // apart.
    EXPECT_EQ(slots.size(), 119u);
    EXPECT_EQ(names.size(), 115u);
    // Rows 10 to 13 belong to "sync" and rows 14 to 17 to "fsync", with the same names in the same
    // order. The mask is what separates them, so either group can be bound without the other.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(__qel_api_table[10 + i].name, __qel_api_table[14 + i].name);
        EXPECT_EQ(__qel_api_table[10 + i].groups, 0x10u);
        EXPECT_EQ(__qel_api_table[14 + i].groups, 0x20u);
    }
    EXPECT_EQ(__qel_api_table[14].slot, static_cast<void*>(&__qel_sync_prepare_fsync_slot));
}

TEST(TracingTables, GroupTableAndAliases) {
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {0xFFFFFFFF, "all"},  {0x2, "control"}, {0x4, "thread"},   {0x8, "mark"},
        {0x10, "sync"},       {0x20, "fsync"},  {0x40, "jit"},     {0x80, "model"},
        {0x100, "counter"},   {0x200, "frame"}, {0x400, "stitch"}, {0x800, "heap"},
        {0x1000, "structure"}};
    std::vector<std::pair<uint32_t, std::string>> rows;
    // Declared outside the loop so that the closing row can still be checked after it. No row
    // names bit 0x1 alone; it is contained in "all" and nowhere else.
    const __qel_group_row* row = __qel_group_table;
    for (; row->name != nullptr; ++row)
        rows.emplace_back(row->bit, row->name);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(row->bit, 0u);

    EXPECT_STREQ(__qel_group_aliases[0].variable, "ZEB_FOR_MIRALTO");
    // 0x1E is control, thread, mark and sync (0x2 + 0x4 + 0x8 + 0x10). The second alias has 0x2E,
    // which swaps sync (0x10) for fsync (0x20).
    EXPECT_EQ(__qel_group_aliases[0].groups, 0x1Eu);
    EXPECT_STREQ(__qel_group_aliases[1].variable, "ZEB_FOR_SOVELD");
    EXPECT_EQ(__qel_group_aliases[1].groups, 0x2Eu);
    EXPECT_EQ(__qel_group_aliases[2].variable, nullptr);
}

TEST(TracingTables, SharedRecordStartsAsCollectorsExpectIt) {
    // Looks at the record before any API call. The first call would set the initialised flag and
    // the lock fields, so the start values can be seen only in a fresh process.
    const __qel_shared_record& state = __qel_shared_state;
    const unsigned char magic[8] = {0xED, 0xAB, 0xAB, 0xEC, 0x0D, 0xEE, 0xDA, 0x30};
    // Compared as bytes in memory, so the order of the bytes counts and not just the value of some
    // wider integer.
    EXPECT_EQ(std::memcmp(state.magic, magic, sizeof magic), 0);
    EXPECT_EQ(state.version_major, 3);
    EXPECT_EQ(state.version_minor, 0);
    EXPECT_EQ(state.version_build, 20101001);
    EXPECT_EQ(state.initialized, 0);
    EXPECT_EQ(state.lock_ready, 0);
    EXPECT_EQ(state.lock_setup_counter, 0);
    EXPECT_EQ(state.collector_module, nullptr);
    EXPECT_EQ(state.error_handler, nullptr);
    EXPECT_STREQ(state.collector_path, "");
    EXPECT_EQ(state.api_table, __qel_api_table);
    EXPECT_EQ(state.next, nullptr);
    EXPECT_EQ(state.thread_list, nullptr);
    // Both lists already have a blank head record at the start, and created records are appended
    // behind it. Code that walks them looks at head->next for the first real entry.
    ASSERT_NE(state.domain_list, nullptr);
    EXPECT_TRUE(state.domain_list->flags == 0 && state.domain_list->nameA == nullptr &&
                state.domain_list->nameW == nullptr && state.domain_list->next == nullptr);
    ASSERT_NE(state.string_handle_list, nullptr);
    EXPECT_TRUE(state.string_handle_list->strA == nullptr &&
                state.string_handle_list->strW == nullptr &&
                state.string_handle_list->next == nullptr);
    EXPECT_STREQ(__qel_version_text, "QEL-API-Version 0.0.0 (20101001)");
}

// ---- Nothing configured
// ---------------------------------------------------------------------------

TEST(TracingNothingConfigured, LoadsNothingAndEveryStubStays) {
    // Has to exist before the first API call: the stub reads environment and registry during its
    // one-time initialisation and does not look again.
    TracingConfiguration configuration;
    // Any entry point can be the first call, not just the pause function the other tests use, so
    // this one must initialise the stub as well.
    __qel_task_begin_slot(nullptr, __qel_zero_ident, __qel_zero_ident, nullptr);  // does nothing
    EXPECT_EQ(__qel_shared_state.initialized, 1);
    EXPECT_EQ(__qel_shared_state.lock_ready, 1);
    EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
    for (const __qel_table_row* row = __qel_api_table; row->name != nullptr; ++row)
        EXPECT_EQ(slot_value(*row), row->init_stub) << row->name;
    EXPECT_EQ(__qel_state_get_slot(), 0);  // stubs with a result answer 0 or null
    EXPECT_EQ(__qel_api_version_slot(), nullptr);
}

TEST(TracingNothingConfigured, BuiltinCreatesKeepOneRecordPerTextAndWidth) {
    TracingConfiguration configuration;
    __qel_domain_record* domain = __qel_domain_createA_slot("PELRO");
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->flags, 0);  // disabled: nobody records it
    EXPECT_STREQ(domain->nameA, "PELRO");
    EXPECT_EQ(domain->nameW, nullptr);
    // Asking again for a known text returns the same record, so a caller may compare domains by
    // pointer. The comparison is exact: "pelro" gets a record of its own.
    EXPECT_EQ(__qel_domain_createA_slot("PELRO"), domain);
    EXPECT_NE(__qel_domain_createA_slot("pelro"), domain);  // case matters

    __qel_domain_record* wide = __qel_domain_createW_slot(L"PELRO");
    ASSERT_NE(wide, nullptr);
    // Narrow and wide texts are kept apart even when they spell the same name. A record has just
    // the name field of its own width filled and the other one null, so code walking the list must
    // check both.
    EXPECT_NE(wide, domain);
    EXPECT_EQ(wide->nameA, nullptr);
    EXPECT_EQ(std::wcscmp(wide->nameW, L"PELRO"), 0);
    EXPECT_EQ(__qel_domain_createW_slot(L"PELRO"), wide);
    // blank head, "PELRO", "pelro", L"PELRO", appended in order
    EXPECT_EQ(list_length(__qel_shared_state.domain_list), 4u);
    EXPECT_EQ(__qel_shared_state.domain_list->next, domain);
    // The record between the two is "pelro". Repeated requests added nothing, so creation order
    // can be read straight off the list.
    EXPECT_EQ(domain->next->next, wide);

    __qel_string_handle_record* handle = __qel_string_handle_createA_slot("test \n");
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(handle->strA, "test \n");
    EXPECT_EQ(__qel_string_handle_createA_slot("test \n"), handle);
    __qel_string_handle_record* wide_handle = __qel_string_handle_createW_slot(L"test \n");
    ASSERT_NE(wide_handle, nullptr);
    EXPECT_NE(wide_handle, handle);
    // The blank head, the narrow handle and the wide one. Handles follow the same rule as domains:
    // one record per text and width.
    EXPECT_EQ(list_length(__qel_shared_state.string_handle_list), 3u);

    // A null text gives null and adds no record, which the unchanged length of 4 confirms for the
    // domains.
    EXPECT_EQ(__qel_domain_createA_slot(nullptr), nullptr);
    EXPECT_EQ(__qel_string_handle_createW_slot(nullptr), nullptr);
    EXPECT_EQ(list_length(__qel_shared_state.domain_list), 4u);
}

TEST(TracingNothingConfigured, ConcurrentBuiltinCreatesMakeOneRecordPerText) {
    TracingConfiguration configuration;
    constexpr int kThreads = 8;
    constexpr int kTexts = 10;
    // Holds the threads back until all have been started, so that their calls overlap. Otherwise
    // an early thread could finish before the next one begins, and the race would hardly be
    // tested.
    std::atomic<bool> go{false};
    // Sized before the threads start and not resized later. Each thread appends to its own inner
    // vector, so the recording itself needs no lock.
    std::vector<std::vector<__qel_string_handle_record*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            // 50 rounds of 10 texts make 500 calls per thread, 4000 in all, and most of them ask
            // for a text that exists already. The texts are temporaries, so the stub must keep a
            // copy of its own.
            for (int round = 0; round < 50; ++round)
                for (int i = 0; i < kTexts; ++i)
                    seen[t].push_back(
                        __qel_string_handle_createA_slot(("text " + std::to_string(i)).c_str()));
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    // One blank head and ten texts: a second record for the same text, made by two threads at
    // once, would make the list longer.
    EXPECT_EQ(list_length(__qel_shared_state.string_handle_list), 1u + kTexts);
    for (int t = 1; t < kThreads; ++t)
        for (std::size_t i = 0; i < seen[t].size(); ++i)
            ASSERT_EQ(seen[t][i], seen[0][i]);
}

// ---- Environment -------------------------------------------------------------------------------

struct GroupsCase {
    const char* value;
    uint32_t groups;
};

void PrintTo(const GroupsCase& c, std::ostream* out) {
    *out << '"' << c.value << "\" -> 0x" << std::hex << c.groups;
}

class TracingGroupMask : public testing::TestWithParam<GroupsCase> {};

TEST_P(TracingGroupMask, FromTheGroupsVariable) {
    TracingConfiguration configuration;
    configuration.set("ORVEX_QELNOTIFY_GROUPS", GetParam().value);
    // Set but empty still counts as set. Were the alias used, the result would be 0x1E, which is
    // not among the expected values.
    configuration.set("ZEB_FOR_MIRALTO", "");  // the groups variable wins over the aliases
    // The list's bits are joined with 0xF00: "sync,mark" gives 0x10 + 0x8 + 0xF00 = 0xF18. A token
    // must match a group name in full and in case, so "Sync" and "synchronise" add nothing, and
    // unknown tokens do not spoil the others.
    EXPECT_EQ(__qel_enabled_groups(), GetParam().groups);
}

// Counters, frames, stitching and heap (0xF00) come with every list, even an empty one.
INSTANTIATE_TEST_SUITE_P(
    Lists, TracingGroupMask,
    testing::Values(GroupsCase{"", 0xF00}, GroupsCase{"sync,mark", 0xF18},
                    GroupsCase{";sync,,bogus;mark;", 0xF18}, GroupsCase{" sync ; mark ", 0xF18},
                    GroupsCase{"all", 0xFFFFFFFF}, GroupsCase{"mark,all", 0xFFFFFFFF},
                    GroupsCase{"Sync", 0xF00}, GroupsCase{"structure", 0x1F00},
                    GroupsCase{"heap,control", 0xF02}, GroupsCase{"synchronise", 0xF00}));

struct AliasCase {
    // Null leaves the variable unset, which differs from an empty value.
    const char* miralto;
    const char* soveld;
    uint32_t groups;
};

void PrintTo(const AliasCase& c, std::ostream* out) {
    *out << "MIRALTO " << (c.miralto ? c.miralto : "(unset)") << ", SOVELD "
         << (c.soveld ? c.soveld : "(unset)") << " -> 0x" << std::hex << c.groups;
}

class TracingGroupAliases : public testing::TestWithParam<AliasCase> {};

// Being set is what counts, not the value: "", "1" and "no" all select the alias. With both set,
// the first row of the alias table decides and the masks are not joined. Unlike a group list, an
// alias does not bring the 0xF00 groups with it; with neither set the mask is 0.
TEST_P(TracingGroupAliases, FirstAliasSetWins) {
    TracingConfiguration configuration;
    configuration.set("ZEB_FOR_MIRALTO", GetParam().miralto);
    configuration.set("ZEB_FOR_SOVELD", GetParam().soveld);
    EXPECT_EQ(__qel_enabled_groups(), GetParam().groups);
}

INSTANTIATE_TEST_SUITE_P(Variables, TracingGroupAliases,
                         testing::Values(AliasCase{"1", "1", 0x1E}, AliasCase{nullptr, "", 0x2E},
                                         AliasCase{"", nullptr, 0x1E},
                                         AliasCase{nullptr, "no", 0x2E},
                                         AliasCase{nullptr, nullptr, 0}));

TEST(TracingTokens, SplitsAtAnySeparatorAndSkipsEmptyTokens) {
    const std::vector<std::pair<const char*, Strings>> cases = {
        {"", {}},
        {",;; ", {}},
        {"sync", {"sync"}},
        {" sync,,mark; ", {"sync", "mark"}},
        {"a;b c,d", {"a", "b", "c", "d"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        Strings tokens;
        const char* rest = text;
        std::size_t length = 0;
        // The same variable is the input position and receives the position behind the token, so
        // each round goes on where the last one stopped. Tokens are pieces of the original text
        // without a terminator of their own, hence the explicit length below.
        while (const char* token = __qel_next_token(rest, ",; ", &length, &rest))
            tokens.emplace_back(token, length);
        EXPECT_EQ(tokens, expected);
        // When no token is left the position has reached the end of the text, with trailing
        // separators skipped too, as in " sync,,mark; ".
        EXPECT_EQ(*rest, '\0');
    }
}

struct PoolCase {
    std::size_t first_length;   // value read first
    std::size_t second_length;  // value read into the room that is left
    bool first_fits;
    bool second_fits;
};

void PrintTo(const PoolCase& c, std::ostream* out) {
    *out << c.first_length << (c.first_fits ? " fits, " : " does not fit, ") << c.second_length
         << (c.second_fits ? " fits" : " does not fit");
}

class TracingEnvironmentPool : public testing::TestWithParam<PoolCase> {};

// Room minus one characters fit (the terminator takes the last byte); one more counts as unset
// and takes nothing from the pool.
TEST_P(TracingEnvironmentPool, ValueFitsWhenShorterThanTheRoomLeft) {
    const PoolCase& pool = GetParam();
    const std::string first(pool.first_length, 'a');
    const std::string second(pool.second_length, 'b');
    TracingConfiguration configuration;
    configuration.set("PELRO_TEST_FIRST", first.c_str());
    configuration.set("PELRO_TEST_SECOND", second.c_str());

    // The order of the two reads is part of the test: values share one pool, and the second gets
    // the room the first has left.
    const char* first_value = __qel_read_env_value("PELRO_TEST_FIRST");
    ASSERT_EQ(first_value != nullptr, pool.first_fits);
    if (first_value != nullptr) {
        EXPECT_EQ(first_value, first);
    }
    const char* second_value = __qel_read_env_value("PELRO_TEST_SECOND");
    ASSERT_EQ(second_value != nullptr, pool.second_fits);
    if (second_value != nullptr) {
        EXPECT_EQ(second_value, second);
    }
    if (first_value != nullptr) {
        // The first pointer must survive the second read, since the stub keeps using earlier
        // values after reading later ones.
        EXPECT_EQ(first_value, first);  // still intact
    }
}

// With N as the pool size, N - 1 characters and the terminator fill it completely. A first value
// of 1000 takes 1001 bytes, so the second may have N - 1002 characters and fails with N - 1001. In
// the second case the first value is too long and takes nothing, so the whole pool is open to the
// 4085 characters that follow.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, TracingEnvironmentPool,
    testing::Values(PoolCase{__qel_env_pool_size - 1, 0, true, false},  // pool full: even "" fails
                    PoolCase{__qel_env_pool_size, 4085, false, true},
                    PoolCase{1000, __qel_env_pool_size - 1001 - 1, true, true},
                    PoolCase{1000, __qel_env_pool_size - 1001, true, false},
                    PoolCase{0, __qel_env_pool_size - 1, true, true}));  // "" takes no room

TEST(TracingEnvironment, UnsetIsNoValueAndEmptyIsAValue) {
    TracingConfiguration configuration;
    EXPECT_EQ(__qel_read_env_value("PELRO_TEST_UNSET"), nullptr);
    configuration.set("PELRO_TEST_EMPTY", "");
    const char* empty = __qel_read_env_value("PELRO_TEST_EMPTY");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    // An empty value takes no room, so the next value may be stored right where the pool stood
    // when "" was read. The pointer returned for "" must not show that text.
    configuration.set("PELRO_TEST_VALUE", "x");
    EXPECT_STREQ(__qel_read_env_value("PELRO_TEST_VALUE"), "x");
    EXPECT_STREQ(empty, "");  // a later value does not show through
}

// ---- Registry ----------------------------------------------------------------------------------

TEST(TracingRegistry, ProfilerKeyGivesAPathOnlyWhenAutoDetectIsOn) {
    constexpr char kKey[] = "Software\\Orvex\\VMO\\4.0";
    struct Case {
        const char* title;
        // The lambdas below capture nothing, so they convert to this plain function pointer; that
        // is why the key is handed in as a parameter.
        void (*fill)(test_support::TempRegistry&, const char* key);
        const char* path;
    };
    const Case cases[] = {
        {"no key", [](test_support::TempRegistry&, const char*) {}, nullptr},
        {"auto-detect on",
         [](test_support::TempRegistry& registry, const char* key) {
             registry.set_dword(key, "AutoDetect", 1);
             registry.set_string(key, "RudCapture32", "/opt/collector/libqelnotify.so");
         },
         "/opt/collector/libqelnotify.so"},
        {"auto-detect 0",
         [](test_support::TempRegistry& registry, const char* key) {
             // The path is present and valid here, so the null result can only come from the
             // switch being 0.
             registry.set_dword(key, "AutoDetect", 0);
             registry.set_string(key, "RudCapture32", "/opt/collector/libqelnotify.so");
         },
         nullptr},
        {"no auto-detect",
         [](test_support::TempRegistry& registry, const char* key) {
             registry.set_string(key, "RudCapture32", "/opt/collector/libqelnotify.so");
         },
         nullptr},
        {"auto-detect as text",
         [](test_support::TempRegistry& registry, const char* key) {
             // The switch must be stored as a number; the text "1" does not count as on.
             registry.set_string(key, "AutoDetect", "1");
             registry.set_string(key, "RudCapture32", "/opt/collector/libqelnotify.so");
         },
         nullptr},
        {"no collector value",
         [](test_support::TempRegistry& registry, const char* key) {
             // Detection is on, as any number but 0 would seem to say, but there is no path to
             // return.
             registry.set_dword(key, "AutoDetect", 7);
         },
         nullptr},
        {"collector value as number",
         [](test_support::TempRegistry& registry, const char* key) {
             registry.set_dword(key, "AutoDetect", 1);
             // The path has to be a text value; a number of the right name is treated as missing.
             registry.set_dword(key, "RudCapture32", 1);
         },
         nullptr},
#if !defined(_WIN32)
        {"path beyond ASCII",  // the ANSI code page is UTF-8 here
         [](test_support::TempRegistry& registry, const char* key) {
             registry.set_dword(key, "AutoDetect", 1);
             // Holds two-byte and four-byte UTF-8 sequences, which must come back byte for byte.
             registry.set_string(key, "RudCapture32", "/opt/\xC3\xA9t\xC3\xA9/\xF0\x9F\x93\xB7.so");
         },
         "/opt/\xC3\xA9t\xC3\xA9/\xF0\x9F\x93\xB7.so"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TracingConfiguration configuration;
        c.fill(configuration.registry(), kKey);
        // Called directly and not through an API entry point, so the one-time initialisation plays
        // no part and all cases can run in one process.
        char* path = __qel_registry_collector_path();
        // The path is printed only if the check fails, that is when it is not null, so no null
        // pointer reaches the stream.
        if (c.path == nullptr)
            EXPECT_EQ(path, nullptr) << path;
        else
            EXPECT_STREQ(path, c.path);
        // The caller owns the returned text and releases it with free, which also accepts the null
        // of the cases without a path.
        std::free(path);
    }
}

// ---- Collectors --------------------------------------------------------------------------------

TEST(TracingCollectorKind, ByTheExportsTheLibraryOffers) {
    // A null module has no exports to find and is therefore classed with the oldest kind.
    EXPECT_EQ(__qel_collector_kind(nullptr), __qel_collector_legacy);
    const std::pair<const char*, int> collectors[] = {
        {tracing_test::legacy_collector(), 0},
        {tracing_test::named_exports_collector(), 1},
        {tracing_test::shared_record_collector(), 2},
    };
    for (const auto& [path, kind] : collectors) {
        SCOPED_TRACE(path);
        // Loaded directly, without the stub, so that three libraries can be examined in one
        // process although the stub would bind just one.
        const platform::Module module = platform::load_library(path);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(__qel_collector_kind(module), kind);
        // Compares the answer with the kind the library was built as, which shows that the right
        // file was loaded for each path.
        EXPECT_EQ(CollectorProbe(module).kind(), kind);
    }
}

TEST(TracingCollector, EmptyPathValueFailsToLoadAndClearsEverySlot) {
    TracingConfiguration configuration;
    // An empty value is still a value: the stub tries to load it and fails, which is not the same
    // as having no path at all.
    configuration.set("ORVEX_LIBQELNOTIFY32", "");
    first_call();
    EXPECT_EQ(__qel_shared_state.initialized, 1);
    EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
    // After a failed load the ordinary rows become null, so instrumented code skips the call. The
    // create rows keep their built-in, because callers use them for the records they return.
    for (const __qel_table_row* row = __qel_api_table; row->name != nullptr; ++row)
        EXPECT_EQ(slot_value(*row), __qel_is_builtin_create(*row) ? row->init_stub : nullptr)
            << row->name;
    __qel_domain_record* domain = __qel_domain_createA_slot("PELRO");
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->flags, 0);
}

TEST(TracingCollector, EmptyPathValueIsNotOverwrittenByTheGroupsValue) {
    TracingConfiguration configuration;
    configuration.set("ORVEX_LIBQELNOTIFY32", "");
    // The groups value is a path that could really be loaded. If it showed through in place of the
    // empty path, the collector would be loaded and the module below would not be null.
    configuration.set("ORVEX_QELNOTIFY_GROUPS", tracing_test::shared_record_collector());
    first_call();
    EXPECT_EQ(__qel_shared_state.initialized, 1);
    EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
}

TEST(TracingCollector, MissingLibraryClearsEverySlot) {
    TracingConfiguration configuration;
    test_support::TempDir folder;
    // The folder exists but nothing is written to it, so the name is certain to lead nowhere.
    configuration.set("ORVEX_LIBQELNOTIFY32", folder.file("no-such-collector.so").c_str());
    first_call();
    EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
    EXPECT_EQ(__qel_pause_slot, nullptr);
    EXPECT_EQ(__qel_marker_slot, nullptr);
    // The handle create stays callable although the load failed, so code that makes its handles
    // once at start-up still gets records.
    EXPECT_EQ(reinterpret_cast<void*>(__qel_string_handle_createA_slot),
              init_stub_of("__qel_string_handle_createA"));
}

struct NamedExportsCase {
    const char* groups;  // value of the groups variable, null for unset
    Strings bound;       // rows bound to the collector, in table order
};

void PrintTo(const NamedExportsCase& c, std::ostream* out) {
    *out << "groups " << (c.groups ? c.groups : "(unset)") << ", " << c.bound.size() << " rows";
}

class TracingNamedExportsCollector : public testing::TestWithParam<NamedExportsCase> {};

// The collector exports "__qel_api_version" and the event functions of group "structure"; only
// rows of enabled groups are bound, and a create without export keeps its built-in.
TEST_P(TracingNamedExportsCollector, BindsTheRowsOfTheEnabledGroups) {
    TracingConfiguration configuration;
    configuration.set("ORVEX_LIBQELNOTIFY32", tracing_test::named_exports_collector());
    configuration.set("ORVEX_QELNOTIFY_GROUPS", GetParam().groups);
    first_call();
    // Made after the first call, since it is that call which loads the library the probe looks
    // into.
    const CollectorProbe probe;
    EXPECT_EQ(probe.kind(), 1);
    EXPECT_EQ(bound_rows(), GetParam().bound);
    // Having some function in the slot is not enough: it must be the very export of that name.
    for (const std::string& name : GetParam().bound)
        EXPECT_EQ(slot_value(row_named(name.c_str())), probe.symbol(name.c_str())) << name;
    // The library has no wide create, so the row falls back to the built-in, while the pause row,
    // which has no built-in, is null. This holds for all the group values.
    EXPECT_EQ(reinterpret_cast<void*>(__qel_domain_createW_slot),
              init_stub_of("__qel_domain_createW"));
    EXPECT_EQ(__qel_pause_slot, nullptr);
}

// A row is bound when its mask shares a bit with the enabled groups and the library exports its
// name. "mark" enables 0xF08: the version row with mask 0xFFFFFFFE matches, the event rows with
// 0x1000 do not. "all" binds no more than "structure" does, because the library exports nothing
// else from the table.
INSTANTIATE_TEST_SUITE_P(
    Groups, TracingNamedExportsCollector,
    testing::Values(
        NamedExportsCase{nullptr, {}},  // path alone: groups 0, nothing bound
        NamedExportsCase{"mark", {"__qel_api_version"}},
        NamedExportsCase{"structure",
                         {"__qel_domain_createA", "__qel_string_handle_createA", "__qel_task_begin",
                          "__qel_task_end", "__qel_marker", "__qel_api_version"}},
        NamedExportsCase{"all",
                         {"__qel_domain_createA", "__qel_string_handle_createA", "__qel_task_begin",
                          "__qel_task_end", "__qel_marker", "__qel_api_version"}}));

TEST(TracingNamedExportsCollector, PathAloneLeavesTheCreatesToTheBuiltin) {
    TracingConfiguration configuration;
    configuration.set("ORVEX_LIBQELNOTIFY32", tracing_test::named_exports_collector());
    __qel_domain_record* domain = __qel_domain_createA_slot("PELRO");
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->flags, 0);
    EXPECT_EQ(domain, __qel_shared_state.domain_list->next);
    // The library is loaded and exports the create, but with no groups enabled its row is not
    // bound, so the collector never hears of the domain.
    EXPECT_EQ(CollectorProbe().events(), Strings{});
}

TEST(TracingLegacyCollector, BindsOnlyLegacyRowsThenCopiesThemToTheirNewerNames) {
    TracingConfiguration configuration;
    configuration.set("ORVEX_LIBQELNOTIFY32", tracing_test::legacy_collector());
    configuration.set("ORVEX_QELNOTIFY_GROUPS",
                      "all");  // an old collector gets the legacy bit only
    // The pause row is a legacy row that this collector exports, so the call that starts the
    // initialisation also ends up in the collector.
    first_call();
    const CollectorProbe probe;
    EXPECT_EQ(probe.kind(), 0);
    EXPECT_EQ(probe.events(), Strings{"pause"});  // the first call was forwarded

    // Listed in table order, so the newer names filled by copying come before the legacy rows they
    // were copied from.
    EXPECT_EQ(bound_rows(),
              (Strings{"__qel_pause", "__qel_thread_ignore", "__qel_sync_createA",
                       "__qel_sync_createW", "__qel_sync_prepare", "__qel_sync_cancel",
                       "__qel_sync_acquired", "__qel_sync_releasing", "__qel_thr_ignore",
                       "__qel_sync_set_nameA", "__qel_sync_set_nameW", "__qel_notify_sync_prepare",
                       "__qel_notify_sync_cancel", "__qel_notify_sync_acquired",
                       "__qel_notify_sync_releasing", "__qel_state_get", "__vmo_gfx_set_markerA"}));
    // Each newer slot must hold the function of the older export. For "__qel_thread_ignore" and
    // "__qel_sync_prepare" the library has exports of the newer name too, so the address shows
    // that the copy was used and not a lookup by name.
    const std::pair<void*, const char*> copies[] = {
        {reinterpret_cast<void*>(__qel_thread_ignore_slot), "__qel_thr_ignore"},
        {reinterpret_cast<void*>(__qel_sync_createA_slot), "__qel_sync_set_nameA"},
        {reinterpret_cast<void*>(__qel_sync_createW_slot), "__qel_sync_set_nameW"},
        {reinterpret_cast<void*>(__qel_sync_prepare_slot), "__qel_notify_sync_prepare"},
        {reinterpret_cast<void*>(__qel_sync_cancel_slot), "__qel_notify_sync_cancel"},
        {reinterpret_cast<void*>(__qel_sync_acquired_slot), "__qel_notify_sync_acquired"},
        {reinterpret_cast<void*>(__qel_sync_releasing_slot), "__qel_notify_sync_releasing"},
    };
    for (const auto& [slot, export_name] : copies)
        EXPECT_EQ(slot, probe.symbol(export_name));
    // The copy goes to the "sync" row alone; the "fsync" row of the same name is left null.
    EXPECT_EQ(__qel_sync_prepare_fsync_slot, nullptr);
    EXPECT_EQ(__qel_marker_slot, nullptr);  // exported, but not a legacy row
    EXPECT_EQ(reinterpret_cast<void*>(__qel_domain_createA_slot),
              init_stub_of("__qel_domain_createA"));

    // 7 is the collector's own answer, where an unbound stub would return 0.
    EXPECT_EQ(__qel_state_get_slot(), 7);
    __qel_sync_createA_slot(nullptr, "mutex", "frame lock", 0);
    // The object's name is the third argument in both functions, so calls through the newer name
    // reach the older function with the arguments in the right places.
    EXPECT_EQ(probe.events().back(), "sync_set_nameA|frame lock");
}

TEST(TracingSharedRecordCollector, BindsThroughTheApiTable) {
    TracingConfiguration configuration;
    configuration.set("ORVEX_LIBQELNOTIFY32", tracing_test::shared_record_collector());
    // The create is itself the first call: it initialises the stub, waits for the binding and is
    // then passed on, so its text is the collector's first event.
    __qel_string_handle_record* first = __qel_string_handle_createA_slot("first");
    const CollectorProbe probe;
    EXPECT_EQ(probe.kind(), 2);
    EXPECT_EQ(probe.init_calls(), 1);
    EXPECT_EQ(probe.init_state(), &__qel_shared_state);
    // With a path but no groups variable this kind of collector is offered all groups, whereas one
    // bound by names gets none.
    EXPECT_EQ(probe.init_groups(), 0xFFFFFFFFu);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->strA, "first");
    // The handle came from the collector's own storage, so the stub's list still has nothing but
    // its blank head.
    EXPECT_EQ(list_length(__qel_shared_state.string_handle_list), 1u);  // not the built-in's

    EXPECT_EQ(bound_rows(), (Strings{"__qel_domain_createA", "__qel_string_handle_createA",
                                     "__qel_task_begin", "__qel_task_end", "__qel_marker"}));
    EXPECT_EQ(probe.symbol("__qel_marker"), nullptr);  // bound through the table, not exported
    EXPECT_EQ(reinterpret_cast<void*>(__qel_domain_createW_slot),
              init_stub_of("__qel_domain_createW"));

    __qel_domain_record* domain = __qel_domain_createA_slot("PELRO");
    ASSERT_NE(domain, nullptr);
    EXPECT_NE(domain->flags, 0);
    // The inner create runs before the marker call, as it supplies an argument, so its event comes
    // first in the list below.
    __qel_marker_slot(domain, __qel_zero_ident, __qel_string_handle_createA_slot("m"), 4);
    __qel_task_begin_slot(domain, __qel_zero_ident, __qel_zero_ident, first);
    __qel_task_end_slot(domain);
    EXPECT_EQ(probe.events(), (Strings{"string_handle_createA|first", "domain_createA|PELRO",
                                       "string_handle_createA|m", "marker|PELRO|m|4|0",
                                       "task_begin|PELRO|first|0|0", "task_end|PELRO"}));
}

// The collector calls back into the stub from its init function. Such a call must not wait for the
// initialisation to end, because the initialisation is itself waiting for the collector to return.
TEST(TracingSharedRecordCollector, CallsMadeWhileItBindsReturnAtOnce) {
    TracingConfiguration configuration;
    configuration.set("ORVEX_LIBQELNOTIFY32", tracing_test::shared_record_collector());
    configuration.set("PELRO_TEST_COLLECTOR_NESTED_CALLS", "1");
    __qel_domain_record* domain = __qel_domain_createA_slot("outer");
    const CollectorProbe probe;
    EXPECT_EQ(probe.init_calls(), 1);
    // The nested create was answered by the built-in with a disabled domain. The nested marker
    // came back without reaching the collector, so it left no event. The outer create follows
    // last, once the binding was complete.
    EXPECT_EQ(probe.events(), (Strings{"nested|built-in domain", "domain_createA|outer"}));
    ASSERT_NE(domain, nullptr);
    EXPECT_NE(domain->flags, 0);  // the outer call went to the collector bound meanwhile
    // The nested domain stays in the stub's own list after the binding; it was asked for as wide
    // text, so nameW is the field that is filled.
    const __qel_domain_record* nested = __qel_shared_state.domain_list->next;
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(std::wcscmp(nested->nameW, L"nested"), 0);
}

TEST(TracingSharedRecordCollector, ConcurrentFirstCallsInitialiseOnce) {
    TracingConfiguration configuration;
    configuration.set("ORVEX_LIBQELNOTIFY32", tracing_test::shared_record_collector());
    constexpr int kThreads = 8;
    // Each thread reports in and spins until all eight have, so that their first calls come close
    // together. The collector sleeps during its init, which gives the late ones time to arrive
    // while binding is still going on.
    std::atomic<int> ready{0};
    std::vector<__qel_string_handle_record*> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            // The vector already has its full size and each thread writes its own element, so no
            // lock is needed.
            handles[t] = __qel_string_handle_createA_slot(("thread " + std::to_string(t)).c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const CollectorProbe probe;
    EXPECT_EQ(probe.init_calls(), 1);
    EXPECT_EQ(__qel_shared_state.lock_ready, 1);
    // How many threads enter the lock's set-up depends on timing, so just the lower bound can be
    // checked.
    EXPECT_GE(__qel_shared_state.lock_setup_counter, 1);
    // Every call waited for the binding and reached the collector, none fell to the built-in.
    EXPECT_EQ(probe.events().size(), static_cast<std::size_t>(kThreads));
    // The order of the events is open, but each thread must have received the handle for its own
    // text.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_NE(handles[t], nullptr);
        EXPECT_EQ(handles[t]->strA, "thread " + std::to_string(t));
    }
    EXPECT_EQ(list_length(__qel_shared_state.string_handle_list), 1u);
}

struct RegistryCollectorCase {
    uint32_t auto_detect;
    bool loaded;
};

void PrintTo(const RegistryCollectorCase& c, std::ostream* out) {
    *out << "AutoDetect " << c.auto_detect;
}

class TracingRegistryCollector : public testing::TestWithParam<RegistryCollectorCase> {};

TEST_P(TracingRegistryCollector, ProfilerKeyNamesTheCollector) {
    TracingConfiguration configuration;
    // Switch and path are both written in each case, so the switch value is the one thing that
    // differs between them.
    configuration.registry().set_dword("Software\\Orvex\\VMO\\4.0", "AutoDetect",
                                       GetParam().auto_detect);
    configuration.registry().set_string("Software\\Orvex\\VMO\\4.0", "RudCapture32",
                                        tracing_test::named_exports_collector());
    first_call();
    EXPECT_EQ(__qel_shared_state.initialized, 1);
    if (GetParam().loaded) {
        EXPECT_EQ(CollectorProbe().kind(), 1);
        // The slot is null and not the init stub: a load took place and cleared it, and no groups
        // were enabled to bind it.
        EXPECT_EQ(__qel_marker_slot, nullptr);  // path alone: no groups
    } else {
        EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
        // With detection off no load is attempted, so the slot still holds its init stub.
        EXPECT_EQ(slot_value(row_named("__qel_marker")), init_stub_of("__qel_marker"));
    }
}

INSTANTIATE_TEST_SUITE_P(AutoDetect, TracingRegistryCollector,
                         testing::Values(RegistryCollectorCase{1, true},
                                         RegistryCollectorCase{0, false}));

TEST(TracingRegistryCollector, EnvironmentPathComesFirst) {
    TracingConfiguration configuration;
    configuration.registry().set_dword("Software\\Orvex\\VMO\\4.0", "AutoDetect", 1);
    configuration.registry().set_string("Software\\Orvex\\VMO\\4.0", "RudCapture32",
                                        tracing_test::named_exports_collector());
    // The registry names a collector of kind 1 and the environment one of kind 2, so the kind
    // found below tells which of the two paths was used.
    configuration.set("ORVEX_LIBQELNOTIFY32", tracing_test::shared_record_collector());
    first_call();
    EXPECT_EQ(CollectorProbe().kind(), 2);
}
