// Runs a command-line tool as a user would, in a working directory of the test's choosing, and
// collects its exit status and output: with its output on pipes, or on a pseudo-terminal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tool_test {

struct ToolRun {
    int exit_status = -1;  // -1: ended by a signal
    std::string out;       // on a terminal: everything the tool wrote
    std::string err;       // empty on a terminal
};

// Runs `program` with `arguments` (no shell involved) in `working_directory`.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_directory);

// The same with standard output and error on one pseudo-terminal.
ToolRun run_tool_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_directory);

}  // namespace tool_test
