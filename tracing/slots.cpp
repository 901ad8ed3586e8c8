// The pointer variables of the qel tracing API, their init stubs, the built-in creates, the API
// table and the shared record handed to collectors.
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "tracing/tracing.h"
#include "tracing/tracing_internal.h"

namespace {

// Once any create entry point has fallen back to its built-in, all four keep using it: handles of
// one kind must not come from two owners.
std::atomic<bool> s_builtin_in_use{false};

__qel_domain_record s_domain_head{};
__qel_string_handle_record s_string_handle_head{};

template <typename Char>
bool same_text(const Char* a, const Char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

template <typename Char>
Char* copy_text(const Char* text) {
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    Char* copy = new (std::nothrow) Char[length + 1];
    if (copy != nullptr)
        std::memcpy(copy, text, (length + 1) * sizeof(Char));
    return copy;
}

// Looks `text` up in a list of domains or string handles by the field of the caller's width, and
// appends a new record when it is not there yet. Records are never released.
template <typename Record, typename Char>
Record* find_or_append(Record* head, const Char* Record::*text_field, const Char* text) {
    if (text == nullptr)
        return nullptr;
    __qel_ensure_lock();
    platform::critical_section_enter(&__qel_shared_state.lock);
    Record* last = head;
    for (Record* record = head; record != nullptr; record = record->next) {
        last = record;
        const Char* candidate = record->*text_field;
        if (candidate != nullptr && same_text(candidate, text)) {
            platform::critical_section_leave(&__qel_shared_state.lock);
            return record;
        }
    }
    Record* created = new (std::nothrow) Record{};
    Char* copy = copy_text(text);
    if (created == nullptr || copy == nullptr) {
        delete created;
        delete[] copy;
        created = nullptr;
    } else {
        created->*text_field = copy;
        last->next = created;
    }
    platform::critical_section_leave(&__qel_shared_state.lock);
    return created;
}

__qel_domain_record* __qel_domain_createA_builtin(const char* name) {
    return find_or_append(__qel_shared_state.domain_list, &__qel_domain_record::nameA, name);
}
__qel_domain_record* __qel_domain_createW_builtin(const wchar_t* name) {
    return find_or_append(__qel_shared_state.domain_list, &__qel_domain_record::nameW, name);
}
__qel_string_handle_record* __qel_string_handle_createA_builtin(const char* text) {
    return find_or_append(__qel_shared_state.string_handle_list, &__qel_string_handle_record::strA,
                          text);
}
__qel_string_handle_record* __qel_string_handle_createW_builtin(const wchar_t* text) {
    return find_or_append(__qel_shared_state.string_handle_list, &__qel_string_handle_record::strW,
                          text);
}

// The init stubs of one signature. Each pointer variable starts out holding the stub made for it.
template <typename Signature>
struct InitStubs;

template <typename Result, typename... Arguments>
struct InitStubs<Result(Arguments...)> {
    using Pointer = Result (*)(Arguments...);

    // Runs the first-use initialisation and returns what the pointer variable is bound to now,
    // null when that is nothing or still the stub itself.
    template <Pointer* Slot, Pointer Self>
    static Pointer bound_target() {
        __qel_first_use_init(__qel_group_all);
        const Pointer target = *Slot;
        return target == Self ? nullptr : target;
    }

    template <Pointer* Slot>
    static Result forward(Arguments... arguments) {
        if (const Pointer target = bound_target<Slot, &forward<Slot>>())
            return target(arguments...);
        return Result();
    }

    template <Pointer* Slot, Pointer Builtin>
    static Result create(Arguments... arguments) {
        if (!s_builtin_in_use.load()) {
            if (const Pointer target = bound_target<Slot, &create<Slot, Builtin>>())
                return target(arguments...);
        }
        s_builtin_in_use.store(true);
        return Builtin(arguments...);
    }
};

}  // namespace

#define QEL_INIT_STUB(kind, name, result, parameters) \
    QEL_INIT_STUB_##kind(name, QEL_SLOT(kind, name), result parameters)
#define QEL_INIT_STUB_PLAIN(name, slot, signature) (&InitStubs<signature>::forward<&slot>)
#define QEL_INIT_STUB_FSYNC(name, slot, signature) (&InitStubs<signature>::forward<&slot>)
#define QEL_INIT_STUB_CREATE(name, slot, signature) \
    (&InitStubs<signature>::create<&slot, &name##_builtin>)

#define QEL_DEFINE_SLOT(kind, groups, name, result, parameters) \
    result(*QEL_SLOT(kind, name)) parameters = QEL_INIT_STUB(kind, name, result, parameters);
QEL_API_ENTRIES(QEL_DEFINE_SLOT)
#undef QEL_DEFINE_SLOT

#define QEL_TABLE_ROW(kind, groups, name, result, parameters) \
    {#name, &QEL_SLOT(kind, name),                            \
     reinterpret_cast<void*>(QEL_INIT_STUB(kind, name, result, parameters)), groups},
const __qel_table_row __qel_api_table[__qel_api_entry_count + 1] = {
    QEL_API_ENTRIES(QEL_TABLE_ROW){nullptr, nullptr, nullptr, 0}};
#undef QEL_TABLE_ROW

static_assert(__qel_api_entry_count == 119, "the API table has 119 rows");

namespace {
#define QEL_CREATE_SLOT_ADDRESS(kind, groups, name, result, parameters) \
    QEL_CREATE_SLOT_ADDRESS_##kind(name)
#define QEL_CREATE_SLOT_ADDRESS_PLAIN(name)
#define QEL_CREATE_SLOT_ADDRESS_FSYNC(name)
#define QEL_CREATE_SLOT_ADDRESS_CREATE(name) &name##_slot,
const void* const kBuiltinCreateSlots[] = {QEL_API_ENTRIES(QEL_CREATE_SLOT_ADDRESS)};
#undef QEL_CREATE_SLOT_ADDRESS
}  // namespace

bool __qel_is_builtin_create(const __qel_table_row& row) {
    for (const void* slot : kBuiltinCreateSlots)
        if (row.slot == slot)
            return true;
    return false;
}

void __qel_bind_slot(const __qel_table_row& row, void* target) {
    // Pointer variables are single machine words of function-pointer type; the table only knows
    // their address, so the word is copied in.
    static_assert(sizeof(void*) == sizeof(void (*)()), "function and data pointers differ in size");
    std::memcpy(row.slot, &target, sizeof target);
}

void __qel_clear_all_slots() {
    for (const __qel_table_row* row = __qel_api_table; row->name != nullptr; ++row)
        __qel_bind_slot(*row, __qel_is_builtin_create(*row) ? row->init_stub : nullptr);
}

__qel_shared_record __qel_shared_state = {
    {__qel_magic[0], __qel_magic[1], __qel_magic[2], __qel_magic[3], __qel_magic[4], __qel_magic[5],
     __qel_magic[6], __qel_magic[7]},
    __qel_version_major,
    __qel_version_minor,
    __qel_version_build,
    0,
    0,
    0,
    {},
    nullptr,
    nullptr,
    "",
    __qel_api_table,
    nullptr,
    nullptr,
    &s_domain_head,
    &s_string_handle_head,
};

// The shared record is read by collectors built separately, possibly by other compilers.
static_assert(std::is_standard_layout_v<__qel_shared_record>, "shared record must be plain");
static_assert(offsetof(__qel_shared_record, lock) == 32, "lock follows six 32-bit words");
static_assert(offsetof(__qel_shared_record, collector_module) ==
                  offsetof(__qel_shared_record, lock) + sizeof(platform::CriticalSection),
              "collector module follows the lock");

#if defined(_WIN32) && !defined(_WIN64)
// The byte offsets that 32-bit collectors rely on.
static_assert(offsetof(__qel_shared_record, magic) == 0, "magic");
static_assert(offsetof(__qel_shared_record, version_major) == 8, "major version");
static_assert(offsetof(__qel_shared_record, version_minor) == 12, "minor version");
static_assert(offsetof(__qel_shared_record, version_build) == 16, "build number");
static_assert(offsetof(__qel_shared_record, initialized) == 20, "initialised flag");
static_assert(offsetof(__qel_shared_record, lock_ready) == 24, "lock-ready flag");
static_assert(offsetof(__qel_shared_record, lock_setup_counter) == 28, "lock set-up counter");
static_assert(offsetof(__qel_shared_record, lock) == 32 && sizeof(platform::CriticalSection) == 24,
              "lock");
static_assert(offsetof(__qel_shared_record, collector_module) == 56, "collector module");
static_assert(offsetof(__qel_shared_record, error_handler) == 60, "error handler");
static_assert(offsetof(__qel_shared_record, collector_path) == 64, "collector path");
static_assert(offsetof(__qel_shared_record, api_table) == 68, "API table");
static_assert(offsetof(__qel_shared_record, next) == 72, "next record");
static_assert(offsetof(__qel_shared_record, thread_list) == 76, "thread list");
static_assert(offsetof(__qel_shared_record, domain_list) == 80, "domain list");
static_assert(offsetof(__qel_shared_record, string_handle_list) == 84, "string-handle list");
static_assert(sizeof(__qel_table_row) == 16, "four 32-bit fields per API table row");
static_assert(sizeof(__qel_domain_record) == 24, "six 32-bit fields per domain record");
static_assert(sizeof(__qel_string_handle_record) == 20, "five 32-bit fields per string handle");
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
// On 32-bit builds collectors expect these argument lists to span a fixed number of 32-bit words.
namespace {
template <typename Pointer>
struct ArgumentWords;
template <typename Result, typename... Arguments>
struct ArgumentWords<Result (*)(Arguments...)> {
    static constexpr std::size_t value = (std::size_t{0} + ... + ((sizeof(Arguments) + 3) / 4));
};
}  // namespace
#define QEL_CHECK_WORDS(name, words) \
    static_assert(ArgumentWords<decltype(name##_slot)>::value == (words), #name);
QEL_CHECK_WORDS(__qel_id_create, 7)
QEL_CHECK_WORDS(__qel_id_destroy, 7)
QEL_CHECK_WORDS(__qel_region_begin, 14)
QEL_CHECK_WORDS(__qel_region_end, 7)
QEL_CHECK_WORDS(__qel_frame_begin_v3, 7)
QEL_CHECK_WORDS(__qel_frame_end_v3, 7)
QEL_CHECK_WORDS(__qel_task_group, 14)
QEL_CHECK_WORDS(__qel_task_begin_fn, 14)
QEL_CHECK_WORDS(__qel_counter_inc_delta_v3, 4)
QEL_CHECK_WORDS(__qel_metadata_add, 11)
QEL_CHECK_WORDS(__qel_metadata_str_addA, 10)
QEL_CHECK_WORDS(__qel_metadata_str_addW, 10)
QEL_CHECK_WORDS(__qel_relation_add_to_current, 8)
QEL_CHECK_WORDS(__qel_relation_add, 14)
QEL_CHECK_WORDS(__qel_counter_inc_delta, 3)
QEL_CHECK_WORDS(__vmo_push_metric, 3)
#undef QEL_CHECK_WORDS
#endif
