#include "tools/common/output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace pelro::output_files {

namespace fs = std::filesystem;

namespace {

// What a stop signal must clean up. A temporary is a folder descriptor and a name in it; a created
// folder is a path. Any thread may create or remove them (the transform tool writes its results on
// a thread of its own), so each step that makes or forgets one holds `g_registry`, and the thread
// that cleans up after a stop signal takes it for good: once it has removed what is listed, no
// thread can make anything more. Folders are taken from the lowest free slot, so a run's folders
// lie in the order of their creation and the cleanup removes the deepest first.
constexpr int kSlots = 64;
std::mutex g_registry;
char* g_temporary_names[kSlots];
int g_temporary_folders[kSlots];
char* g_created_folders[kSlots];

// With `g_registry` held.
int remember(char* (&slots)[kSlots], const std::string& text, int folder = -1) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slots[slot] == nullptr) {
            slots[slot] = new char[text.size() + 1];
            std::memcpy(slots[slot], text.c_str(), text.size() + 1);
            if (&slots == &g_temporary_names) {
                g_temporary_folders[slot] = folder;
            }
            return slot;
        }
    }
    throw OutputError("cannot keep track of '" + text + "': more than " + std::to_string(kSlots) +
                      " files or folders at once");
}

// With `g_registry` held.
void forget(char* (&slots)[kSlots], int slot) {
    if (slot >= 0) {
        delete[] slots[slot];
        slots[slot] = nullptr;
    }
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kStopSignals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

pthread_t g_stop_thread;

// Reached only in a thread that has unblocked a stop signal (a library's own thread, say): hands
// it to the thread that cleans up. pthread_kill is safe in a signal handler.
void forward_stop_signal(int signal_number) {
    pthread_kill(g_stop_thread, signal_number);
}

// The thread that waits for a stop signal, removes what the run has left unfinished and ends the
// process by the same signal.
void wait_for_stop_signal() {
    const sigset_t set = stop_signal_set();
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    g_registry.lock();  // held until the process ends
    for (int slot = 0; slot < kSlots; ++slot) {
        if (const char* name = g_temporary_names[slot]) {
            unlinkat(g_temporary_folders[slot], name, 0);
        }
    }
    for (int slot = kSlots - 1; slot >= 0; --slot) {
        if (const char* path = g_created_folders[slot]) {
            rmdir(path);  // fails, as it should, when the folder holds results
        }
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    pthread_kill(pthread_self(), signal_number);
    pthread_sigmask(SIG_UNBLOCK, &own, nullptr);  // the pending signal ends the process here
    std::_Exit(128 + signal_number);              // not reached
}

// The path with every link and "." or ".." resolved, as far as it exists.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    fs::path canonical = fs::weakly_canonical(error ? path : absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The path of an output with every link and "." or ".." resolved, as far as it exists, following
// only links of the user who runs the tool or of the system (root): a link another user could
// have planted in a shared folder is refused, not followed.
fs::path resolved_output(const fs::path& path, const std::string& option) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    std::vector<fs::path> pending;
    for (const fs::path& part : absolute.relative_path()) {
        pending.push_back(part);
    }
    std::reverse(pending.begin(), pending.end());  // the next part last
    fs::path reached = absolute.root_path();
    int links = 0;
    bool missing = false;
    while (!pending.empty()) {
        const fs::path part = pending.back();
        pending.pop_back();
        if (part == "." || part.empty()) {
            continue;
        }
        if (part == ".." && !missing) {
            reached = reached.parent_path();
            continue;
        }
        const fs::path next = reached / part;
        struct stat status {};
        if (missing || lstat(next.c_str(), &status) != 0) {
            missing = true;  // the rest is made by the run
            reached = next;
            continue;
        }
        if (!S_ISLNK(status.st_mode)) {
            reached = next;
            continue;
        }
        if (status.st_uid != geteuid() && status.st_uid != 0) {
            throw OutputError(option + " " + quoted(path) + " leads through the link " +
                              quoted(next) + " of another user (uid " +
                              std::to_string(status.st_uid) +
                              "): the tools follow no other user's links; choose another place");
        }
        if (++links > 40) {
            throw OutputError(option + " " + quoted(path) +
                              " cannot be written: " + system_reason(ELOOP));
        }
        const fs::path target = fs::read_symlink(next, error);
        if (error) {
            throw OutputError(option + " " + quoted(path) +
                              " cannot be written: " + error.message());
        }
        if (target.is_absolute()) {
            reached = target.root_path();
        }
        std::vector<fs::path> parts;
        for (const fs::path& link_part : target.relative_path()) {
            parts.push_back(link_part);
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    }
    return reached;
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

FileIdentity identity_of(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

// A name for a temporary beside `name`: a dot, as much of `name` as fits, a tilde and 16 random
// hexadecimal digits, at most NAME_MAX bytes in all.
std::string temporary_name(const std::string& name) {
    unsigned char random[8] = {};
    size_t got = 0;
    while (got < sizeof random) {
        const ssize_t count = getrandom(random + got, sizeof random - got, 0);
        if (count < 0 && errno != EINTR) {
            throw OutputError("cannot name a temporary file: " + system_reason(errno));
        }
        got += count > 0 ? static_cast<size_t>(count) : 0;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string suffix = "~";
    for (const unsigned char byte : random) {
        suffix += kDigits[byte >> 4];
        suffix += kDigits[byte & 15];
    }
    const size_t room = NAME_MAX - 1 - suffix.size();
    return "." + name.substr(0, room) + suffix;
}

void close_quietly(int descriptor) {
    if (descriptor >= 0) {
        close(descriptor);
    }
}

}  // namespace

std::string system_reason(int error_number) {
    return std::generic_category().message(error_number);
}

int stream_descriptor(const std::string& name) {
    if (name == "-" || name == "/dev/stdout") {
        return 1;
    }
    if (name == "/dev/stderr") {
        return 2;
    }
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = std::strlen(prefix);
        if (name.compare(0, length, prefix) == 0 && name.size() > length &&
            name.size() - length < 9 &&
            name.find_first_not_of("0123456789", length) == std::string::npos) {
            return std::stoi(name.substr(length));
        }
    }
    return -1;
}

void clean_up_on_stop_signals() {
    // Blocked here, and so in every thread started after this call; one thread takes them.
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread stop_thread(wait_for_stop_signal);
    g_stop_thread = stop_thread.native_handle();
    stop_thread.detach();
    // A thread that unblocks them anyway hands them on. A closed terminal stops a run as surely
    // as Ctrl-C does.
    struct sigaction action {};
    action.sa_handler = forward_stop_signal;
    action.sa_mask = set;
    for (const int signal_number : kStopSignals) {
        sigaction(signal_number, &action, nullptr);
    }
    // A closed pipe is told as a failed write ("Broken pipe"), not by dying of SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_Target(std::move(other.m_Target)),
      m_Descriptor(other.m_Descriptor),
      m_OwnsDescriptor(other.m_OwnsDescriptor),
      m_Folder(other.m_Folder),
      m_Name(std::move(other.m_Name)),
      m_Temporary(std::move(other.m_Temporary)),
      m_Written(other.m_Written),
      m_Mode(other.m_Mode),
      m_Slot(other.m_Slot) {
    other.m_Descriptor = -1;
    other.m_OwnsDescriptor = false;
    other.m_Temporary.clear();
    other.m_Slot = -1;
}

PendingFile::~PendingFile() {
    discard();
}

void PendingFile::discard() noexcept {
    if (m_OwnsDescriptor) {
        close_quietly(m_Descriptor);
    }
    m_Descriptor = -1;
    m_OwnsDescriptor = false;
    if (!m_Temporary.empty()) {
        // Only the file this run made: another one under the name is left alone.
        struct stat status {};
        if (fstatat(m_Folder, m_Temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            identity_of(status) == m_Written) {
            unlinkat(m_Folder, m_Temporary.c_str(), 0);
        }
        m_Temporary.clear();
    }
    const std::lock_guard<std::mutex> registry(g_registry);
    forget(g_temporary_names, m_Slot);
    m_Slot = -1;
}

void PendingFile::write(const void* bytes, size_t size) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        if (m_Descriptor < 0) {
            throw OutputError("cannot write " + quoted(m_Target) + ": it is closed already");
        }
        const ssize_t written = ::write(m_Descriptor, next, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const std::string reason =
                written < 0 ? system_reason(errno) : "the system wrote nothing (a short write)";
            discard();
            throw OutputError("cannot write " + quoted(m_Target) + ": " + reason);
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
}

void PendingFile::commit() {
    if (m_Temporary.empty()) {
        // In place: a stream stays open for the other outputs of the process.
        if (m_OwnsDescriptor && close(m_Descriptor) != 0) {
            const int error = errno;
            m_Descriptor = -1;
            m_OwnsDescriptor = false;
            throw OutputError("cannot write " + quoted(m_Target) + ": " + system_reason(error));
        }
        m_Descriptor = -1;
        m_OwnsDescriptor = false;
        return;
    }
    struct stat status {};
    const bool still_there =
        fstatat(m_Folder, m_Temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!still_there || !(identity_of(status) == m_Written)) {
        const std::string temporary = m_Temporary;
        discard();
        throw OutputError("cannot put " + quoted(m_Target) + " in place: its temporary file '" +
                          temporary + "' was " +
                          (still_there ? "replaced by another file" : "removed") +
                          " during the run; nothing is written");
    }
    if (fchmod(m_Descriptor, m_Mode) != 0) {
        const int error = errno;
        discard();
        throw OutputError("cannot give " + quoted(m_Target) + " its mode: " + system_reason(error));
    }
    const int descriptor = m_Descriptor;
    m_Descriptor = -1;
    m_OwnsDescriptor = false;
    if (close(descriptor) != 0) {
        const int error = errno;
        discard();
        throw OutputError("cannot write " + quoted(m_Target) + ": " + system_reason(error));
    }
    if (renameat(m_Folder, m_Temporary.c_str(), m_Folder, m_Name.c_str()) != 0) {
        const int error = errno;
        discard();
        throw OutputError("cannot put " + quoted(m_Target) + " in place: " + system_reason(error));
    }
    m_Temporary.clear();
    const std::lock_guard<std::mutex> registry(g_registry);
    forget(g_temporary_names, m_Slot);
    m_Slot = -1;
}

OutputSession::OutputSession(const std::vector<fs::path>& inputs) {
    // Read while the process has no other threads to create files.
    m_Umask = umask(077);
    umask(m_Umask);
    for (const fs::path& path : inputs) {
        Input input;
        struct stat status {};
        if (path == "-") {
            input.resolved = "standard input";
            input.known = fstat(0, &status) == 0;
        } else {
            input.resolved = resolved(path);
            input.known = stat(input.resolved.c_str(), &status) == 0;
        }
        input.folder = input.known && S_ISDIR(status.st_mode);
        input.identity = identity_of(status);
        m_Inputs.push_back(input);
    }
}

OutputSession::~OutputSession() {
    const std::lock_guard<std::mutex> registry(g_registry);
    for (auto slot = m_CreatedFolderSlots.rbegin(); slot != m_CreatedFolderSlots.rend(); ++slot) {
        if (!m_Finished) {
            rmdir(g_created_folders[*slot]);  // only when empty
        }
        forget(g_created_folders, *slot);
    }
    for (const auto& [path, descriptor] : m_FolderDescriptors) {
        close_quietly(descriptor);
    }
}

const OutputSession::Claim* OutputSession::find_claim(const fs::path& path) const {
    for (const std::vector<Claim>* claims : {&m_Files, &m_Folders}) {
        for (const Claim& claim : *claims) {
            if (claim.stream < 0 && same_file(claim.resolved, path)) {
                return &claim;
            }
        }
    }
    return nullptr;
}

bool OutputSession::claimed(const fs::path& path) const {
    for (const Claim& claim : m_Files) {
        if (claim.given == path) {
            return true;
        }
    }
    return false;
}

const std::string kAdvice = ": the tools never write over their inputs; choose another place";

void OutputSession::check_apart_from_inputs(const fs::path& path, const std::string& option,
                                            const fs::path& given) const {
    const std::string refusal = option + " " + quoted(given);
    for (const Input& input : m_Inputs) {
        if (!input.folder && same_file(path, input.resolved)) {
            throw OutputError(refusal + " is the input " + quoted(input.resolved) + kAdvice);
        }
    }
    for (const Input& input : m_Inputs) {
        if (input.folder && lies_in(path, input.resolved)) {
            throw OutputError(refusal + (same_file(path, input.resolved) ? " is" : " lies inside") +
                              " the input folder " + quoted(input.resolved) + kAdvice);
        }
    }
}

void OutputSession::check_identity_apart_from_inputs(const FileIdentity& identity,
                                                     const std::string& option,
                                                     const fs::path& given) const {
    for (const Input& input : m_Inputs) {
        if (input.known && input.identity == identity) {
            throw OutputError(option + " " + quoted(given) +
                              (input.folder ? " lies inside the input folder " : " is the input ") +
                              quoted(input.resolved) + kAdvice);
        }
    }
}

int OutputSession::folder_descriptor(const fs::path& folder, const std::string& option,
                                     const fs::path& given, bool create) {
    if (const auto known = m_FolderDescriptors.find(folder); known != m_FolderDescriptors.end()) {
        return known->second;
    }
    // From the deepest folder on the way that is held already (the nearest one that existed when
    // the output was claimed), else from the root.
    fs::path reached = folder.root_path();
    for (fs::path part = folder; !part.empty(); part = part.parent_path()) {
        if (m_FolderDescriptors.count(part) != 0) {
            reached = part;
            break;
        }
        if (part == part.root_path()) {
            break;
        }
    }
    const auto held = m_FolderDescriptors.find(reached);
    int descriptor = held != m_FolderDescriptors.end()
                         ? fcntl(held->second, F_DUPFD_CLOEXEC, 0)
                         : open(reached.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        throw OutputError("cannot open the folder " + quoted(reached) + " for " + option + " " +
                          quoted(given) + ": " + system_reason(errno));
    }
    for (const fs::path& part : folder.lexically_relative(reached)) {
        if (part == ".") {
            continue;
        }
        reached /= part;
        int next =
            openat(descriptor, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // Remembered before it exists, so that a signal can never leave it behind.
            const std::lock_guard<std::mutex> registry(g_registry);
            const int slot = remember(g_created_folders, reached.string());
            if (mkdirat(descriptor, part.c_str(), 0777) == 0) {
                m_CreatedFolderSlots.push_back(slot);
            } else {
                forget(g_created_folders, slot);
            }
            next =
                openat(descriptor, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const int error = errno;
        close_quietly(descriptor);
        if (next < 0) {
            if (error == ENOENT && !create) {
                return -1;
            }
            throw OutputError("cannot " + std::string(create ? "create" : "open") + " the folder " +
                              quoted(reached) + " for " + option + " " + quoted(given) + ": " +
                              system_reason(error));
        }
        descriptor = next;
        struct stat status {};
        if (fstat(descriptor, &status) == 0) {
            try {
                check_identity_apart_from_inputs(identity_of(status), option, given);
            } catch (...) {
                close_quietly(descriptor);
                throw;
            }
        }
    }
    m_FolderDescriptors[folder] = descriptor;
    return descriptor;
}

void OutputSession::claim_file(const fs::path& path, const std::string& option) {
    Claim claim{path, {}, option};
    claim.stream = stream_descriptor(path.string());
    if (claim.stream >= 0) {
        struct stat status {};
        if (fstat(claim.stream, &status) != 0) {
            throw OutputError(option + " " + quoted(path) +
                              " cannot be written: " + system_reason(errno));
        }
        if (S_ISREG(status.st_mode)) {
            check_identity_apart_from_inputs(identity_of(status), option, path);
        }
        for (const Claim& earlier : m_Files) {
            if (earlier.stream == claim.stream) {
                throw OutputError(option + " " + quoted(path) + " is written by " + earlier.option +
                                  " already: give each output a name of its own");
            }
        }
        m_WritesStandardOutput = m_WritesStandardOutput || claim.stream == 1;
        m_Files.push_back(claim);
        return;
    }
    claim.resolved = resolved_output(path, option);
    std::error_code error;
    const fs::file_status status = fs::status(claim.resolved, error);
    if (fs::is_directory(status)) {
        throw OutputError(option + " " + quoted(path) + " is a folder: name a file");
    }
    check_apart_from_inputs(claim.resolved, option, path);
    claim.device = fs::exists(status) && !fs::is_regular_file(status);
    if (!claim.device) {
        // Writing in place would fail on a file its owner made read-only; renaming over it would
        // not.
        if (fs::is_regular_file(status) && access(claim.resolved.c_str(), W_OK) != 0) {
            throw OutputError(option + " " + quoted(path) +
                              " cannot be written: " + system_reason(errno));
        }
        if (claim.resolved.filename().string().size() > NAME_MAX) {
            throw OutputError(option + " " + quoted(path) +
                              " cannot be written: " + system_reason(ENAMETOOLONG));
        }
        // The nearest folder that exists now is held from here on.
        fs::path folder = claim.resolved.parent_path();
        while (folder_descriptor(folder, option, path, false) < 0 && folder != folder.root_path()) {
            folder = folder.parent_path();
        }
    }
    if (const Claim* earlier = find_claim(claim.resolved)) {
        throw OutputError(option + " " + quoted(path) + " is written by " + earlier->option +
                          " already: give each output a name of its own");
    }
    m_Files.push_back(claim);
}

void OutputSession::claim_folder(const fs::path& path, const std::string& option) {
    const fs::path target = resolved_output(path, option);
    std::error_code error;
    if (fs::exists(target, error) && !fs::is_directory(target, error)) {
        throw OutputError(option + " " + quoted(path) + " is a file: name a folder");
    }
    check_apart_from_inputs(target, option, path);
    for (const Claim& file : m_Files) {
        if (file.stream < 0 && same_file(file.resolved, target)) {
            throw OutputError(option + " " + quoted(path) + " is written by " + file.option +
                              " already: give each output a name of its own");
        }
    }
    for (fs::path folder = target;
         folder_descriptor(folder, option, path, false) < 0 && folder != folder.root_path();) {
        folder = folder.parent_path();
    }
    m_Folders.push_back({path, target, option});
}

PendingFile OutputSession::begin_file(const fs::path& path) {
    const Claim* claim = nullptr;
    for (const Claim& candidate : m_Files) {
        if (candidate.given == path) {
            claim = &candidate;
        }
    }
    if (claim == nullptr) {
        throw OutputError("internal error: " + quoted(path) + " is written without being claimed");
    }
    PendingFile file;
    file.m_Target = path;
    if (claim->stream >= 0) {
        file.m_Descriptor = claim->stream;
        return file;
    }
    file.m_Target = claim->resolved;
    if (claim->device) {
        file.m_Descriptor =
            open(claim->resolved.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        struct stat status {};
        if (file.m_Descriptor < 0 || fstat(file.m_Descriptor, &status) != 0 ||
            S_ISREG(status.st_mode)) {
            const int error = errno;
            close_quietly(file.m_Descriptor);
            file.m_Descriptor = -1;
            throw OutputError("cannot write " + quoted(claim->resolved) + ": " +
                              (S_ISREG(status.st_mode) ? "it became a file during the run"
                                                       : system_reason(error)));
        }
        file.m_OwnsDescriptor = true;
        return file;
    }
    const int folder =
        folder_descriptor(claim->resolved.parent_path(), claim->option, claim->given, true);
    file.m_Folder = folder;
    file.m_Name = claim->resolved.filename().string();
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && file.m_Descriptor < 0 && error == EEXIST; ++attempt) {
        file.m_Temporary = temporary_name(file.m_Name);
        // Tracked before it exists, and made or forgotten in the same hold of the registry, so
        // that a stop signal can never leave it behind nor remove a name another file has.
        const std::lock_guard<std::mutex> registry(g_registry);
        file.m_Slot = remember(g_temporary_names, file.m_Temporary, folder);
        // Readable by its owner alone until it is complete: in a shared folder no one else
        // may take a copy of half a result.
        file.m_Descriptor = openat(folder, file.m_Temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = errno;
        if (file.m_Descriptor < 0) {
            forget(g_temporary_names, file.m_Slot);
            file.m_Slot = -1;
        }
    }
    if (file.m_Descriptor < 0) {
        file.m_Temporary.clear();
        throw OutputError("cannot write " + quoted(claim->resolved) + ": " + system_reason(error));
    }
    file.m_OwnsDescriptor = true;
    struct stat status {};
    fstat(file.m_Descriptor, &status);
    file.m_Written = identity_of(status);
    // A replaced result keeps its mode; a new one gets the mode of a file made as usual.
    struct stat earlier {};
    file.m_Mode = fstatat(folder, file.m_Name.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(earlier.st_mode)
                      ? earlier.st_mode & 0777
                      : 0666 & ~m_Umask;
    return file;
}

void OutputSession::write_file(const fs::path& path, const Bytes& bytes) {
    PendingFile file = begin_file(path);
    file.write(bytes);
    file.commit();
}

void OutputSession::finish() {
    m_Finished = true;
}

}  // namespace pelro::output_files
