// The tracing stub's one-time initialisation and its helpers. Only the stub itself (and its tests)
// call these; instrumented code goes through the pointer variables of tracing/tracing.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tracing/tracing.h"

// Decides once per process whether a collector is wanted, loads it and binds the pointer variables
// for the groups in `requested_groups`. Returns at once when the initialisation has run already or
// is running on the calling thread.
void __qel_first_use_init(uint32_t requested_groups);

// Creates the shared record's lock exactly once, also under concurrent first calls.
void __qel_ensure_lock();

// The value of an environment variable, kept in a fixed pool for the life of the process; null when
// the variable is not set or its value does not fit into the room left in the pool.
const char* __qel_read_env_value(const char* name);
inline constexpr std::size_t __qel_env_pool_size = 4086;

// The groups enabled by "ORVEX_QELNOTIFY_GROUPS" or, failing that, by the first alias variable set.
uint32_t __qel_enabled_groups();

// Finds the next token of `text` delimited by any of `separators`. Returns its start (null when no
// token is left) and stores its length and where the rest of the text begins.
const char* __qel_next_token(const char* text, const char* separators, std::size_t* length,
                             const char** rest);

// The collector path under the graphics profiler's registry key, as a heap text the caller
// releases with std::free; null when the profiler does not ask for a collector.
char* __qel_registry_collector_path();

// How a collector library binds: through the shared record, by row names, or only the legacy rows.
enum __qel_collector_kinds : int {
    __qel_collector_legacy = 0,
    __qel_collector_named_exports = 1,
    __qel_collector_shared_record = 2,
};
int __qel_collector_kind(platform::Module module);

// Nulls every pointer variable; the four create entry points get their built-in back.
void __qel_clear_all_slots();

// True for the rows of the four create entry points.
bool __qel_is_builtin_create(const __qel_table_row& row);

// Stores `target` into the pointer variable of `row`.
void __qel_bind_slot(const __qel_table_row& row, void* target);
