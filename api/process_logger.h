// The process's logger as the entry points reach it: made once, from the configuration, by the
// first entry point that needs it, whichever library and thread that is.
#pragma once

#include "logging/logging.h"

namespace pelro {

// g_pLogWrapper, made first with CreateLogWrapper(config_path) when there is none yet (null: the
// INI file that the registry value "ConfigPath" names). Serialised: two threads never make two.
// A logging set-up that throws leaves none, and the exception goes to the caller.
CLogWrapper* process_logger(const char* config_path);

}  // namespace pelro
