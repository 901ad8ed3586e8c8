// The tracing logger against real collector libraries: which messages become string handles,
// markers and tasks, in which domain, and what happens without a collector. The configuration
// (priority, logger type) comes from real INI files in a temporary folder.
#include <gtest/gtest.h>

#include <cstdarg>
#include <ostream>
#include <string>
#include <vector>

#include "config/default_paths.h"
#include "logging/logging.h"
#include "logging/qel_logger.h"
#include "tests/tracing/collector_probe.h"

using tracing_test::CollectorProbe;
using tracing_test::TracingConfiguration;
using Strings = std::vector<std::string>;

namespace {

// Calls the logger the way the wrapper does, with the caller's variable arguments gathered.
int LogThrough(ILogger& logger, int level, int category, const char* format, ...) {
    // The list stays open until Log has returned, because the LogArguments object made from it is
    // what the logger reads the values through.
    std::va_list list;
    va_start(list, format);
    LogArguments arguments(list);
    const int result = logger.Log(level, category, format, arguments);
    va_end(list);
    return result;
}

// A configuration file named by the registry value "ConfigPath", as the loggers read it.
class LoggerConfiguration {
  public:
    explicit LoggerConfiguration(const std::string& logger_section) {
        // The section header is added here, so a test passes just its key lines, each with its own
        // line end. Both files of values, INI and registry, must be in place before a QelLogger is
        // made, which is why the tests construct this object first.
        test_support::write_file(m_Ini, "[Logger]\n" + logger_section);
        m_Tracing.registry().set_string("SOFTWARE\\Orvex\\PELRO", "ConfigPath", m_Ini);
    }
    TracingConfiguration& tracing() { return m_Tracing; }
    const std::string& ini() const { return m_Ini; }

  private:
    // Declaration order matters: the initialiser of m_Ini calls m_Folder, so the folder has to be
    // constructed first. Destruction runs the other way round, so the tracing configuration goes
    // before the folder that holds the file it points to.
    test_support::TempDir m_Folder;
    std::string m_Ini = m_Folder.file("PELROControls.ini");
    TracingConfiguration m_Tracing;
};

// Events the collector received since the previous call.
class NewEvents {
  public:
    // Reads the collector's whole list again and returns the part behind m_Seen. With one event
    // seen and two more recorded since, the list has three entries, the last two are returned and
    // m_Seen becomes 3. This works because the collector only ever appends events.
    Strings operator()() {
        const Strings all = CollectorProbe().events();
        Strings fresh(all.begin() + static_cast<std::ptrdiff_t>(m_Seen), all.end());
        m_Seen = all.size();
        return fresh;
    }

  private:
    std::size_t m_Seen = 0;
};

}  // namespace

struct CollectorCase {
    const char* title;
    const char* collector;
    // Value for the groups variable, null to leave it unset. The collector that binds by names
    // needs "structure", or its event rows would stay unbound; the one using the shared record is
    // offered all groups when just its path is configured.
    const char* groups;
};

void PrintTo(const CollectorCase& c, std::ostream* out) {
    *out << c.title;
}

class QelLoggerWithCollector : public testing::TestWithParam<CollectorCase> {};

TEST_P(QelLoggerWithCollector, MapsCategoriesToEventsInItsDomain) {
    LoggerConfiguration configuration("LogPriority=6\n");
    configuration.tracing().set("ORVEX_LIBQELNOTIFY32", GetParam().collector);
    configuration.tracing().set("ORVEX_QELNOTIFY_GROUPS", GetParam().groups);
    // The constructor already creates the domain, which is the first call into the tracing API.
    // The environment must therefore be complete at this point; a later change would not reach the
    // one-time initialisation.
    QelLogger logger("PELRO");
    NewEvents events;
    EXPECT_EQ(events(), Strings{"domain_createA|PELRO"});

    struct Row {
        int level;
        int category;
        int result;
        Strings events;
    };
    // In a marker event the last two fields are the scope, 4, and the ident, where "0" means all
    // parts are zero. In a task_begin event they are the idents of the task and of its parent. A
    // result of 1 means the message was accepted and 0 that it was dropped. Lower levels are more
    // severe, so with priority 6 the levels 6, 3 and -1 pass and 7 does not.
    const Row rows[] = {
        {6, 32, 1, {"string_handle_createA|test \n", "marker|PELRO|test \n|4|0"}},
        {3, 32, 1, {"string_handle_createA|test \n", "marker|PELRO|test \n|4|0"}},
        {-1, 32, 1, {"string_handle_createA|test \n", "marker|PELRO|test \n|4|0"}},
        {7, 32, 0, {}},  // above the priority
        {6, 1, 1, {"string_handle_createA|test \n", "task_begin|PELRO|test \n|0|0"}},
        {6, 4, 1, {"task_end|PELRO"}},  // no handle for the end of a task
        {6, 2, 0, {}},                  // categories without a meaning here: no call at all
        {6, 8, 0, {}},
        {7, 1, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("level " + std::to_string(row.level) + ", category " +
                     std::to_string(row.category));
        EXPECT_EQ(LogThrough(logger, row.level, row.category, "test \n"), row.result);
        // Fetching the events once per row also moves the mark forward, so a row is compared with
        // its own events and not with those of the rows before it.
        EXPECT_EQ(events(), row.events);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, QelLoggerWithCollector,
    testing::Values(CollectorCase{"binding through the shared record",
                                  tracing_test::shared_record_collector(), nullptr},
                    CollectorCase{"binding by names", tracing_test::named_exports_collector(),
                                  "structure"}));

TEST(QelLogger, MarkerNameCarriesTheFormattedValues) {
    LoggerConfiguration configuration("LogPriority=7\n");
    configuration.tracing().set("ORVEX_LIBQELNOTIFY32", tracing_test::shared_record_collector());
    QelLogger logger("PELRO");
    NewEvents events;
    // Drops the domain_createA event that the constructor caused, so that the comparison below
    // sees the message alone.
    events();
    EXPECT_EQ(
        LogThrough(logger, 6, 32, "PELROTransfromInit width = %d height = %d target = %d %s\n", 640,
                   480, 2, "(Z)"),
        1);
    EXPECT_EQ(events(),
              (Strings{"string_handle_createA|PELROTransfromInit width = 640 height = 480 "
                       "target = 2 (Z)\n",
                       "marker|PELRO|PELROTransfromInit width = 640 height = 480 target = 2 (Z)\n|"
                       "4|0"}));
}

// The prefix has 23 characters, so 488 of the 2000 x's remain in the 511 that are kept, and the
// final line end is lost with the rest. The handle and the marker must carry the same shortened
// text.
TEST(QelLogger, LongMessageIsCutTo511Characters) {
    LoggerConfiguration configuration("LogPriority=6\n");
    configuration.tracing().set("ORVEX_LIBQELNOTIFY32", tracing_test::shared_record_collector());
    QelLogger logger("PELRO");
    NewEvents events;
    events();
    const std::string extensions(2000, 'x');
    EXPECT_EQ(LogThrough(logger, 6, 32, "init_opencl extensions %s\n", extensions.c_str()), 1);
    const std::string cut = ("init_opencl extensions " + extensions).substr(0, 511);
    EXPECT_EQ(events(), (Strings{"string_handle_createA|" + cut, "marker|PELRO|" + cut + "|4|0"}));
}

TEST(QelLogger, WithoutCollectorMakesHandlesOnlyAndStillAccepts) {
    LoggerConfiguration configuration("LogPriority=6\n");
    QelLogger logger("PELRO");
    // No message has been logged yet: creating the domain in the constructor was enough to
    // initialise the stub.
    EXPECT_EQ(__qel_shared_state.initialized, 1);
    EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
    const __qel_domain_record* domain = __qel_shared_state.domain_list->next;
    ASSERT_NE(domain, nullptr);
    EXPECT_STREQ(domain->nameA, "PELRO");
    EXPECT_EQ(domain->flags, 0);

    // With no collector the marker and task calls have no effect, yet Log still returns 1, since
    // the result tells that level and category were accepted and not that something recorded them.
    EXPECT_EQ(LogThrough(logger, 6, 32, "test \n"), 1);
    EXPECT_EQ(LogThrough(logger, 6, 1, "task \n"), 1);
    EXPECT_EQ(LogThrough(logger, 6, 4, "end \n"), 1);
    Strings handles;
    // The walk starts behind the list's head, which is a blank record whose strA is null and could
    // not be turned into a string.
    for (const __qel_string_handle_record* handle = __qel_shared_state.string_handle_list->next;
         handle != nullptr; handle = handle->next)
        handles.push_back(handle->strA);
    EXPECT_EQ(handles, (Strings{"test \n", "task \n"}));
}

TEST(QelLogger, PriorityDefaultsToZeroWithoutConfiguration) {
    TracingConfiguration configuration;  // no "ConfigPath": no configuration at all
    configuration.set("ORVEX_LIBQELNOTIFY32", tracing_test::shared_record_collector());
    QelLogger logger("PELRO");
    NewEvents events;
    events();
    // Without a configured priority the limit is 0, so level 3 is dropped before any handle is
    // made and level 0 just passes.
    EXPECT_EQ(LogThrough(logger, 3, 32, "error \n"), 0);
    EXPECT_EQ(LogThrough(logger, 0, 32, "most severe \n"), 1);
    EXPECT_EQ(events(),
              (Strings{"string_handle_createA|most severe \n", "marker|PELRO|most severe \n|4|0"}));
}

// ---- Through the logging set-up, as the library uses it ---------------------------------------

TEST(QelLoggerSetUp, LibraryLinesArriveAsMarkersInTheConfiguredDomain) {
    TracingConfiguration tracing;  // and no "ConfigPath": the set-up's own file sets the priority
    tracing.set("ORVEX_LIBQELNOTIFY32", tracing_test::shared_record_collector());
    test_support::TempDir folder;
    const std::string ini = folder.file("PELROControls.ini");
    test_support::write_file(ini,
                             "[Logger]\nLoggerEnable=on\nLoggerType=Qel\nQelDomain=PELRO depth\n"
                             "LogPriority=6\n");
    // The path is handed over directly, so the logger type, domain name and priority all come from
    // this file. The call also publishes the new wrapper as g_pLogWrapper, through which the lines
    // below are logged.
    CLogWrapper* wrapper = CreateLogWrapper(ini.c_str());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(g_pLogWrapper, wrapper);
    EXPECT_EQ(wrapper->m_LoggerType, LOGGER_TYPE_QEL);

    g_pLogWrapper->Log(6, 32, "PELROTransfromInit width = %d height = %d target = %d \n", 640, 480,
                       2);
    g_pLogWrapper->Log(3, 32, "init_opencl no device \n");
    g_pLogWrapper->Log(7, 32, "dropped \n");
    // Read from the start of the list, so the creation of the domain is part of the expected
    // events here. The level 7 line leaves no trace, not even a handle.
    const Strings events = CollectorProbe().events();
    EXPECT_EQ(events,
              (Strings{"domain_createA|PELRO depth",
                       "string_handle_createA|PELROTransfromInit width = 640 height = 480 "
                       "target = 2 \n",
                       "marker|PELRO depth|PELROTransfromInit width = 640 height = 480 target = 2 "
                       "\n|4|0",
                       "string_handle_createA|init_opencl no device \n",
                       "marker|PELRO depth|init_opencl no device \n|4|0"}));
}

TEST(QelLoggerSetUp, WithoutCollectorNothingIsLoaded) {
    TracingConfiguration tracing;
    test_support::TempDir folder;
    const std::string ini = folder.file("PELROControls.ini");
    test_support::write_file(ini, "[Logger]\nLoggerEnable=true\nLoggerType=qel\nLogPriority=6\n");
    CLogWrapper* wrapper = CreateLogWrapper(ini.c_str());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->m_LoggerType, LOGGER_TYPE_QEL);
    EXPECT_EQ(wrapper->Log(6, 32, "test \n"), 1);
    EXPECT_EQ(__qel_shared_state.initialized, 1);
    EXPECT_EQ(__qel_shared_state.collector_module, nullptr);
    // With neither a path nor groups configured no load is attempted, so the pointer variables are
    // not cleared. After a failed load most of them would be null instead.
    for (const __qel_table_row* row = __qel_api_table; row->name != nullptr; ++row)
        EXPECT_EQ(tracing_test::slot_value(*row), row->init_stub) << row->name;
    // Without "QelDomain" the domain takes the default log path as its name.
    const __qel_domain_record* domain = __qel_shared_state.domain_list->next;
    ASSERT_NE(domain, nullptr);
    EXPECT_STREQ(domain->nameA, DefaultLogPath().c_str());
}
