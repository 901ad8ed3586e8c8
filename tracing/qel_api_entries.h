// The entry points of the qel tracing API, in the order of the API table that collectors walk.
//
// QEL_API_ENTRIES(X) expands X(kind, groups, name, result, parameters) once per row; the pointer
// variables, their init stubs and the API table are all generated from this one list.
//   kind        PLAIN  an ordinary entry point: pointer variable <name>_slot;
//               CREATE one of the four create entry points, whose init stub is also a built-in
//                      (<name>_builtin) so that callers get handles without a collector;
//               FSYNC  the second row of a sync entry point, group "fsync": pointer variable
//                      <name>_fsync_slot, bound by the same export as the group-"sync" row.
//   groups      the row's group mask (bit 0 marks the legacy entry points of old collectors).
//   name        the export name a collector offers.
//   result      the result type; a call that is not forwarded yields result().
//   parameters  the argument list, passed through unchanged to the collector.
//
// Identifiers travel by value, so several argument lists have a fixed size in 32-bit words on
// 32-bit builds; tracing/slots.cpp checks those sizes there.
#pragma once

// clang-format off
#define QEL_API_ENTRIES(X)                                                                                 \
    X(PLAIN,  0x3,        __qel_pause,                    void, ())                                        \
    X(PLAIN,  0x3,        __qel_resume,                   void, ())                                        \
    X(PLAIN,  0x4,        __qel_thread_set_nameA,         void, (const char* name))                        \
    X(PLAIN,  0x4,        __qel_thread_set_nameW,         void, (const wchar_t* name))                     \
    X(PLAIN,  0x4,        __qel_thread_ignore,            void, ())                                        \
    X(PLAIN,  0x30,       __qel_sync_createA,             void, (void* object, const char* type, const char* name, int32_t attributes)) \
    X(PLAIN,  0x30,       __qel_sync_createW,             void, (void* object, const wchar_t* type, const wchar_t* name, int32_t attributes)) \
    X(PLAIN,  0x30,       __qel_sync_renameA,             void, (void* object, const char* name))          \
    X(PLAIN,  0x30,       __qel_sync_renameW,             void, (void* object, const wchar_t* name))       \
    X(PLAIN,  0x30,       __qel_sync_destroy,             void, (void* object))                            \
    X(PLAIN,  0x10,       __qel_sync_prepare,             void, (void* object))                            \
    X(PLAIN,  0x10,       __qel_sync_cancel,              void, (void* object))                            \
    X(PLAIN,  0x10,       __qel_sync_acquired,            void, (void* object))                            \
    X(PLAIN,  0x10,       __qel_sync_releasing,           void, (void* object))                            \
    X(FSYNC,  0x20,       __qel_sync_prepare,             void, (void* object))                            \
    X(FSYNC,  0x20,       __qel_sync_cancel,              void, (void* object))                            \
    X(FSYNC,  0x20,       __qel_sync_acquired,            void, (void* object))                            \
    X(FSYNC,  0x20,       __qel_sync_releasing,           void, (void* object))                            \
    X(PLAIN,  0x80,       __qel_model_site_begin,         void, (void** site, void** instance, const char* name)) \
    X(PLAIN,  0x80,       __qel_model_site_end,           void, (void** site, void** instance))            \
    X(PLAIN,  0x80,       __qel_model_task_begin,         void, (void** task, void** instance, const char* name)) \
    X(PLAIN,  0x80,       __qel_model_task_end,           void, (void** task, void** instance))            \
    X(PLAIN,  0x80,       __qel_model_lock_acquire,       void, (void* lock))                              \
    X(PLAIN,  0x80,       __qel_model_lock_release,       void, (void* lock))                              \
    X(PLAIN,  0x80,       __qel_model_record_allocation,  void, (void* address, size_t size))              \
    X(PLAIN,  0x80,       __qel_model_record_deallocation, void, (void* address))                          \
    X(PLAIN,  0x80,       __qel_model_induction_uses,     void, (void* address, size_t size))              \
    X(PLAIN,  0x80,       __qel_model_reduction_uses,     void, (void* address, size_t size))              \
    X(PLAIN,  0x80,       __qel_model_observe_uses,       void, (void* address, size_t size))              \
    X(PLAIN,  0x80,       __qel_model_clear_uses,         void, (void* address))                           \
    X(PLAIN,  0x80,       __qel_model_disable_push,       void, (int32_t what))                            \
    X(PLAIN,  0x80,       __qel_model_disable_pop,        void, ())                                        \
    X(PLAIN,  0x800,      __qel_heap_function_createA,    void*, (const char* name, const char* domain))   \
    X(PLAIN,  0x800,      __qel_heap_function_createW,    void*, (const wchar_t* name, const wchar_t* domain)) \
    X(PLAIN,  0x800,      __qel_heap_allocate_begin,      void, (void* function, size_t size, int32_t initialized)) \
    X(PLAIN,  0x800,      __qel_heap_allocate_end,        void, (void* function, void** address, size_t size, int32_t initialized)) \
    X(PLAIN,  0x800,      __qel_heap_free_begin,          void, (void* function, void* address))           \
    X(PLAIN,  0x800,      __qel_heap_free_end,            void, (void* function, void* address))           \
    X(PLAIN,  0x800,      __qel_heap_reallocate_begin,    void, (void* function, void* address, size_t new_size, int32_t initialized)) \
    X(PLAIN,  0x800,      __qel_heap_reallocate_end,      void, (void* function, void* address, void** new_address, size_t new_size, int32_t initialized)) \
    X(PLAIN,  0x800,      __qel_heap_internal_access_begin, void, ())                                      \
    X(PLAIN,  0x800,      __qel_heap_internal_access_end, void, ())                                        \
    X(CREATE, 0x1000,     __qel_domain_createA,           __qel_domain_record*, (const char* name))        \
    X(CREATE, 0x1000,     __qel_domain_createW,           __qel_domain_record*, (const wchar_t* name))     \
    X(PLAIN,  0x1000,     __qel_id_create,                void, (__qel_domain_record* domain, __qel_ident id)) \
    X(PLAIN,  0x1000,     __qel_id_destroy,               void, (__qel_domain_record* domain, __qel_ident id)) \
    X(CREATE, 0x1000,     __qel_string_handle_createA,    __qel_string_handle_record*, (const char* text)) \
    X(CREATE, 0x1000,     __qel_string_handle_createW,    __qel_string_handle_record*, (const wchar_t* text)) \
    X(PLAIN,  0x1000,     __qel_region_begin,             void, (__qel_domain_record* domain, __qel_ident id, __qel_ident parent, __qel_string_handle_record* name)) \
    X(PLAIN,  0x1000,     __qel_region_end,               void, (__qel_domain_record* domain, __qel_ident id)) \
    X(PLAIN,  0x1000,     __qel_frame_begin_v3,           void, (__qel_domain_record* domain, __qel_ident id)) \
    X(PLAIN,  0x1000,     __qel_frame_end_v3,             void, (__qel_domain_record* domain, __qel_ident id)) \
    X(PLAIN,  0x1000,     __qel_task_group,               void, (__qel_domain_record* domain, __qel_ident id, __qel_ident parent, __qel_string_handle_record* name)) \
    X(PLAIN,  0x1000,     __qel_task_begin,               void, (__qel_domain_record* domain, __qel_ident task, __qel_ident parent, __qel_string_handle_record* name)) \
    X(PLAIN,  0x1000,     __qel_task_begin_fn,            void, (__qel_domain_record* domain, __qel_ident task, __qel_ident parent, void* function)) \
    X(PLAIN,  0x1000,     __qel_task_end,                 void, (__qel_domain_record* domain))             \
    X(PLAIN,  0x1000,     __qel_counter_inc_v3,           void, (__qel_domain_record* domain, __qel_string_handle_record* name)) \
    X(PLAIN,  0x1000,     __qel_counter_inc_delta_v3,     void, (__qel_domain_record* domain, __qel_string_handle_record* name, uint64_t delta)) \
    X(PLAIN,  0x1000,     __qel_marker,                   void, (__qel_domain_record* domain, __qel_ident id, __qel_string_handle_record* name, int32_t scope)) \
    X(PLAIN,  0x1000,     __qel_metadata_add,             void, (__qel_domain_record* domain, __qel_ident id, __qel_string_handle_record* key, int32_t type, size_t count, void* data)) \
    X(PLAIN,  0x1000,     __qel_metadata_str_addA,        void, (__qel_domain_record* domain, __qel_ident id, __qel_string_handle_record* key, const char* data, size_t length)) \
    X(PLAIN,  0x1000,     __qel_metadata_str_addW,        void, (__qel_domain_record* domain, __qel_ident id, __qel_string_handle_record* key, const wchar_t* data, size_t length)) \
    X(PLAIN,  0x1000,     __qel_relation_add_to_current,  void, (__qel_domain_record* domain, int32_t relation, __qel_ident tail)) \
    X(PLAIN,  0x1000,     __qel_relation_add,             void, (__qel_domain_record* domain, __qel_ident head, int32_t relation, __qel_ident tail)) \
    X(PLAIN,  0x9,        __qel_event_createA,            int32_t, (const char* name, int32_t length))     \
    X(PLAIN,  0x9,        __qel_event_createW,            int32_t, (const wchar_t* name, int32_t length))  \
    X(PLAIN,  0x9,        __qel_event_start,              int32_t, (int32_t event))                        \
    X(PLAIN,  0x9,        __qel_event_end,                int32_t, (int32_t event))                        \
    X(PLAIN,  0x5,        __qel_thr_name_setA,            int32_t, (const char* name, int32_t length))     \
    X(PLAIN,  0x5,        __qel_thr_name_setW,            int32_t, (const wchar_t* name, int32_t length))  \
    X(PLAIN,  0x5,        __qel_thr_ignore,               void, ())                                        \
    X(PLAIN,  0x31,       __qel_sync_set_nameA,           void, (void* object, const char* type, const char* name, int32_t attributes)) \
    X(PLAIN,  0x31,       __qel_sync_set_nameW,           void, (void* object, const wchar_t* type, const wchar_t* name, int32_t attributes)) \
    X(PLAIN,  0x31,       __qel_notify_sync_nameA,        int32_t, (void* object, const char* type, int32_t type_length, const char* name, int32_t name_length, int32_t attributes)) \
    X(PLAIN,  0x31,       __qel_notify_sync_nameW,        int32_t, (void* object, const wchar_t* type, int32_t type_length, const wchar_t* name, int32_t name_length, int32_t attributes)) \
    X(PLAIN,  0x31,       __qel_notify_sync_prepare,      void, (void* object))                            \
    X(PLAIN,  0x31,       __qel_notify_sync_cancel,       void, (void* object))                            \
    X(PLAIN,  0x31,       __qel_notify_sync_acquired,     void, (void* object))                            \
    X(PLAIN,  0x31,       __qel_notify_sync_releasing,    void, (void* object))                            \
    X(PLAIN,  0x1,        __qel_memory_read,              void, (void* address, size_t size))              \
    X(PLAIN,  0x1,        __qel_memory_write,             void, (void* address, size_t size))              \
    X(PLAIN,  0x1,        __qel_memory_update,            void, (void* address, size_t size))              \
    X(PLAIN,  0x1,        __qel_state_get,                int32_t, ())                                     \
    X(PLAIN,  0x1,        __qel_state_set,                int32_t, (int32_t state))                        \
    X(PLAIN,  0x1,        __qel_obj_mode_set,             int32_t, (int32_t property, int32_t state))      \
    X(PLAIN,  0x1,        __qel_thr_mode_set,             int32_t, (int32_t property, int32_t state))      \
    X(PLAIN,  0x200,      __qel_frame_createA,            void*, (const char* domain))                     \
    X(PLAIN,  0x200,      __qel_frame_createW,            void*, (const wchar_t* domain))                  \
    X(PLAIN,  0x200,      __qel_frame_begin,              void, (void* frame))                             \
    X(PLAIN,  0x200,      __qel_frame_end,                void, (void* frame))                             \
    X(PLAIN,  0x100,      __qel_counter_createA,          void*, (const char* name, const char* domain))   \
    X(PLAIN,  0x100,      __qel_counter_createW,          void*, (const wchar_t* name, const wchar_t* domain)) \
    X(PLAIN,  0x100,      __qel_counter_destroy,          void, (void* counter))                           \
    X(PLAIN,  0x100,      __qel_counter_inc,              void, (void* counter))                           \
    X(PLAIN,  0x100,      __qel_counter_inc_delta,        void, (void* counter, uint64_t delta))           \
    X(PLAIN,  0x8,        __qel_mark_createA,             int32_t, (const char* name))                     \
    X(PLAIN,  0x8,        __qel_mark_createW,             int32_t, (const wchar_t* name))                  \
    X(PLAIN,  0x8,        __qel_markA,                    int32_t, (int32_t mark, const char* parameter))  \
    X(PLAIN,  0x8,        __qel_markW,                    int32_t, (int32_t mark, const wchar_t* parameter)) \
    X(PLAIN,  0x8,        __qel_mark_off,                 int32_t, (int32_t mark))                         \
    X(PLAIN,  0x8,        __qel_mark_globalA,             int32_t, (int32_t mark, const char* parameter))  \
    X(PLAIN,  0x8,        __qel_mark_globalW,             int32_t, (int32_t mark, const wchar_t* parameter)) \
    X(PLAIN,  0x8,        __qel_mark_global_off,          int32_t, (int32_t mark))                         \
    X(PLAIN,  0x400,      __qel_stack_caller_create,      void*, ())                                       \
    X(PLAIN,  0x400,      __qel_stack_caller_destroy,     void, (void* caller))                            \
    X(PLAIN,  0x400,      __qel_stack_callee_enter,       void, (void* caller))                            \
    X(PLAIN,  0x400,      __qel_stack_callee_leave,       void, (void* caller))                            \
    X(PLAIN,  0xFFFFFFFE, __qel_api_version,              const char*, ())                                 \
    X(PLAIN,  0xFFFFFFFF, __vmo_register_metric,          void*, (const char* domain, const char* name))   \
    X(PLAIN,  0xFFFFFFFF, __vmo_push_metric,              void, (void* metric, uint64_t value))            \
    X(PLAIN,  0xFFFFFFFF, __vmo_gfx_set_markerA,          void, (const char* name))                        \
    X(PLAIN,  0xFFFFFFFF, __vmo_gfx_set_markerW,          void, (const wchar_t* name))                     \
    X(PLAIN,  0xFFFFFFFF, __vmo_gfx_begin_regionA,        void, (const char* name))                        \
    X(PLAIN,  0xFFFFFFFF, __vmo_gfx_begin_regionW,        void, (const wchar_t* name))                     \
    X(PLAIN,  0xFFFFFFFF, __vmo_gfx_end_region,           void, ())                                        \
    X(PLAIN,  0xFFFFFFFF, __vmo_gfx_capture_frameA,       void, (const char* name))                        \
    X(PLAIN,  0xFFFFFFFF, __vmo_gfx_capture_frameW,       void, (const wchar_t* name))                     \
    X(PLAIN,  0xFFFFFFFF, __vmo_gfx_capture_mute_on,      void, ())                                        \
    X(PLAIN,  0xFFFFFFFF, __vmo_gfx_capture_mute_off,     void, ())
// clang-format on

// The C name of a row's pointer variable.
#define QEL_SLOT(kind, name) QEL_SLOT_##kind(name)
// The kind column is pasted onto the macro prefix, so QEL_SLOT(PLAIN, __qel_pause) becomes
// QEL_SLOT_PLAIN(__qel_pause) and then __qel_pause_slot. Pasting uses the kind exactly as the row
// spells it, so a new kind needs its own QEL_SLOT_ macro here and matching QEL_INIT_STUB_ and
// QEL_CREATE_SLOT_ADDRESS_ macros in tracing/slots.cpp, or the list no longer compiles. The name,
// by contrast, is macro-expanded before it gets here, while the table stringizes it unexpanded; an
// entry name that is also an object-like macro would therefore give a variable that no longer
// matches its table row.
#define QEL_SLOT_PLAIN(name) name##_slot
// Spelled like a PLAIN row: __qel_domain_createA gives __qel_domain_createA_slot. The kind matters
// in tracing/slots.cpp, where it selects the stub that can fall back to the built-in and puts the
// variable's address in kBuiltinCreateSlots. Through that array __qel_clear_all_slots recognises
// these rows and puts their init stub back, where other rows are set to null, so creates still
// return handles after a clear. The _slot suffix is also written out by hand in
// QEL_CREATE_SLOT_ADDRESS_CREATE and QEL_CHECK_WORDS, so a change to it has to be made there too.
#define QEL_SLOT_CREATE(name) name##_slot
// The suffix differs because the four sync names occur twice in the list, and one spelling for
// both rows would define the same variable twice. __qel_sync_prepare gives __qel_sync_prepare_slot
// for its 0x10 row and __qel_sync_prepare_fsync_slot for its 0x20 row. The init stubs are
// templates over the variable's address, so each row also gets a stub that reads back its own
// variable. Both table rows still carry the same name string, so code that looks a row up by name
// must go on past the first match, or tell the two apart by group mask or slot address.
#define QEL_SLOT_FSYNC(name) name##_fsync_slot
