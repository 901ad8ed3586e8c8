// How the tools write their results, so that a conversion never destroys a recording, never leaves
// half a result behind, and cannot be steered by another user of a shared folder:
// - every output is claimed before anything is written, and refused when it is, or lies inside, an
//   input file or folder (compared by resolved path and by file identity, so that links, "./" and
//   ".." spellings are caught; the folder is checked again on its opened handle), or when another
//   output already claims it; an output whose path leads through a link of another user (one
//   that could have been planted in a shared folder) is refused rather than followed;
// - the folder of each result is opened when it is claimed (component by component, following no
//   link) and everything after that happens relative to that handle: a folder swapped for a link
//   later changes nothing;
// - every file is written through one descriptor to a temporary created exclusively under an
//   unpredictable name beside its final one (never following a link, within the length limit of a
//   name for every legal final name) and renamed into place only when it is complete, after
//   checking that the temporary is still the file this run made; until then only its owner can
//   read it; a replaced result keeps the mode of the file it replaces;
// - "-", "/dev/stdout", "/dev/fd/N", a device or a pipe named as output are written in place
//   through their descriptor, so a shell's ">>" appends;
// - on a failure, SIGINT, SIGTERM or SIGHUP the temporary files are removed, and the folders the
//   run created are removed again when they are empty;
// - every failure names the path and the system's reason ("No space left on device").
// POSIX only: the tools are built natively on Linux.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelro::output_files {

// An output that is refused or cannot be written, told in one line.
class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using Bytes = std::vector<unsigned char>;

// On SIGINT, SIGTERM or SIGHUP, removes what the unfinished run has written, from every thread,
// and then ends the process by the same signal. The signals are blocked in the calling thread, and
// so in every thread it starts later, and taken by a thread of their own. Call once, early in
// main, before any other thread is started.
void clean_up_on_stop_signals();

// The descriptor an output name stands for: "-" and "/dev/stdout" 1, "/dev/stderr" 2,
// "/dev/fd/N" and "/proc/self/fd/N" N; -1 for any other name.
int stream_descriptor(const std::string& name);

// A file's identity: device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

// A result file being written. Until `commit` it lives under a temporary name beside its final
// one; destroyed without `commit`, the temporary is removed. A stream, device or pipe is written
// in place.
class PendingFile {
  public:
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Writes all `size` bytes with as few system calls as the system allows (one, for a file).
    // Throws OutputError naming the final name and the reason.
    void write(const void* bytes, size_t size);
    void write(const Bytes& bytes) { write(bytes.data(), bytes.size()); }
    // Puts the file in place: checks that the temporary is still the file written, closes it and
    // renames it over the final name. Throws OutputError, and leaves nothing, when any step fails.
    void commit();

  private:
    friend class OutputSession;
    PendingFile() = default;
    void discard() noexcept;

    std::filesystem::path m_Target;  // for messages
    int m_Descriptor = -1;
    bool m_OwnsDescriptor = false;
    int m_Folder = -1;        // the folder's descriptor, owned by the session; -1 in place
    std::string m_Name;       // the final name in the folder
    std::string m_Temporary;  // the temporary's name in the folder; empty when in place or done
    FileIdentity m_Written;   // the temporary's identity
    mode_t m_Mode = 0600;     // given to the temporary when it is complete
    int m_Slot = -1;          // in the registry a stop signal cleans up; -1 none
};

// The outputs of one run. Destroyed before `finish`, it removes the folders it created when they
// are empty (the temporary files are gone with their PendingFile). Outlives its PendingFiles.
class OutputSession {
  public:
    // `inputs`: every file and folder the run reads, which nothing may overwrite ("-" is standard
    // input).
    explicit OutputSession(const std::vector<std::filesystem::path>& inputs);
    ~OutputSession();
    OutputSession(const OutputSession&) = delete;
    OutputSession& operator=(const OutputSession&) = delete;

    // Claims the result file `path`, named by `option` ("--out") for messages. Throws OutputError
    // when it is an input, lies inside an input folder, is a folder, is claimed already, or its
    // folder cannot be opened.
    void claim_file(const std::filesystem::path& path, const std::string& option);
    // Claims a folder for result files (which are claimed one by one as well).
    void claim_folder(const std::filesystem::path& path, const std::string& option);
    // Whether `path` has been claimed as a file.
    bool claimed(const std::filesystem::path& path) const;

    // Starts the claimed file `path`, creating the folders it needs.
    PendingFile begin_file(const std::filesystem::path& path);
    // The claimed file `path`, written whole and put in place.
    void write_file(const std::filesystem::path& path, const Bytes& bytes);

    // Whether a claimed output is the standard output.
    bool writes_standard_output() const { return m_WritesStandardOutput; }

    // The run succeeded: the folders it created stay.
    void finish();

  private:
    struct Input {
        std::filesystem::path resolved;
        bool folder = false;
        bool known = false;  // identity read
        FileIdentity identity;
    };
    struct Claim {
        std::filesystem::path given;
        std::filesystem::path resolved;
        std::string option;
        int stream = -1;      // the descriptor of a stream output
        bool device = false;  // an existing device or pipe, opened in place
    };
    const Claim* find_claim(const std::filesystem::path& resolved) const;
    void check_apart_from_inputs(const std::filesystem::path& resolved, const std::string& option,
                                 const std::filesystem::path& given) const;
    void check_identity_apart_from_inputs(const FileIdentity& identity, const std::string& option,
                                          const std::filesystem::path& given) const;
    // The descriptor of `folder` (resolved), opened component by component without following a
    // link and checked against the input folders on each handle; nothing when it does not exist
    // yet and `create` is false.
    int folder_descriptor(const std::filesystem::path& folder, const std::string& option,
                          const std::filesystem::path& given, bool create);

    std::vector<Input> m_Inputs;
    std::vector<Claim> m_Files;
    std::vector<Claim> m_Folders;
    std::map<std::filesystem::path, int> m_FolderDescriptors;  // owned
    std::vector<int> m_CreatedFolderSlots;                     // in the order of creation
    bool m_WritesStandardOutput = false;
    bool m_Finished = false;
    mode_t m_Umask = 022;
};

// The system's text for `error_number` ("Permission denied").
std::string system_reason(int error_number);

}  // namespace pelro::output_files
