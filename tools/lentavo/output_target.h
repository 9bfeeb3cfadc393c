// Where the output goes, checked before any work starts.
//
// A regular file (existing or new) is written to a temporary file beside it
// and put in place only by Commit: renamed over it, with the old file's mode
// (and owner, where allowed); through a symlink, its target is the file that
// is replaced. A file with several hard links is instead rewritten in place
// from the finished temporary file at Commit, so that every link sees the
// new audio. Anything else (standard output, a pipe, a FIFO, a device such as
// /dev/null, /dev/stdout) is written straight through.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// A file's identity, to tell whether two names are the same file.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The regular file that writing to path would replace (through symlinks and
// names such as /dev/stdout), if there is one; path "-" is standard output.
// A loop of symlinks replaces no file.
std::optional<FileId> ExistingFileAt(const std::string& path);
// The file an input name reads, if it exists.
std::optional<FileId> InputFileAt(const std::string& path);

// How messages name an output path: "-" is standard output.
std::string ShownOutput(const std::string& path);

class OutputTarget {
public:
    // path "-" is standard output. Throws ToolError (its subject the path).
    explicit OutputTarget(const std::string& path);
    // Removes the temporary file unless Commit succeeded.
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    // Where the encoder writes, from its start.
    int Fd() const { return fd_; }
    // Whether the encoder may seek in Fd (to finish a header at the end).
    bool Seekable() const { return seekable_; }
    // "standard output" or the path as given, for messages.
    const std::string& Name() const { return name_; }
    // The finished output's own name before Commit, for a step that edits
    // it by name (its tags); empty where it is written straight through.
    const std::string& PendingPath() const { return tempPath_; }

    // Puts the finished output in place. Throws ToolError.
    void Commit();

private:
    enum class Kind { kReplace, kRewriteLinked, kDirect };

    void OpenDirect(const std::string& path, bool isStdout);
    void CreateTemporaryBeside(const std::string& realPath);
    void RewriteLinkedFile();
    void Discard();

    std::string name_;
    Kind kind_ = Kind::kDirect;
    int fd_ = -1;
    bool ownsFd_ = false;
    bool seekable_ = false;
    std::string realPath_;  // the file replaced or rewritten
    std::string tempPath_;
    int tempTicket_ = -1;
    bool existed_ = false;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

// Reads the process's umask for the modes of new output files; call once
// before starting threads.
void PrepareFileModes();
