#include "tests/tools/tool_process.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tool_test {

namespace {

// The child's side: into the working directory, then the program; exit 127 if either fails.
[[noreturn]] void exec_in(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_directory) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    if (chdir(working_directory.c_str()) == 0) {
        execv(program.c_str(), argv.data());
    }
    _exit(127);
}

int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all(int descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return text;  // end of file, or EIO once the terminal's last writer has gone
        }
    }
}

// The child's output goes to unnamed temporary files, so that a full pipe can never stall it.
std::string contents_of(std::FILE* file) {
    std::fflush(file);
    lseek(fileno(file), 0, SEEK_SET);
    return read_all(fileno(file));
}

}  // namespace

ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_directory) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        throw std::runtime_error("no temporary file for the tool's output");
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        exec_in(program, arguments, working_directory);
    }
    ToolRun run;
    run.exit_status = wait_for(child);
    run.out = contents_of(out);
    run.err = contents_of(err);
    std::fclose(out);
    std::fclose(err);
    return run;
}

ToolRun run_tool_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_directory) {
    int terminal = -1;
    std::fflush(nullptr);
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (child == 0) {
        exec_in(program, arguments, working_directory);
    }
    ToolRun run;
    run.out = read_all(terminal);
    close(terminal);
    run.exit_status = wait_for(child);
    return run;
}

}  // namespace tool_test
