// The fixed places the library falls back to when nothing else names a file: the INI file that a
// first transform call reads when no logger exists yet, and the log file of the file logger when
// the configuration gives no usable "LogFilePath". Windows keeps the camera software's own folders;
// the POSIX build puts the same files under /tmp.
#pragma once

#if defined(_WIN32)
inline constexpr char kDefaultConfigPath[] = "C:\\TEMP\\DSLogger\\PELROControls.ini";
inline constexpr char kDefaultLogPath[] = "C:\\Temp\\PELRO_DS_DEF.log";
#else
inline constexpr char kDefaultConfigPath[] = "/tmp/DSLogger/PELROControls.ini";
inline constexpr char kDefaultLogPath[] = "/tmp/PELRO_DS_DEF.log";
#endif
