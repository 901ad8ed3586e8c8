/*
 * Sets up the surroundings a test needs and takes them down again. Constructors change state
 * shared by the whole process, such as the working directory, an environment variable or the
 * registry mapping, and destructors put it back, so objects that touch the same item must be
 * nested, the last made being the first destroyed. On POSIX the registry is a text file, rewritten
 * whole after a change and found through an environment variable; on Windows the real registry
 * calls are redirected to a key of this process.
 */
#include "tests/support/test_support.h"

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir() {
    std::random_device entropy;
    std::mt19937_64 generator(entropy());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The remainder keeps the number below 10^11, so a name carries at most eleven digits.
        fs::path candidate = base / ("pelro-test-" + std::to_string(generator() % 100000000000ull));
        std::error_code error;
        // create_directory returns true only when it made the folder itself. A name already taken,
        // like an error, leads to another draw, so the folder the destructor deletes is one this
        // object created.
        if (fs::create_directory(candidate, error)) {
            m_Path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // An exception leaving a destructor would end the process, so the overload with an error code
    // is used and a folder that cannot be removed stays behind.
    std::error_code ignored;
    fs::remove_all(m_Path, ignored);
}

// The old folder is read in the initialiser list, before the body changes it. If the change
// throws, the destructor does not run and the process is still where it was.
ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& folder)
    : m_Previous(fs::current_path()) {
    fs::current_path(folder);
}

// In PipelineScene the folder is declared before this object and so destroyed after it: the
// process has left the folder by the time it is removed, which Windows requires of a current
// directory.
ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code ignored;
    fs::current_path(m_Previous, ignored);
}

void set_env(const std::string& name, const char* value) {
#if defined(_WIN32)
    // SetEnvironmentVariableA is what GetEnvironmentVariableA reads; _putenv_s keeps the C
    // runtime's copy in step. _putenv_s removes a variable given the empty value, and passes that
    // on to the process environment, so it goes first: the process environment then keeps a
    // variable that is set but empty.
    _putenv_s(name.c_str(), value != nullptr ? value : "");
    // A null value deletes the variable here, while an empty string leaves it set but empty.
    SetEnvironmentVariableA(name.c_str(), value);
#else
    if (value != nullptr)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
#endif
}

// Unset and empty are different states to restore, so a flag records whether the variable existed.
// The old text is copied before set_env runs, because the pointer from getenv may no longer be
// valid after the environment changes.
ScopedEnv::ScopedEnv(const std::string& name, const char* value) : m_Name(name) {
    const char* old = std::getenv(name.c_str());
    m_HadValue = old != nullptr;
    if (old != nullptr)
        m_OldValue = old;
    set_env(name, value);
}

ScopedEnv::~ScopedEnv() {
    set_env(m_Name, m_HadValue ? m_OldValue.c_str() : nullptr);
}

#if defined(_WIN32)

namespace {
std::wstring widen(const std::string& text) {
    if (text.empty())
        return {};
    // Length -1 means the input ends at its null, which the count then includes: "abc" gives 4,
    // and the resize below cuts the string back to 3.
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), count);
    wide.resize(static_cast<std::size_t>(count - 1));
    return wide;
}
}  // namespace

struct TempRegistry::Impl {
    std::wstring root;
    HKEY root_key = nullptr;
};

TempRegistry::TempRegistry() : m_Impl(new Impl) {
    // Map HKEY_CURRENT_USER onto a key of this process alone, so that parallel tests never see
    // each other's values and the user's own settings stay untouched.
    m_Impl->root = L"Software\\PELROTests\\" + std::to_wstring(GetCurrentProcessId());
    // Process ids are reused, so a run that ended early may have left values under the same
    // number; the tree is cleared before it is created anew.
    RegDeleteTreeW(HKEY_CURRENT_USER, m_Impl->root.c_str());
    // The key has to be created while HKEY_CURRENT_USER still means the user's own hive; only then
    // is its handle mapped over that name.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, m_Impl->root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &m_Impl->root_key, nullptr) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, m_Impl->root_key) != ERROR_SUCCESS)
        throw std::runtime_error("cannot map a temporary registry over HKEY_CURRENT_USER");
}

TempRegistry::~TempRegistry() {
    // The mapping is undone first. Otherwise the delete below would look for the root path inside
    // the temporary key instead of in the user's hive.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(m_Impl->root_key);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_Impl->root.c_str());
    delete m_Impl;
}

// Creates the key or opens it if it exists, in the 32-bit registry view. `size` counts bytes, not
// characters.
static void set_registry_value(const std::string& key, const std::string& name, DWORD type,
                               const void* data, DWORD size) {
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, widen(key).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create registry key " + key);
    RegSetValueExW(opened, widen(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(opened);
}

void TempRegistry::set_string(const std::string& key, const std::string& name,
                              const std::string& value) {
    const std::wstring wide = widen(value);
    // The size of a REG_SZ value includes its terminator: "ab" is (2 + 1) * 2 = 6 bytes.
    set_registry_value(key, name, REG_SZ, wide.c_str(),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

void TempRegistry::set_dword(const std::string& key, const std::string& name, uint32_t value) {
    const DWORD data = value;
    set_registry_value(key, name, REG_DWORD, &data, sizeof data);
}

#else

struct TempRegistry::Impl {
    TempDir folder;
    std::string store;
    // key -> lines of "name=type:value", in insertion order
    std::vector<std::pair<std::string, std::vector<std::string>>> keys;
    // Constructed with null, it saves the caller's value and removes the variable. As the last
    // member it is destroyed first, so the variable stops naming the store before the folder is
    // deleted.
    ScopedEnv env{"PELRO_REGISTRY_STORE", nullptr};

    // Setting a value again replaces it, as RegSetValueEx does.
    void set(const std::string& key, const std::string& name, const std::string& line) {
        for (auto& entry : keys) {
            if (entry.first != key)
                continue;
            for (std::string& existing : entry.second) {
                // The "=" is part of the comparison so that a name does not match a longer one:
                // setting "A" compares "A=" with the "AB" that starts "AB=dword:1".
                if (existing.compare(0, name.size() + 1, name + "=") == 0) {
                    existing = line;
                    return flush();
                }
            }
            entry.second.push_back(line);
            return flush();
        }
        keys.push_back({key, {line}});
        flush();
    }
    // Writes the whole store from memory, each key in brackets on a line of its own and its values
    // below it, so the file matches `keys` after each set.
    void flush() {
        std::ostringstream text;
        for (const auto& entry : keys) {
            text << "[" << entry.first << "]\n";
            for (const auto& line : entry.second)
                text << line << "\n";
        }
        write_file(store, text.str());
    }
};

TempRegistry::TempRegistry() : m_Impl(new Impl) {
    m_Impl->store = m_Impl->folder.file("registry");
    write_file(m_Impl->store, "");
    // A plain set_env is enough, since the ScopedEnv inside Impl already holds the earlier value
    // and restores it when Impl is deleted.
    set_env("PELRO_REGISTRY_STORE", m_Impl->store.c_str());
}

TempRegistry::~TempRegistry() {
    delete m_Impl;
}

void TempRegistry::set_string(const std::string& key, const std::string& name,
                              const std::string& value) {
    m_Impl->set(key, name, name + "=sz:" + value);
}

void TempRegistry::set_dword(const std::string& key, const std::string& name, uint32_t value) {
    m_Impl->set(key, name, name + "=dword:" + std::to_string(value));
}

std::string TempRegistry::store_file() const {
    return m_Impl->store;
}

#endif

// Formats in two passes, one to measure and one to write. A va_list cannot be read twice, so the
// measuring pass works on a copy and the writing pass uses the original.
int CapturingLogger::Log(int level, int category, const char* format, LogArguments& args) {
    std::va_list copy;
    va_copy(copy, args.list());
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    // The extra byte is the string's own terminator: a message of 7 characters needs a buffer of
    // 8. A negative length from the first pass was taken as 0 above.
    std::vsnprintf(text.data(), text.size() + 1, format, args.list());
    lines.push_back({level, category, text});
    return 1;
}

std::vector<std::string> CapturingLogger::texts() const {
    std::vector<std::string> result;
    for (const auto& line : lines)
        result.push_back(line.text);
    return result;
}

std::string dq_params_text(const std::vector<std::pair<std::string, int>>& pairs) {
    std::string text;
    for (const auto& [key, value] : pairs)
        text += key + " " + std::to_string(value) + "\n";
    return text;
}

// Binary mode keeps "\n" as one byte on Windows too, so the file holds exactly the characters
// given.
void write_file(const std::string& path, const std::string& contents) {
    write_binary(path, contents.data(), contents.size());
}

// Paths are UTF-8 (on Windows not the ANSI code page), as the library's own file functions take
// them; ASCII paths read the same either way.
fs::path file_path(const std::string& path) {
    return fs::u8path(path);
}

void write_binary(const std::string& path, const void* data, std::size_t size) {
    std::ofstream file(file_path(path), std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot write " + path);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream file(file_path(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool let_everyone_write(const std::string& path) {
#if defined(_WIN32)
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const std::wstring wide = file_path(path).wstring();
    const DWORD status =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(wide.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    // `dacl` points into the descriptor, so the descriptor may be freed only after the call above
    // has used it.
    LocalFree(descriptor);
    return status == ERROR_SUCCESS;
#else
    // A folder needs the execute bits as well, or other accounts could not reach the files in it.
    // chmod is not subject to the umask, unlike a mode given at creation.
    return ::chmod(path.c_str(), fs::is_directory(path) ? 0777 : 0666) == 0;
#endif
}

bool give_to_another_user(const std::string& path) {
#if defined(_WIN32)
    PSID other = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-21-1004336348-1177238915-682003330-1001", &other))
        return false;
    const std::wstring wide = file_path(path).wstring();
    DWORD status =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(wide.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, other, nullptr, nullptr, nullptr);
    // Read back as the library reads it: from a handle opened afterwards.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // READ_CONTROL is enough to read the owner and asks for no access to the file's data.
    HANDLE file = CreateFileW(wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (status == ERROR_SUCCESS && file != INVALID_HANDLE_VALUE)
        status = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                 nullptr, nullptr, &descriptor);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    // Success of the call that sets the owner is not enough; the owner read back must be equal.
    // `owner` points into `descriptor`, so the comparison comes before the frees.
    const bool kept = status == ERROR_SUCCESS && owner != nullptr && EqualSid(owner, other);
    LocalFree(descriptor);
    LocalFree(other);
    return kept;
#else
    return ::chown(path.c_str(), 65534, 65534) == 0;  // nobody
#endif
}

bool make_symlink(const std::string& target, const std::string& link) {
    std::error_code error;
    // With the error code a refused or unsupported link becomes false instead of an exception, so
    // a test can skip itself.
    fs::create_symlink(file_path(target), file_path(link), error);
    return !error;
}

#if !defined(_WIN32)
bool wait_for_child(int child, int& status, int seconds) {
    status = 0;
    // Polls every 10 ms, so 2 seconds are 200 polls. With `seconds` 0 there is no poll and the
    // child is killed at once.
    for (int waited = 0; waited < seconds * 100; ++waited) {
        if (waitpid(child, &status, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    // This wait blocks, which is fine after SIGKILL, and reaps the child so that no zombie is
    // left.
    waitpid(child, &status, 0);
    return false;
}
#endif

}  // namespace test_support
