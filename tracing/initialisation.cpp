// The tracing stub's one-time initialisation: whether a collector is wanted (environment variables,
// the graphics profiler's registry key), loading it and binding the pointer variables.
//
// Every failure is silent: a missing variable, key or export only means that less is bound, and the
// entry points keep working as no-ops.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tracing/tracing.h"
#include "tracing/tracing_internal.h"

const __qel_group_row __qel_group_table[] = {
    {0xFFFFFFFF, "all"},   {0x2, "control"}, {0x4, "thread"},   {0x8, "mark"},
    {0x10, "sync"},        {0x20, "fsync"},  {0x40, "jit"},     {0x80, "model"},
    {0x100, "counter"},    {0x200, "frame"}, {0x400, "stitch"}, {0x800, "heap"},
    {0x1000, "structure"}, {0, nullptr},
};

const __qel_group_alias __qel_group_aliases[] = {
    {"ZEB_FOR_MIRALTO", 0x1E},  // control, thread, mark, sync
    {"ZEB_FOR_SOVELD", 0x2E},   // control, thread, mark, fsync
    {nullptr, 0},
};

namespace {

constexpr char kCollectorPathVariable[] = "ORVEX_LIBQELNOTIFY32";
constexpr char kGroupsVariable[] = "ORVEX_QELNOTIFY_GROUPS";
constexpr char kGroupSeparators[] = ",; ";
constexpr std::size_t kGroupTokenMaxLength = 254;

constexpr char16_t kProfilerKey[] = u"Software\\Orvex\\VMO\\4.0";
constexpr char16_t kProfilerAutoDetect[] = u"AutoDetect";
constexpr char16_t kProfilerCollectorPath[] = u"RudCapture32";

// Environment values live here for the life of the process, one after another.
char s_env_pool[__qel_env_pool_size];
char* s_env_cursor = s_env_pool;

// Thread running the initialisation (0 when none); only touched with the lock held.
uint32_t s_initialising_thread = 0;

bool profiler_auto_detect_on(platform::RegistryKey key) {
    uint32_t type = 0;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    return platform::registry_query_value(key, kProfilerAutoDetect, &type, &value, &size) ==
               platform::kErrorSuccess &&
           type == platform::kRegistryDword && size != 0 && value != 0;
}

// The profiler's collector path as UTF-16 text with a guaranteed terminator, or null.
char16_t* read_profiler_collector_path(platform::RegistryKey key) {
    uint32_t type = 0;
    uint32_t size = 0;
    if (platform::registry_query_value(key, kProfilerCollectorPath, &type, nullptr, &size) !=
            platform::kErrorSuccess ||
        type != platform::kRegistryString || size == 0)
        return nullptr;
    // Twice the reported size leaves room for a value that grows between the two queries; the two
    // extra zero bytes terminate a value stored without its terminator.
    if (size > (UINT32_MAX - 2) / 2)
        return nullptr;
    uint32_t room = 2 * size;
    auto* text = static_cast<char16_t*>(std::calloc(std::size_t{room} + 2, 1));
    if (text == nullptr)
        return nullptr;
    if (platform::registry_query_value(key, kProfilerCollectorPath, &type, text, &room) !=
            platform::kErrorSuccess ||
        type != platform::kRegistryString) {
        std::free(text);
        return nullptr;
    }
    return text;
}

// The wide path in the ANSI code page, at most three bytes per code unit plus the terminator.
char* to_ansi(const char16_t* wide) {
    const std::size_t units = std::char_traits<char16_t>::length(wide);
    if (units > (INT_MAX - 1) / 3)
        return nullptr;
    const int size = static_cast<int>(units * 3 + 1);
    auto* narrow = static_cast<char*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (narrow != nullptr && platform::wide_to_ansi(wide, narrow, size) == 0) {
        std::free(narrow);
        narrow = nullptr;
    }
    return narrow;
}

uint32_t mask_of_group_token(const char* token, std::size_t length) {
    char name[kGroupTokenMaxLength + 1];
    const std::size_t kept = length < kGroupTokenMaxLength ? length : kGroupTokenMaxLength;
    std::memcpy(name, token, kept);
    name[kept] = '\0';
    for (const __qel_group_row* row = __qel_group_table; row->name != nullptr; ++row)
        if (std::strcmp(name, row->name) == 0)
            return row->bit;
    return 0;
}

uint32_t groups_from_list(const char* list) {
    uint32_t mask = 0;
    std::size_t length = 0;
    for (const char* token = __qel_next_token(list, kGroupSeparators, &length, &list);
         token != nullptr; token = __qel_next_token(list, kGroupSeparators, &length, &list))
        mask |= mask_of_group_token(token, length);
    // Counters, frames, stitching and heap tracking are cheap enough to be always on once any
    // group list is given.
    for (const __qel_group_row* row = __qel_group_table; row->name != nullptr; ++row)
        if (row->bit > 0x80 && row->bit < 0x1000)
            mask |= row->bit;
    return mask;
}

// Old collectors export the legacy names only; point the newer rows that mean the same at them.
void copy_legacy_slots() {
    __qel_thread_ignore_slot = __qel_thr_ignore_slot;
    __qel_sync_createA_slot = __qel_sync_set_nameA_slot;
    __qel_sync_createW_slot = __qel_sync_set_nameW_slot;
    __qel_sync_prepare_slot = __qel_notify_sync_prepare_slot;
    __qel_sync_cancel_slot = __qel_notify_sync_cancel_slot;
    __qel_sync_acquired_slot = __qel_notify_sync_acquired_slot;
    __qel_sync_releasing_slot = __qel_notify_sync_releasing_slot;
}

// Binds every row of the enabled groups to the collector's export of the row's name.
void bind_by_name(platform::Module module, uint32_t groups, uint32_t requested_groups) {
    __qel_clear_all_slots();
    for (const __qel_table_row* row = __qel_api_table; row->name != nullptr; ++row) {
        if ((row->groups & groups & requested_groups) == 0)
            continue;
        void* target = platform::find_symbol(module, row->name);
        if (target == nullptr && __qel_is_builtin_create(*row))
            target = row->init_stub;
        __qel_bind_slot(*row, target);
    }
    if (groups == __qel_group_legacy)
        copy_legacy_slots();
}

void load_and_bind_collector(uint32_t requested_groups) {
    const char* path = __qel_read_env_value(kCollectorPathVariable);
    char* registry_path = nullptr;
    if (path == nullptr)
        path = registry_path = __qel_registry_collector_path();
    uint32_t groups = __qel_enabled_groups();
    if (groups == 0 && path == nullptr)
        return;  // nothing wanted: the init stubs stay

    // A configured path is loaded as given; the default file only from the system's own folders,
    // never from the working directory or another folder that a user could plant it in.
    const platform::Module module =
        path != nullptr ? platform::load_library(path)
                        : platform::load_system_library(__qel_default_collector_file);
    __qel_shared_state.collector_module = module;
    std::free(registry_path);
    if (module == nullptr) {
        __qel_clear_all_slots();
        return;
    }
    switch (__qel_collector_kind(module)) {
        case __qel_collector_shared_record: {
            __qel_clear_all_slots();
            const auto api_init = reinterpret_cast<__qel_api_init_function>(
                platform::find_symbol(module, "__qel_api_init"));
            if (api_init != nullptr)
                api_init(&__qel_shared_state, requested_groups);
            break;
        }
        case __qel_collector_legacy:
            groups = __qel_group_legacy;
            bind_by_name(module, groups, requested_groups);
            break;
        default:
            bind_by_name(module, groups, requested_groups);
            break;
    }
}

}  // namespace

const char* __qel_read_env_value(const char* name) {
    const uint32_t room = static_cast<uint32_t>(s_env_pool + sizeof s_env_pool - s_env_cursor);
    const uint32_t length = platform::get_environment_variable(name, s_env_cursor, room);
    if (length >= room)
        return nullptr;  // does not fit (or no room at all)
    if (length > 0) {
        const char* value = s_env_cursor;
        s_env_cursor += length + 1;
        return value;
    }
    if (platform::last_error() != platform::kErrorSuccess)
        return nullptr;
    // Set but empty. It takes no room, so it must not point into the pool, where the next value
    // read would overwrite it.
    static const char kEmptyValue[] = "";
    return kEmptyValue;
}

const char* __qel_next_token(const char* text, const char* separators, std::size_t* length,
                             const char** rest) {
    text += std::strspn(text, separators);
    *length = std::strcspn(text, separators);
    *rest = text + *length + std::strspn(text + *length, separators);
    return *length != 0 ? text : nullptr;
}

uint32_t __qel_enabled_groups() {
    if (const char* list = __qel_read_env_value(kGroupsVariable))
        return groups_from_list(list);
    for (const __qel_group_alias* alias = __qel_group_aliases; alias->variable != nullptr; ++alias)
        if (__qel_read_env_value(alias->variable) != nullptr)
            return alias->groups;
    return 0;
}

char* __qel_registry_collector_path() {
    platform::RegistryKey key = nullptr;
    if (platform::registry_open_current_user(kProfilerKey, platform::kKeyRead, &key) !=
        platform::kErrorSuccess)
        return nullptr;
    char16_t* wide = profiler_auto_detect_on(key) ? read_profiler_collector_path(key) : nullptr;
    platform::registry_close(key);
    if (wide == nullptr)
        return nullptr;
    char* narrow = to_ansi(wide);
    std::free(wide);
    return narrow;
}

int __qel_collector_kind(platform::Module module) {
    if (module == nullptr)
        return __qel_collector_legacy;
    if (platform::find_symbol(module, "__qel_api_init") != nullptr)
        return __qel_collector_shared_record;
    if (platform::find_symbol(module, "__qel_api_version") != nullptr)
        return __qel_collector_named_exports;
    return __qel_collector_legacy;
}

// The two flags are words of the record shared with collectors, so they stay plain 32-bit fields;
// they are only ever read and written with atomic operations, acquire on reading and release on
// setting, so that a thread that sees a flag set also sees what was made before it was set.
namespace {
bool flag_is_set(const volatile int32_t& flag) {
    return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0;
}
void set_flag(volatile int32_t& flag) {
    __atomic_store_n(&flag, 1, __ATOMIC_RELEASE);
}
}  // namespace

void __qel_ensure_lock() {
    __qel_shared_record& state = __qel_shared_state;
    if (flag_is_set(state.lock_ready))
        return;
    if (platform::atomic_increment(&state.lock_setup_counter) == 1) {
        platform::critical_section_init(&state.lock);
        set_flag(state.lock_ready);
    } else {
        while (!flag_is_set(state.lock_ready))
            platform::thread_yield();
    }
}

void __qel_first_use_init(uint32_t requested_groups) {
    __qel_shared_record& state = __qel_shared_state;
    // Once set, the bound pointer variables are visible to this thread too.
    if (flag_is_set(state.initialized))
        return;
    __qel_ensure_lock();
    platform::critical_section_enter(&state.lock);
    // A collector calling an entry point while it is being bound comes back here on the same
    // thread; that nested call must not start a second initialisation.
    if (!flag_is_set(state.initialized) && s_initialising_thread == 0) {
        s_initialising_thread = platform::current_thread_id();
        load_and_bind_collector(requested_groups);
        set_flag(state.initialized);
        s_initialising_thread = 0;
    }
    platform::critical_section_leave(&state.lock);
}
