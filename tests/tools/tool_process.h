// Runs a command-line tool as a user would, in a working directory of the test's choosing, and
// collects its exit status and output: with its output on pipes, or on a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tool_test {

struct ToolRun {
    int exit_status = -1;  // -1: ended by a signal
    int signal = 0;        // the signal that ended it, if one did
    std::string out;       // on a terminal: everything the tool wrote
    std::string err;       // empty on a terminal
};

// Another user a tool runs as (the test runs as root), with variables set for it.
struct ToolUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<std::pair<std::string, std::string>> environment{};
};

// Runs `program` with `arguments` (no shell involved) in `working_directory`.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_directory);

// A tool started in the background, for a test that signals it while it runs.
class RunningTool {
  public:
    // `user`: run as that user; `piped_input`: the standard input is a pipe fed by
    // write_input() and ended by close_input() (else it is the test's own).
    RunningTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& working_directory, const ToolUser* user = nullptr,
                bool piped_input = false);
    ~RunningTool();  // kills the tool if the test has not waited for it
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    void send(int signal) const;
    // Feeds the piped standard input; false when the tool has stopped reading it.
    bool write_input(const std::string& bytes);
    void close_input();
    bool finished();  // without waiting
    ToolRun wait();

  private:
    int m_Pid;
    int m_Input = -1;
    std::FILE* m_Out;
    std::FILE* m_Err;
    bool m_Waited = false;
    int m_Status = 0;
};

// The same with standard output and error on one pseudo-terminal.
ToolRun run_tool_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_directory);

}  // namespace tool_test
