// Helpers shared by the test suites: temporary folders and working directories, environment
// variables, a temporary registry, a capturing logger and small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "logging/logging.h"

namespace test_support {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_Path; }
    std::string file(const std::string& name) const { return (m_Path / name).string(); }

  private:
    std::filesystem::path m_Path;
};

// Makes `folder` the working directory for the lifetime of the object.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& folder);
    ~ScopedWorkingDirectory();

  private:
    std::filesystem::path m_Previous;
};

// Sets (or, with `value` null, removes) an environment variable, restoring it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const std::string& name, const char* value);
    ~ScopedEnv();

  private:
    std::string m_Name;
    bool m_HadValue;
    std::string m_OldValue;
};

void set_env(const std::string& name, const char* value);  // null removes

// A private HKEY_CURRENT_USER for this process: on POSIX a temporary registry store named by
// PELRO_REGISTRY_STORE, on Windows a per-process key mapped over HKEY_CURRENT_USER. Names and
// string data are UTF-8.
class TempRegistry {
  public:
    TempRegistry();
    ~TempRegistry();
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    void set_string(const std::string& key, const std::string& name, const std::string& value);
    void set_dword(const std::string& key, const std::string& name, uint32_t value);
#if !defined(_WIN32)
    // The store's file, for tests of who may own it.
    std::string store_file() const;
#endif

  private:
    struct Impl;
    Impl* m_Impl;
};

// One accepted log call as a logger saw it.
struct LogLine {
    int level;
    int category;
    std::string text;
};

// A logger that formats and keeps every message, whatever its level.
class CapturingLogger : public ILogger {
  public:
    int Log(int level, int category, const char* format, LogArguments& args) override;

    std::vector<LogLine> lines;
    std::vector<std::string> texts() const;
    void clear() { lines.clear(); }
};

// A wrapper around a CapturingLogger, for code that logs through a CLogWrapper.
struct CapturingWrapper {
    CapturingLogger logger;
    CLogWrapper wrapper{&logger, LOGGER_TYPE_DUMMY};
};

// Lets every account write the file (POSIX: mode 0666; Windows: a DACL that grants Everyone full
// access), as a file in a folder open to all can be; false when that cannot be set.
bool let_everyone_write(const std::string& path);
// Makes a symbolic link at `link` to `target`; false where the system cannot make one (wine
// implements no symbolic links or other reparse points).
bool make_symlink(const std::string& target, const std::string& link);
// Gives the file to another account (POSIX: the user nobody, which needs root; Windows: an account
// of another machine's domain, which needs the restore privilege); false when that cannot be done
// or the system does not keep the new owner (wine reports the caller as every file's owner).
bool give_to_another_user(const std::string& path);

// File helpers; paths are UTF-8 on both systems, as the library's file functions take them.
void write_file(const std::string& path, const std::string& contents);
void write_binary(const std::string& path, const void* data, std::size_t size);
std::string read_file(const std::string& path);

// The text of a "DQ_params.txt" with one "key value" line per pair, in their order.
std::string dq_params_text(const std::vector<std::pair<std::string, int>>& pairs);

#if !defined(_WIN32)
// Waits up to `seconds` for the child process `child` to end and leaves its wait status in
// `status`. A child still running then is killed and reaped, and the answer is false (it hung).
bool wait_for_child(int child, int& status, int seconds);
#endif

}  // namespace test_support
