/*
 * Creates the shared logger under a lock on first use; later calls return it and ignore
 * config_path.
 */
#include "api/process_logger.h"

#include <mutex>

namespace pelro {

namespace {
std::mutex g_LoggerLock;
}

CLogWrapper* process_logger(const char* config_path) {
    const std::lock_guard<std::mutex> serialised(g_LoggerLock);
    if (g_pLogWrapper == nullptr)
        CreateLogWrapper(config_path);
    return g_pLogWrapper;
}

}  // namespace pelro
