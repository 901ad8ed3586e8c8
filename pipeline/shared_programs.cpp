/*
 * Keeps a reference-counted list of built programs under one lock: after a miss in share_program
 * the caller builds its own and passes it to offer_program, and each holder later calls
 * release_program once.
 */
#include "pipeline/shared_programs.h"

#include <mutex>
#include <string>
#include <vector>

namespace pelro {

namespace {

struct Entry {
    cl_device_id device;
    std::string options;
    cl_context context;
    cl_program program;
    // The offering pipeline counts as 1; with one sharer the count goes 1, 2, 1, 0, and 0 removes
    // the entry.
    long holders;
};

std::mutex g_Lock;
std::vector<Entry>& entries() {
    static std::vector<Entry>* list = new std::vector<Entry>();  // outlives every pipeline
    return *list;
}

void release_now(cl_context context, cl_program program) {
    if (program != nullptr)
        clReleaseProgram(program);
    if (context != nullptr)
        clReleaseContext(context);
}

}  // namespace

std::optional<SharedProgram> share_program(cl_device_id device, const char* options) {
    const std::lock_guard<std::mutex> locked(g_Lock);
    for (Entry& entry : entries()) {
        if (entry.device == device && entry.options == options) {
            ++entry.holders;
            return SharedProgram{entry.context, entry.program};
        }
    }
    return std::nullopt;
}

void offer_program(cl_device_id device, const char* options, cl_context context,
                   cl_program program) {
    const std::lock_guard<std::mutex> locked(g_Lock);
    // No search for a twin: two pipelines that both missed and built add an entry each, which
    // release_program tells apart by their handles.
    entries().push_back(Entry{device, options, context, program, 1});
}

void release_program(cl_context context, cl_program program) {
    {
        const std::lock_guard<std::mutex> locked(g_Lock);
        std::vector<Entry>& list = entries();
        for (auto entry = list.begin(); entry != list.end(); ++entry) {
            if (entry->program != program || entry->context != context)
                continue;
            if (--entry->holders > 0)
                return;
            list.erase(entry);
            break;
        }
    }
    // Runs after the lock is dropped; a listed entry is already erased, so share_program can no
    // longer hand these handles out.
    release_now(context, program);
}

}  // namespace pelro
