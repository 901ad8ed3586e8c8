// A trace collector library for the tests: it records every call it receives, so that a test can
// see which markers, tasks, domains and string handles reached it.
//
// Built once per way a collector binds (TEST_COLLECTOR_KIND):
//   2  exports "__qel_api_init" and binds pointer variables itself through the shared record's
//      API table; its event functions are not exported;
//   1  exports "__qel_api_version" and the event functions under their row names;
//   0  exports neither, only the event functions and a set of legacy rows.
// Every kind exports the test_collector_* queries that the tests look up on the module handle.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "tracing/tracing.h"

#if defined(_WIN32)
#define COLLECTOR_EXPORT extern "C" __declspec(dllexport)
#else
#define COLLECTOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if TEST_COLLECTOR_KIND == 2
#define ROW_FUNCTION static
#else
#define ROW_FUNCTION COLLECTOR_EXPORT
#endif

namespace {

struct Recorder {
    std::mutex mutex;
    std::deque<std::string> events;  // elements never move, so their texts stay valid
    std::list<__qel_domain_record> domains;
    std::list<__qel_string_handle_record> handles;
    std::list<std::string> texts;  // owns the names of the records above
    int init_calls = 0;
    __qel_shared_record* init_state = nullptr;
    uint32_t init_groups = 0;
};

Recorder& recorder() {
    static Recorder* instance = new Recorder;  // outlives every caller, also at process exit
    return *instance;
}

void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(recorder().mutex);
    recorder().events.push_back(event);
}

std::string text_of(const char* text) {
    return text != nullptr ? text : "(null)";
}
std::string text_of(const __qel_domain_record* domain) {
    return domain != nullptr ? text_of(domain->nameA) : "(no domain)";
}
std::string text_of(const __qel_string_handle_record* handle) {
    return handle != nullptr ? text_of(handle->strA) : "(no handle)";
}
std::string text_of(const __qel_ident& id) {
    return id.d1 == 0 && id.d2 == 0 && id.d3 == 0 ? "0" : "id";
}

}  // namespace

// ---- Event functions (exported under their row names except by the kind-2 collector).

ROW_FUNCTION __qel_domain_record* __qel_domain_createA(const char* name) {
    record("domain_createA|" + text_of(name));
    if (name == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(recorder().mutex);
    for (auto& domain : recorder().domains)
        if (std::strcmp(domain.nameA, name) == 0)
            return &domain;
    recorder().texts.push_back(name);
    __qel_domain_record domain{};
    domain.flags = 1;  // enabled: this collector wants every domain
    domain.nameA = recorder().texts.back().c_str();
    recorder().domains.push_back(domain);
    return &recorder().domains.back();
}

ROW_FUNCTION __qel_string_handle_record* __qel_string_handle_createA(const char* text) {
    record("string_handle_createA|" + text_of(text));
    if (text == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(recorder().mutex);
    recorder().texts.push_back(text);
    __qel_string_handle_record handle{};
    handle.strA = recorder().texts.back().c_str();
    recorder().handles.push_back(handle);
    return &recorder().handles.back();
}

ROW_FUNCTION void __qel_task_begin(__qel_domain_record* domain, __qel_ident task,
                                   __qel_ident parent, __qel_string_handle_record* name) {
    record("task_begin|" + text_of(domain) + "|" + text_of(name) + "|" + text_of(task) + "|" +
           text_of(parent));
}

ROW_FUNCTION void __qel_task_end(__qel_domain_record* domain) {
    record("task_end|" + text_of(domain));
}

ROW_FUNCTION void __qel_marker(__qel_domain_record* domain, __qel_ident id,
                               __qel_string_handle_record* name, int32_t scope) {
    record("marker|" + text_of(domain) + "|" + text_of(name) + "|" + std::to_string(scope) + "|" +
           text_of(id));
}

#if TEST_COLLECTOR_KIND == 0
// Rows of old collectors: legacy rows bound by name, and the names the legacy copies come from.
// "__qel_thread_ignore" and "__qel_sync_prepare" are exported as well but carry no legacy bit, so
// they must reach the pointer variables only through the copies.
COLLECTOR_EXPORT void __qel_pause() {
    record("pause");
}
COLLECTOR_EXPORT void __qel_thr_ignore() {
    record("thr_ignore");
}
COLLECTOR_EXPORT void __qel_thread_ignore() {
    record("thread_ignore");
}
COLLECTOR_EXPORT void __qel_sync_set_nameA(void*, const char*, const char* name, int32_t) {
    record("sync_set_nameA|" + text_of(name));
}
COLLECTOR_EXPORT void __qel_sync_set_nameW(void*, const wchar_t*, const wchar_t*, int32_t) {
    record("sync_set_nameW");
}
COLLECTOR_EXPORT void __qel_notify_sync_prepare(void*) {
    record("notify_sync_prepare");
}
COLLECTOR_EXPORT void __qel_notify_sync_cancel(void*) {
    record("notify_sync_cancel");
}
COLLECTOR_EXPORT void __qel_notify_sync_acquired(void*) {
    record("notify_sync_acquired");
}
COLLECTOR_EXPORT void __qel_notify_sync_releasing(void*) {
    record("notify_sync_releasing");
}
COLLECTOR_EXPORT void __qel_sync_prepare(void*) {
    record("sync_prepare");
}
COLLECTOR_EXPORT int32_t __qel_state_get() {
    return 7;
}
COLLECTOR_EXPORT void __vmo_gfx_set_markerA(const char* name) {
    record("gfx_set_markerA|" + text_of(name));
}
#endif

#if TEST_COLLECTOR_KIND == 1
COLLECTOR_EXPORT const char* __qel_api_version() {
    return __qel_version_text;
}
#endif

#if TEST_COLLECTOR_KIND == 2
namespace {

struct Implementation {
    const char* name;
    void* function;
};

const Implementation kImplementations[] = {
    {"__qel_domain_createA", reinterpret_cast<void*>(&__qel_domain_createA)},
    {"__qel_string_handle_createA", reinterpret_cast<void*>(&__qel_string_handle_createA)},
    {"__qel_task_begin", reinterpret_cast<void*>(&__qel_task_begin)},
    {"__qel_task_end", reinterpret_cast<void*>(&__qel_task_end)},
    {"__qel_marker", reinterpret_cast<void*>(&__qel_marker)},
};

// The address a row's pointer variable holds right now.
void* slot_value(const __qel_table_row& row) {
    void* value = nullptr;
    std::memcpy(&value, row.slot, sizeof value);
    return value;
}

const __qel_table_row* find_row(const __qel_shared_record* state, const char* name) {
    for (const __qel_table_row* row = state->api_table; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0)
            return row;
    return nullptr;
}

// Calls entry points while the stub is still initialising, as a collector that instruments itself
// would: a create through its pointer variable, which must fall back to the built-in, and the init
// stub of an entry point that nothing has bound yet, which must come back without a call.
void call_entry_points_while_binding(const __qel_shared_record* state) {
    auto create = reinterpret_cast<__qel_domain_record* (*)(const wchar_t*)>(
        slot_value(*find_row(state, "__qel_domain_createW")));
    const __qel_domain_record* domain = create != nullptr ? create(L"nested") : nullptr;
    auto marker =
        reinterpret_cast<void (*)(__qel_domain_record*, __qel_ident, __qel_string_handle_record*,
                                  int32_t)>(find_row(state, "__qel_marker")->init_stub);
    marker(nullptr, __qel_zero_ident, nullptr, __qel_scope_task);
    record(std::string("nested|") + (domain == nullptr    ? "no domain"
                                     : domain->flags == 0 ? "built-in domain"
                                                          : "enabled domain"));
}

}  // namespace

COLLECTOR_EXPORT void __qel_api_init(__qel_shared_record* state, uint32_t requested_groups) {
    {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        ++recorder().init_calls;
        recorder().init_state = state;
        recorder().init_groups = requested_groups;
    }
    if (std::getenv("PELRO_TEST_COLLECTOR_NESTED_CALLS") != nullptr)
        call_entry_points_while_binding(state);
    // Hold the stub's initialisation for a moment, so that concurrent first calls really wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (const __qel_table_row* row = state->api_table; row->name != nullptr; ++row) {
        if ((row->groups & requested_groups) == 0)
            continue;
        for (const Implementation& implementation : kImplementations)
            if (std::strcmp(row->name, implementation.name) == 0)
                std::memcpy(row->slot, &implementation.function, sizeof(void*));
    }
}
#endif

// ---- Queries for the tests.

COLLECTOR_EXPORT int test_collector_kind() {
    return TEST_COLLECTOR_KIND;
}

COLLECTOR_EXPORT std::size_t test_collector_event_count() {
    std::lock_guard<std::mutex> lock(recorder().mutex);
    return recorder().events.size();
}

// The event's text (null past the last event); it stays valid for the life of the process.
COLLECTOR_EXPORT const char* test_collector_event(std::size_t index) {
    std::lock_guard<std::mutex> lock(recorder().mutex);
    return index < recorder().events.size() ? recorder().events[index].c_str() : nullptr;
}

COLLECTOR_EXPORT int test_collector_init_calls() {
    std::lock_guard<std::mutex> lock(recorder().mutex);
    return recorder().init_calls;
}

COLLECTOR_EXPORT void* test_collector_init_state() {
    std::lock_guard<std::mutex> lock(recorder().mutex);
    return recorder().init_state;
}

COLLECTOR_EXPORT uint32_t test_collector_init_groups() {
    std::lock_guard<std::mutex> lock(recorder().mutex);
    return recorder().init_groups;
}
