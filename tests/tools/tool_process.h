// Runs a command-line tool as a user would, in a working directory of the test's choosing, and
// collects its exit status and output: with its output on pipes, or on a pseudo-terminal.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tool_test {

struct ToolRun {
    int exit_status = -1;  // -1: ended by a signal
    int signal = 0;        // the signal that ended it, if one did
    std::string out;       // on a terminal: everything the tool wrote
    std::string err;       // empty on a terminal
};

// Runs `program` with `arguments` (no shell involved) in `working_directory`.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_directory);

// A tool started in the background, for a test that signals it while it runs.
class RunningTool {
  public:
    RunningTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& working_directory);
    ~RunningTool();  // kills the tool if the test has not waited for it
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    void send(int signal) const;
    bool finished();  // without waiting
    ToolRun wait();

  private:
    int m_Pid;
    std::FILE* m_Out;
    std::FILE* m_Err;
    bool m_Waited = false;
    int m_Status = 0;
};

// The same with standard output and error on one pseudo-terminal.
ToolRun run_tool_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_directory);

}  // namespace tool_test
