// The configuration keys that the logging set-up and the configurable loggers share.
#pragma once

inline constexpr char kLoggerSection[] = "Logger";

// The priority of a configurable logger ("LogPriority", 0..7; 0 when absent or out of range).
//
// It calls Init without a path first, so that a file named by the registry value "ConfigPath"
// wins when it loads. When it does not, the configuration that the logging set-up has just loaded
// answers (a failed Init keeps it), so that the file that enabled the logger also sets its
// priority.
int ReadLogPriority();
