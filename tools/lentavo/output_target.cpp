#include "output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "standard_streams.h"
#include "temp_files.h"
#include "tool_error.h"

namespace {

constexpr int kMaxSymlinkHops = 40;

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names that stand for a descriptor the process already has: writing them
// must reach that descriptor's file, pipe or terminal, never replace it.
bool IsDescriptorPath(const std::string& path)
{
    if (path == "/dev/stdout" || path == "/dev/stderr" || path.rfind("/dev/fd/", 0) == 0 ||
        path.rfind("/proc/self/fd/", 0) == 0 || path.rfind("/proc/thread-self/fd/", 0) == 0) {
        return true;
    }
    // /proc/PID/fd/N
    if (path.rfind("/proc/", 0) != 0) {
        return false;
    }
    const std::size_t fd = path.find("/fd/", 6);
    return fd != std::string::npos && fd > 6 && path.find_first_not_of("0123456789", 6) == fd;
}

// N for /dev/stdout (1), /dev/stderr (2), /dev/fd/N and /proc/self/fd/N;
// -1 for any other name.
int OwnDescriptor(const std::string& path)
{
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        const std::string p = prefix;
        if (path.rfind(p, 0) == 0 && path.size() > p.size() && path.size() - p.size() < 10 &&
            path.find_first_not_of("0123456789", p.size()) == std::string::npos) {
            return std::stoi(path.substr(p.size()));
        }
    }
    return -1;
}

// Follows symlinks to the name that is finally a file or nothing, so that a
// dangling link creates its target instead of being replaced. A link to a
// descriptor name (as /dev/stdout is) stops there.
std::string FollowLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        struct stat st {};
        if (IsDescriptorPath(current) || lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::vector<char> target(static_cast<std::size_t>(PATH_MAX) + 1);
        const ssize_t n = readlink(current.c_str(), target.data(), PATH_MAX);
        if (n < 0) {
            return current;
        }
        const std::string next(target.data(), static_cast<std::size_t>(n));
        current = next[0] == '/' ? next : DirectoryOf(current) + "/" + next;
    }
    throw ToolError(std::string("cannot write: ") + std::strerror(ELOOP), path);
}

// The name of the temporary file written beside base in dir:
// ".BASE.lentavo-XXXXXX", BASE cut as short as the directory's name and
// path limits need, between characters.
std::string TemporaryPatternFor(const std::string& dir, const std::string& base)
{
    static const std::string kSuffix = ".lentavo-XXXXXX";
    const long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    const std::size_t nameRoom = static_cast<std::size_t>(nameMax > 0 ? nameMax : NAME_MAX);
    const std::size_t pathRoom = PATH_MAX - 1 - std::min<std::size_t>(PATH_MAX - 1, dir.size() + 1);
    const std::size_t overhead = 1 + kSuffix.size();
    const std::size_t room = std::min(nameRoom, pathRoom);
    std::size_t keep = std::min(base.size(), room > overhead ? room - overhead : 0);
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) {
        --keep;  // not inside a UTF-8 character
    }
    return dir + "/." + base.substr(0, keep) + kSuffix;
}

mode_t FileModeForNewFiles()
{
    // umask can only be read by setting it; done once, before any thread starts.
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

bool SeekableFromStart(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Appending, or already partway into the file: a header rewritten at
    // offset 0 would land elsewhere.
    return flags >= 0 && (flags & O_APPEND) == 0 && lseek(fd, 0, SEEK_CUR) == 0;
}

}  // namespace

std::optional<FileId> ExistingFileAt(const std::string& path)
{
    struct stat st {};
    bool found = false;
    try {
        found = path == "-" ? fstat(STDOUT_FILENO, &st) == 0 : stat(FollowLinks(path).c_str(), &st) == 0;
    } catch (const ToolError&) {
        return std::nullopt;  // a loop of links: writing it fails, and says so
    }
    if (!found || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> InputFileAt(const std::string& path)
{
    struct stat st {};
    const bool found = path == "-" ? fstat(STDIN_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

void PrepareFileModes()
{
    FileModeForNewFiles();
}

std::string ShownOutput(const std::string& path)
{
    return path == "-" ? std::string("standard output") : path;
}

OutputTarget::OutputTarget(const std::string& path) : name_(ShownOutput(path))
{
    if (path == "-") {
        OpenDirect(path, true);
        return;
    }
    const std::string real = FollowLinks(path);
    if (IsDescriptorPath(real)) {
        OpenDirect(real, false);
        return;
    }
    struct stat st {};
    if (stat(real.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw ToolError("is a directory; name a file to write (or use -o DIR)", path);
        }
        if (!S_ISREG(st.st_mode)) {
            OpenDirect(real, false);
            return;
        }
        existed_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
        kind_ = st.st_nlink > 1 ? Kind::kRewriteLinked : Kind::kReplace;
        CreateTemporaryBeside(real);
        return;
    }
    // A missing file, or a "directory" on the way that is a file: the
    // parent directory tells which.
    if (errno != ENOENT && errno != ENOTDIR) {
        throw ToolError(std::string("cannot write: ") + std::strerror(errno), path);
    }
    const std::string dir = DirectoryOf(real);
    struct stat dirSt {};
    if (stat(dir.c_str(), &dirSt) != 0) {
        throw ToolError("cannot create: " + dir + ": " + std::strerror(errno), path);
    }
    if (!S_ISDIR(dirSt.st_mode)) {
        throw ToolError("cannot create: " + dir + ": " + std::strerror(ENOTDIR), path);
    }
    kind_ = Kind::kReplace;
    mode_ = FileModeForNewFiles();
    CreateTemporaryBeside(real);
}

OutputTarget::~OutputTarget()
{
    Discard();
}

void OutputTarget::OpenDirect(const std::string& path, bool isStdout)
{
    kind_ = Kind::kDirect;
    if (isStdout) {
        if (standard_streams::WasClosed(STDOUT_FILENO)) {
            throw ToolError("cannot write: standard output is closed", name_);
        }
        fd_ = STDOUT_FILENO;
    } else {
        // One of this process's own descriptors is used as it is, keeping
        // its offset and append mode (`>> log` stays an append); anything
        // else is opened, a FIFO waiting here for its reader.
        const int own = OwnDescriptor(path);
        if (standard_streams::WasClosed(own)) {
            throw ToolError("cannot write: the descriptor is closed", name_);
        }
        fd_ = own >= 0 ? fcntl(own, F_DUPFD_CLOEXEC, 3) : open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            throw ToolError(std::string("cannot write: ") + std::strerror(errno), name_);
        }
        ownsFd_ = true;
    }
    seekable_ = SeekableFromStart(fd_);
}

void OutputTarget::CreateTemporaryBeside(const std::string& realPath)
{
    realPath_ = realPath;
    const std::string dir = DirectoryOf(realPath);
    temp_files::CreatedFile created = temp_files::CreateRegistered(TemporaryPatternFor(dir, BaseName(realPath)));
    if (created.fd < 0) {
        throw ToolError("cannot create a file in " + dir + ": " + std::strerror(errno), name_);
    }
    fd_ = created.fd;
    ownsFd_ = true;
    tempPath_ = std::move(created.path);
    tempTicket_ = created.ticket;
    seekable_ = true;
    if (kind_ == Kind::kReplace) {
        if (existed_ && fchown(fd_, owner_, group_) != 0) {
            // Not root: keep at least the group where the user belongs to it.
            [[maybe_unused]] const int ignored = fchown(fd_, static_cast<uid_t>(-1), group_);
        }
        fchmod(fd_, mode_);
    }
}

void OutputTarget::Commit()
{
    if (kind_ == Kind::kDirect) {
        if (ownsFd_) {
            const int closed = close(fd_);
            ownsFd_ = false;
            fd_ = -1;
            if (closed != 0) {
                throw ToolError(std::string("cannot write: ") + std::strerror(errno), name_);
            }
        }
        return;
    }
    if (kind_ == Kind::kRewriteLinked) {
        RewriteLinkedFile();
        return;
    }
    if (close(fd_) != 0) {
        ownsFd_ = false;
        fd_ = -1;
        throw ToolError(std::string("cannot write: ") + std::strerror(errno), name_);
    }
    ownsFd_ = false;
    fd_ = -1;
    if (std::rename(tempPath_.c_str(), realPath_.c_str()) != 0) {
        throw ToolError(std::string("cannot put the output in place: ") + std::strerror(errno), name_);
    }
    temp_files::Forget(tempTicket_);
    tempTicket_ = -1;
    tempPath_.clear();
}

// Copies the finished temporary file over the linked file's contents. Should
// that fail halfway, the complete output is kept in the temporary file and
// the message says where.
void OutputTarget::RewriteLinkedFile()
{
    auto keepTemp = [this](const std::string& why) {
        temp_files::Forget(tempTicket_);
        tempTicket_ = -1;
        const std::string kept = tempPath_;
        tempPath_.clear();
        throw ToolError(why + "; the complete output is in " + kept, name_);
    };
    const int dest = open(realPath_.c_str(), O_WRONLY | O_CLOEXEC);
    if (dest < 0) {
        throw ToolError(std::string("cannot write: ") + std::strerror(errno), name_);
    }
    if (lseek(fd_, 0, SEEK_SET) != 0) {
        close(dest);
        throw ToolError(std::string("cannot read back the output: ") + std::strerror(errno), name_);
    }
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    off_t total = 0;
    for (;;) {
        const ssize_t got = read(fd_, buffer.get(), 1 << 16);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            close(dest);
            keepTemp(std::string("cannot read back the output: ") + std::strerror(error));
        }
        if (got == 0) {
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(dest, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                const int error = put < 0 ? errno : ENOSPC;
                close(dest);
                keepTemp(std::string("cannot write: ") + std::strerror(error));
            }
            done += put;
        }
        total += got;
    }
    if (ftruncate(dest, total) != 0 || close(dest) != 0) {
        keepTemp(std::string("cannot write: ") + std::strerror(errno));
    }
    Discard();
}

void OutputTarget::Discard()
{
    if (ownsFd_ && fd_ >= 0) {
        close(fd_);
    }
    ownsFd_ = false;
    fd_ = -1;
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    temp_files::Forget(tempTicket_);
    tempTicket_ = -1;
}
