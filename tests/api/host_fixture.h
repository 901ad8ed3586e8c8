// A host process's view of the library: it links the shared library, runs in a working directory
// holding the side files, and configures the file logger through the registry and an INI file with
// "LogPriority" 7, so that every line the library writes can be read back from the log file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "include/PELROFormatTransformer.h"
#include "tests/support/test_support.h"

namespace host_test {

class Host : public ::testing::Test {
  protected:
    Host();

    // Side files: ideal range and Z calibrations, and DQ parameters ("key value" lines).
    void write_calibrations() const;
    void write_dq_params(const std::string& text) const;
    void remove(const std::string& name) const;

    // The library's log lines so far, one entry per message (the logger ends each with a line
    // feed).
    std::vector<std::string> log() const;
    // The lines logged after the first occurrence of `line` (all of them when it is absent).
    std::vector<std::string> log_after(const std::string& line) const;

    std::string folder(const std::string& name) const { return m_Folder.file(name); }

    test_support::TempDir m_Folder;
    test_support::ScopedWorkingDirectory m_WorkingDirectory{m_Folder.path()};
    // On POSIX the default INI and log files lie in the user's folders: this host's own.
    test_support::ScopedEnv m_ConfigHome{"XDG_CONFIG_HOME", m_Folder.file("config").c_str()};
    test_support::ScopedEnv m_StateHome{"XDG_STATE_HOME", m_Folder.file("state").c_str()};
    test_support::TempRegistry m_Registry;
    std::string m_LogPath;
};

// Writes the INI file at the library's default path for the lifetime of the object, and removes
// it (and the folder, if it made it) afterwards. On POSIX the path lies in the host's own folders;
// on Windows it is a fixed place of the machine, so tests that use it share a RESOURCE_LOCK.
class DefaultConfigFile {
  public:
    explicit DefaultConfigFile(const std::string& contents);
    ~DefaultConfigFile();
    DefaultConfigFile(const DefaultConfigFile&) = delete;
    DefaultConfigFile& operator=(const DefaultConfigFile&) = delete;

  private:
    std::string m_Path;
    bool m_MadeFolder = false;
};

// A raw frame of pseudo-random words: every column, every jump code 0..63.
std::vector<uint16_t> random_raw_frame(int width, int height, uint32_t seed);

// What a route of the library must produce for `input`, computed with the scalar kernel model from
// the side files in the working directory.
std::vector<uint16_t> model_output(int source_type, int target_type, int width, int height,
                                   const std::vector<uint16_t>& input);

}  // namespace host_test
