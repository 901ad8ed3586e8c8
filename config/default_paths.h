// The places the library falls back to when nothing else names a file: the INI file that a first
// transform call reads when no logger exists yet, and the log file of the file logger when the
// configuration gives no usable "LogFilePath". Windows keeps the camera software's own folders. On
// POSIX both lie in the user's own folders, never in a folder that other users can write to:
// "PELROControls.ini" in $XDG_CONFIG_HOME/pelro (else ~/.config/pelro) and "PELRO_DS_DEF.log" in
// $XDG_STATE_HOME/pelro (else ~/.local/state/pelro). Empty when no home folder is known.
#pragma once

#include <string>

std::string DefaultConfigPath();
std::string DefaultLogPath();
// Makes the folder of DefaultLogPath if it is missing (POSIX, mode 0700), so that the default log
// can be created; nothing on Windows, whose folder belongs to the camera software's set-up.
void MakeDefaultLogFolder();
