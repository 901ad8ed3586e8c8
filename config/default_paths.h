// The places the library falls back to when nothing else names a file: the INI file that a first
// transform call reads when no logger exists yet, and the log file of the file logger when the
// configuration gives no usable "LogFilePath". Both lie in the user's own folders of this library
// (platform::user_config_folder, platform::user_state_folder), never in a folder that other users
// can write to: "PELROControls.ini" in the configuration folder and "PELRO_DS_DEF.log" in the
// state folder. On POSIX these are $XDG_CONFIG_HOME/pelro (else ~/.config/pelro) and
// $XDG_STATE_HOME/pelro (else ~/.local/state/pelro); on Windows both are %LOCALAPPDATA%\pelro.
#pragma once

#include <string>

// Empty when no such folder is known, and when the folder is not this user's private folder (a
// link, another user's, or one that others may write to), which is then noted as a refusal for the
// log.
std::string DefaultConfigPath();
std::string DefaultLogPath();
// Makes the folder of DefaultLogPath for this user alone if it is missing, so that the default log
// can be created; false, with a refusal noted, when the folder is not this user's private folder.
bool MakeDefaultLogFolder();
