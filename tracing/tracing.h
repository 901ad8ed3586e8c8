// Client side of the qel tracing API.
//
// Instrumented code never calls an entry point directly: it reads the entry point's pointer
// variable (`__qel_marker_slot`, ...) and calls through it. Until a collector library is bound,
// each pointer variable holds the entry point's init stub; the first call of any stub decides, once
// for the process, whether a collector is wanted (environment variables, the graphics profiler's
// registry key) and binds the pointer variables to it. The four create entry points (domains and
// string handles) have a built-in, so callers get valid handles without a collector.
//
// Callers follow three rules: skip the call when the pointer variable is null; for an entry point
// that takes a domain, also skip it when the domain is null or its flags are 0 (disabled);
// otherwise call through the pointer variable, from any thread.
//
// The records below are shared with collector libraries, so their layout is part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Identifier of a task, region or other instance: three 64-bit words, passed by value.
struct __qel_ident {
    uint64_t d1;
    uint64_t d2;
    uint64_t d3;
};
inline constexpr __qel_ident __qel_zero_ident{0, 0, 0};

// A named domain. Flags 0 mean disabled: the built-in create leaves them 0, a collector sets its
// own non-zero values. Exactly one of the two names is set.
struct __qel_domain_record {
    int32_t flags;
    const char* nameA;
    const wchar_t* nameW;
    int32_t reserved_int;
    void* reserved_ptr;
    __qel_domain_record* next;
};

// A text that event names refer to. Exactly one of the two texts is set.
struct __qel_string_handle_record {
    const char* strA;
    const wchar_t* strW;
    int32_t reserved_int;
    void* reserved_ptr;
    __qel_string_handle_record* next;
};

// One row of the API table: what a collector needs to bind one entry point itself.
struct __qel_table_row {
    const char* name;  // export name, e.g. "__qel_task_begin"
    void* slot;        // address of the entry point's pointer variable
    void* init_stub;   // address of its init stub (the built-in for the four creates)
    uint32_t groups;   // group mask
};

// One row of the group table (bit value, name); the legacy bit 0x1 has no row.
struct __qel_group_row {
    uint32_t bit;
    const char* name;
};

// An environment variable whose presence enables a fixed set of groups.
struct __qel_group_alias {
    const char* variable;
    uint32_t groups;
};

// Reports of a collector; nothing in this library sets or calls it.
using __qel_error_handler = void (*)(int32_t code, const char* message);

// The record handed to a collector of the newest kind, which binds pointer variables through its
// API table. The field order is fixed; fields holding addresses are pointer-sized.
struct __qel_shared_record {
    unsigned char magic[8];
    int32_t version_major;
    int32_t version_minor;
    int32_t version_build;
    volatile int32_t initialized;  // 1 once the first-use initialisation has run
    volatile int32_t lock_ready;   // 1 once `lock` exists
    volatile int32_t lock_setup_counter;
    platform::CriticalSection lock;
    platform::Module collector_module;
    __qel_error_handler error_handler;
    const char* collector_path;
    const __qel_table_row* api_table;
    __qel_shared_record* next;
    void* thread_list;
    __qel_domain_record* domain_list;                // starts with a blank record
    __qel_string_handle_record* string_handle_list;  // starts with a blank record
};

// Export of a collector of the newest kind: binds pointer variables through state->api_table for
// the groups requested.
using __qel_api_init_function = void (*)(__qel_shared_record* state, uint32_t requested_groups);

// ---- Constants of the interface.
inline constexpr unsigned char __qel_magic[8] = {0xED, 0xAB, 0xAB, 0xEC, 0x0D, 0xEE, 0xDA, 0x30};
inline constexpr int32_t __qel_version_major = 3;
inline constexpr int32_t __qel_version_minor = 0;
inline constexpr int32_t __qel_version_build = 20101001;
inline constexpr char __qel_version_text[] = "QEL-API-Version 0.0.0 (20101001)";

inline constexpr uint32_t __qel_group_legacy = 0x1;
inline constexpr uint32_t __qel_group_all = 0xFFFFFFFF;
inline constexpr int32_t __qel_scope_task = 4;  // marker scope: the current task

// Collector library loaded when groups are enabled and no path is configured.
#if defined(_WIN32)
inline constexpr char __qel_default_collector_file[] = "libqelnotify.dll";
#else
inline constexpr char __qel_default_collector_file[] = "libqelnotify.so";
#endif

// ---- The pointer variables, one per row of the API table.
#include "tracing/qel_api_entries.h"

#define QEL_DECLARE_SLOT(kind, groups, name, result, parameters) \
    extern result(*QEL_SLOT(kind, name)) parameters;
QEL_API_ENTRIES(QEL_DECLARE_SLOT)
#undef QEL_DECLARE_SLOT

#define QEL_COUNT_ENTRY(kind, groups, name, result, parameters) +1
inline constexpr std::size_t __qel_api_entry_count = 0 QEL_API_ENTRIES(QEL_COUNT_ENTRY);
#undef QEL_COUNT_ENTRY

// The API table (ended by a row of zeros), the group table (ended by (0, null)), the alias rows
// (ended by (null, 0)) and the shared record.
extern const __qel_table_row __qel_api_table[__qel_api_entry_count + 1];
extern const __qel_group_row __qel_group_table[];
extern const __qel_group_alias __qel_group_aliases[];
extern __qel_shared_record __qel_shared_state;
