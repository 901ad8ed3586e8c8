// How the tools write their results, so that a conversion never destroys a recording and never
// leaves half a result behind:
// - every output is claimed before anything is written, and refused when it is, or lies inside, an
//   input file or folder (compared by resolved path and by file identity, so that links, "./" and
//   ".." spellings are caught) or when another output already claims it;
// - every file is written under a temporary name in its own folder and renamed into place only
//   when it is complete, so that a file under its final name is always whole;
// - on a failure, SIGINT or SIGTERM the temporary files are removed, and the folders the run
//   created are removed again when they are empty;
// - every failure names the path and the system's reason ("No space left on device").
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelro::output_files {

// An output that is refused or cannot be written, told in one line.
class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Installs handlers for SIGINT and SIGTERM that remove what the unfinished run has written and then
// end the process by the same signal. Call once, early in main.
void clean_up_on_stop_signals();

// Writes `write` into the temporary path it is given. Throws on failure.
using FileWriter = std::function<void(const std::string& path)>;

// A result file being written. Until `commit` it lives under a temporary name beside its final
// one; destroyed without `commit`, it is removed. A device or pipe named as output (/dev/stdout)
// cannot be replaced by renaming, so it is written in place.
class PendingFile {
  public:
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Runs `write` on the temporary file; its failure is told with the final name.
    void write(const FileWriter& write);
    // Renames the file into place.
    void commit();

  private:
    friend class OutputSession;
    PendingFile(std::filesystem::path target, std::filesystem::path temporary, int slot);

    std::filesystem::path m_Target;
    std::filesystem::path m_Temporary;  // empty when written in place
    int m_Slot;                         // in the registry the signal handler reads; -1 none
};

// The outputs of one run. Destroyed before `finish`, it removes the folders it created when they
// are empty (the temporary files are gone with their PendingFile).
class OutputSession {
  public:
    // `inputs`: every file and folder the run reads, which nothing may overwrite.
    explicit OutputSession(const std::vector<std::filesystem::path>& inputs);
    ~OutputSession();
    OutputSession(const OutputSession&) = delete;
    OutputSession& operator=(const OutputSession&) = delete;

    // Claims the result file `path`, named by `option` ("--out") for messages. Throws OutputError
    // when it is an input, lies inside an input folder, is a folder, or is claimed already.
    void claim_file(const std::filesystem::path& path, const std::string& option);
    // Claims a folder for result files (which are claimed one by one as well).
    void claim_folder(const std::filesystem::path& path, const std::string& option);

    // Starts the claimed file `path`, creating the folders it needs.
    PendingFile begin_file(const std::filesystem::path& path);
    // The claimed file `path`, written whole by `write` and renamed into place.
    void write_file(const std::filesystem::path& path, const FileWriter& write);

    // The run succeeded: the folders it created stay.
    void finish();

  private:
    struct Claim {
        std::filesystem::path resolved;
        std::string option;
    };
    const Claim* find_claim(const std::filesystem::path& resolved) const;
    void check_apart_from_inputs(const std::filesystem::path& resolved, const std::string& option,
                                 const std::filesystem::path& given) const;
    void create_folders(const std::filesystem::path& folder);

    std::vector<std::filesystem::path> m_InputFiles;    // resolved
    std::vector<std::filesystem::path> m_InputFolders;  // resolved
    std::vector<Claim> m_Files;
    std::vector<Claim> m_Folders;
    std::vector<int> m_CreatedFolderSlots;  // in the order of creation
    bool m_Finished = false;
};

// The system's text for `error_number` ("Permission denied").
std::string system_reason(int error_number);

}  // namespace pelro::output_files
