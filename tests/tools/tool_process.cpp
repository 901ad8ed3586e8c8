/*
 * Starts tools as child processes for the tests and turns the way they end into a ToolRun.
 * RunningTool forks in its constructor, may feed the child through a pipe, and in wait() ends the
 * input, reaps the child and only then reads its two output files. m_Waited records that the child
 * has been reaped and m_Status keeps its status, so finished(), wait() and the destructor do not
 * reap twice. run_tool is that sequence in one call; run_tool_on_terminal reads the terminal to
 * its end first and reaps afterwards.
 */
#include "tests/tools/tool_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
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
    // execv finds the end of the list by this null pointer; the strings themselves stay owned by
    // the caller.
    argv.push_back(nullptr);
    if (chdir(working_directory.c_str()) == 0) {
        execv(program.c_str(), argv.data());
    }
    // _exit skips the exit handlers and stdio buffers that the fork copied from the test.
    _exit(127);
}

int wait_status(pid_t child) {
    int status = 0;
    // A signal handled by the test can interrupt the wait, which is then simply repeated.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return status;
}

void set_exit(ToolRun& run, int status) {
    // Exit code 3 gives exit_status 3 and signal 0; death by SIGKILL gives -1 and 9.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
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
    // The child wrote through the same open file, so the shared offset stands behind its last
    // byte.
    lseek(fileno(file), 0, SEEK_SET);
    return read_all(fileno(file));
}

}  // namespace

RunningTool::RunningTool(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& working_directory, const ToolUser* user,
                         bool piped_input)
    : m_Out(std::tmpfile()), m_Err(std::tmpfile()) {
    if (m_Out == nullptr || m_Err == nullptr) {
        throw std::runtime_error("no temporary file for the tool's output");
    }
    int input[2] = {-1, -1};
    // Close-on-exec drops the tool's copy of the write end, without which it would never see the
    // end of its input. The dup2 copy on standard input does not inherit the flag.
    if (piped_input && pipe2(input, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe for the tool's input");
    }
    std::fflush(nullptr);
    m_Pid = fork();
    if (m_Pid < 0) {
        std::fclose(m_Out);
        std::fclose(m_Err);
        throw std::runtime_error("fork failed");
    }
    if (m_Pid == 0) {
        dup2(fileno(m_Out), STDOUT_FILENO);
        dup2(fileno(m_Err), STDERR_FILENO);
        if (piped_input) {
            dup2(input[0], STDIN_FILENO);
        }
        if (user != nullptr) {
            for (const auto& [name, value] : user->environment) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            // The user ID goes last: once root is given up, the groups could no longer be changed.
            if (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0) {
                _exit(126);
            }
        }
        // Does not return, so what follows runs in the parent only. The working directory is
        // entered as the new user, who needs access to it.
        exec_in(program, arguments, working_directory);
    }
    if (piped_input) {
        // With the parent's read end closed, writing to a tool that has gone fails instead of
        // filling the pipe.
        close(input[0]);
        m_Input = input[1];
    }
}

// Blocks while the pipe is full and resumes after partial writes. The false result for a closed
// reader needs SIGPIPE ignored by the caller; by default that signal ends the test.
bool RunningTool::write_input(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = write(m_Input, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

void RunningTool::close_input() {
    if (m_Input >= 0) {
        close(m_Input);
        m_Input = -1;
    }
}

RunningTool::~RunningTool() {
    close_input();
    if (!m_Waited) {
        kill(m_Pid, SIGKILL);
        wait_status(m_Pid);
    }
    std::fclose(m_Out);
    std::fclose(m_Err);
}

void RunningTool::send(int signal) const {
    kill(m_Pid, signal);
}

bool RunningTool::finished() {
    // WNOHANG yields 0 while the tool still runs; a status reaped here is kept for wait().
    if (!m_Waited && waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid) {
        m_Waited = true;
    }
    return m_Waited;
}

ToolRun RunningTool::wait() {
    // A tool that reads to the end of its input would otherwise never exit.
    close_input();
    if (!m_Waited) {
        m_Status = wait_status(m_Pid);
        m_Waited = true;
    }
    ToolRun run;
    set_exit(run, m_Status);
    run.out = contents_of(m_Out);
    run.err = contents_of(m_Err);
    return run;
}

ToolRun run_tool(const std::string& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& working_directory) {
    return RunningTool(program, arguments, working_directory).wait();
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
    // Read before reaping: the terminal buffers little, so a talkative child would block while the
    // parent waited for it.
    run.out = read_all(terminal);
    close(terminal);
    set_exit(run, wait_status(child));
    return run;
}

}  // namespace tool_test
