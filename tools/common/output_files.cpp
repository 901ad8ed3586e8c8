#include "tools/common/output_files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <process.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace pelro::output_files {

namespace fs = std::filesystem;

namespace {

// What a stop signal must clean up, readable from the signal handler: slots holding paths as C
// strings. A slot is filled with a complete string by one atomic store and emptied by one atomic
// exchange before the string is freed, so the handler (which runs on the main thread, see below)
// never sees half a path. Folders are taken from the lowest free slot, so a run's folders lie in
// the order of their creation and the handler removes the deepest first.
constexpr int kSlots = 64;
std::atomic<char*> g_temporary_files[kSlots];
std::atomic<char*> g_created_folders[kSlots];

int remember(std::atomic<char*> (&slots)[kSlots], const fs::path& path) {
    const std::string text = path.string();
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    for (int slot = 0; slot < kSlots; ++slot) {
        char* empty = nullptr;
        if (slots[slot].compare_exchange_strong(empty, copy)) {
            return slot;
        }
    }
    delete[] copy;
    throw OutputError("cannot keep track of '" + text + "': more than " + std::to_string(kSlots) +
                      " files or folders at once");
}

void forget(std::atomic<char*> (&slots)[kSlots], int slot) {
    if (slot >= 0) {
        delete[] slots[slot].exchange(nullptr);
    }
}

std::string path_of(std::atomic<char*> (&slots)[kSlots], int slot) {
    const char* path = slots[slot].load();
    return path != nullptr ? path : "";
}

#if defined(_WIN32)
int remove_file(const char* path) {
    return _unlink(path);
}
int remove_empty_folder(const char* path) {
    return _rmdir(path);
}
int process_id() {
    return _getpid();
}
#else
int remove_file(const char* path) {
    return unlink(path);
}
int remove_empty_folder(const char* path) {
    return rmdir(path);
}
int process_id() {
    return static_cast<int>(getpid());
}
pthread_t g_main_thread;
#endif

// Only calls that are safe in a signal handler: unlink, rmdir, pthread_kill, signal, raise.
void on_stop_signal(int signal_number) {
#if !defined(_WIN32)
    // The OpenCL runtime runs threads of its own; the main thread may be between the steps of
    // filling a slot, so the cleanup waits for it to be interrupted itself.
    if (!pthread_equal(pthread_self(), g_main_thread)) {
        pthread_kill(g_main_thread, signal_number);
        return;
    }
#endif
    for (std::atomic<char*>& slot : g_temporary_files) {
        if (const char* path = slot.load()) {
            remove_file(path);
        }
    }
    for (int slot = kSlots - 1; slot >= 0; --slot) {
        if (const char* path = g_created_folders[slot].load()) {
            remove_empty_folder(path);  // fails, as it should, when the folder holds results
        }
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// The path with every link and "." or ".." resolved, as far as it exists.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    fs::path canonical = fs::weakly_canonical(error ? path : absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return a == b || fs::equivalent(a, b, error);
}

// `path` is `folder` or lies inside it, by name or, for the part of `path` that exists, by
// identity (a bind mount or a second link to the folder).
bool lies_in(const fs::path& path, const fs::path& folder) {
    for (fs::path part = path; !part.empty(); part = part.parent_path()) {
        if (same_file(part, folder)) {
            return true;
        }
        if (part == part.root_path()) {
            break;
        }
    }
    return false;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string system_reason(int error_number) {
    return std::generic_category().message(error_number);
}

void clean_up_on_stop_signals() {
#if defined(_WIN32)
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
#else
    g_main_thread = pthread_self();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // A closed terminal stops a run as surely as Ctrl-C does.
    const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const int signal_number : stop_signals) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (const int signal_number : stop_signals) {
        sigaction(signal_number, &action, nullptr);
    }
#endif
}

PendingFile::PendingFile(fs::path target, fs::path temporary, int slot)
    : m_Target(std::move(target)), m_Temporary(std::move(temporary)), m_Slot(slot) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_Target(std::move(other.m_Target)),
      m_Temporary(std::move(other.m_Temporary)),
      m_Slot(other.m_Slot) {
    other.m_Temporary.clear();
    other.m_Slot = -1;
}

PendingFile::~PendingFile() {
    if (!m_Temporary.empty()) {
        std::error_code error;
        fs::remove(m_Temporary, error);
    }
    forget(g_temporary_files, m_Slot);
}

void PendingFile::write(const FileWriter& write) {
    const fs::path& path = m_Temporary.empty() ? m_Target : m_Temporary;
    try {
        write(path.string());
    } catch (const std::exception& failure) {
        std::string message = failure.what();
        replace_all(message, path.string(), m_Target.string());
        throw OutputError(message);
    }
}

void PendingFile::commit() {
    if (m_Temporary.empty()) {
        return;
    }
    std::error_code error;
    fs::rename(m_Temporary, m_Target, error);
    if (error) {
        throw OutputError("cannot put " + quoted(m_Target) + " in place: " + error.message());
    }
    m_Temporary.clear();
    forget(g_temporary_files, m_Slot);
    m_Slot = -1;
}

OutputSession::OutputSession(const std::vector<fs::path>& inputs) {
    for (const fs::path& input : inputs) {
        const fs::path path = resolved(input);
        std::error_code error;
        (fs::is_directory(path, error) ? m_InputFolders : m_InputFiles).push_back(path);
    }
}

OutputSession::~OutputSession() {
    for (auto slot = m_CreatedFolderSlots.rbegin(); slot != m_CreatedFolderSlots.rend(); ++slot) {
        if (!m_Finished) {
            std::error_code error;
            fs::remove(path_of(g_created_folders, *slot), error);  // only when empty
        }
        forget(g_created_folders, *slot);
    }
}

const OutputSession::Claim* OutputSession::find_claim(const fs::path& path) const {
    for (const std::vector<Claim>* claims : {&m_Files, &m_Folders}) {
        for (const Claim& claim : *claims) {
            if (same_file(claim.resolved, path)) {
                return &claim;
            }
        }
    }
    return nullptr;
}

void OutputSession::check_apart_from_inputs(const fs::path& path, const std::string& option,
                                            const fs::path& given) const {
    const std::string refusal = option + " " + quoted(given);
    const std::string advice = ": the tools never write over their inputs; choose another place";
    for (const fs::path& input : m_InputFiles) {
        if (same_file(path, input)) {
            throw OutputError(refusal + " is the input " + quoted(input) + advice);
        }
    }
    for (const fs::path& folder : m_InputFolders) {
        if (lies_in(path, folder)) {
            throw OutputError(refusal + (same_file(path, folder) ? " is" : " lies inside") +
                              " the input folder " + quoted(folder) + advice);
        }
    }
}

void OutputSession::claim_file(const fs::path& path, const std::string& option) {
    const fs::path target = resolved(path);
    std::error_code error;
    if (fs::is_directory(target, error)) {
        throw OutputError(option + " " + quoted(path) + " is a folder: name a file");
    }
    check_apart_from_inputs(target, option, path);
#if !defined(_WIN32)
    // Writing in place would fail on a file its owner made read-only; renaming over it would not.
    if (fs::is_regular_file(target, error) && access(target.c_str(), W_OK) != 0) {
        throw OutputError(option + " " + quoted(path) +
                          " cannot be written: " + system_reason(errno));
    }
#endif
    if (const Claim* earlier = find_claim(target)) {
        throw OutputError(option + " " + quoted(path) + " is written by " + earlier->option +
                          " already: give each output a name of its own");
    }
    m_Files.push_back({target, option});
}

void OutputSession::claim_folder(const fs::path& path, const std::string& option) {
    const fs::path target = resolved(path);
    std::error_code error;
    if (fs::exists(target, error) && !fs::is_directory(target, error)) {
        throw OutputError(option + " " + quoted(path) + " is a file: name a folder");
    }
    check_apart_from_inputs(target, option, path);
    for (const Claim& file : m_Files) {
        if (same_file(file.resolved, target)) {
            throw OutputError(option + " " + quoted(path) + " is written by " + file.option +
                              " already: give each output a name of its own");
        }
    }
    m_Folders.push_back({target, option});
}

void OutputSession::create_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path part = folder; !part.empty() && !fs::exists(part, error);
         part = part.parent_path()) {
        missing.push_back(part);
        if (part == part.root_path()) {
            break;
        }
    }
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
        // Remembered before it exists, so that a signal can never leave it behind.
        const int slot = remember(g_created_folders, *part);
        if (fs::create_directory(*part, error)) {
            m_CreatedFolderSlots.push_back(slot);
            continue;
        }
        forget(g_created_folders, slot);
        if (error) {
            throw OutputError("cannot create the folder " + quoted(*part) + ": " + error.message());
        }
    }
}

PendingFile OutputSession::begin_file(const fs::path& path) {
    const fs::path target = resolved(path);
    bool claimed = false;
    for (const Claim& claim : m_Files) {
        claimed = claimed || claim.resolved == target;
    }
    if (!claimed) {
        throw OutputError("internal error: " + quoted(path) + " is written without being claimed");
    }
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        return PendingFile(target, {}, -1);  // a device or pipe, written in place
    }
    create_folders(target.parent_path());
    static int counter = 0;
    const fs::path temporary =
        target.parent_path() / ("." + target.filename().string() + ".partial-" +
                                std::to_string(process_id()) + "-" + std::to_string(++counter));
    return PendingFile(target, temporary, remember(g_temporary_files, temporary));
}

void OutputSession::write_file(const fs::path& path, const FileWriter& write) {
    PendingFile file = begin_file(path);
    file.write(write);
    file.commit();
}

void OutputSession::finish() {
    m_Finished = true;
}

}  // namespace pelro::output_files
