/*
 * Turns a path or standard input into a descriptor fit for the reader. Regular files and raw input
 * are used directly. Any other stream has its first 12 bytes read: if they mark a WAV, a detached
 * thread copies those bytes and the rest into a pipe, whose read end becomes fd_; if not, the
 * whole stream is spooled to a temporary file that takes the place of fd_. A read error in the
 * thread cannot be thrown to the caller, so it is left in Pump for CheckStreamCompleted, to be
 * called after the stream's end.
 */
#include "input_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "standard_streams.h"
#include "temp_files.h"
#include "tool_error.h"

namespace {

constexpr std::size_t kCopyBytes = 1 << 16;
constexpr std::size_t kSignatureBytes = 12;

// Reads up to count bytes, fewer only at the end of the stream.
ssize_t ReadFully(int fd, char* buffer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = read(fd, buffer + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const char* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t put = write(fd, data, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

// Bytes 4 to 7 hold a size and are not compared. A stream shorter than 12 bytes is no WAV here and
// goes to the spool file.
bool IsWavSignature(const char* head, std::size_t length)
{
    return length >= kSignatureBytes && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

}  // namespace

// Feeds the bytes already read to find the format, then the rest of the
// stream, into a pipe that libsndfile reads as it would the stream itself.
struct InputSource::Pump {
    // Set by the copying thread before it closes the pipe, so a reader that has seen the pipe's
    // end finds the error already here.
    std::atomic<int> readErrno{0};
};

InputSource::InputSource(const std::string& path, bool raw)
{
    if (path == "-") {
        if (standard_streams::WasClosed(STDIN_FILENO)) {
            throw ToolError("cannot read: standard input is closed");
        }
        fd_ = STDIN_FILENO;
    } else {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw ToolError(std::string("cannot open: ") + std::strerror(errno));
        }
        ownsFd_ = true;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        const int error = errno;
        // A constructor that throws gets no destructor call, so each failure releases the
        // descriptor by hand; errno is saved first because close may change it.
        Release();
        throw ToolError(std::string("cannot open: ") + std::strerror(error));
    }
    if (S_ISDIR(st.st_mode)) {
        Release();
        throw ToolError("is a directory, not an audio file");
    }
    isFile_ = S_ISREG(st.st_mode);
    if (isFile_ || raw) {
        return;  // headerless PCM is read front to back by the tool itself
    }

    char head[kSignatureBytes];
    const ssize_t headLength = ReadFully(fd_, head, sizeof head);
    if (headLength < 0) {
        const int error = errno;
        Release();
        throw ToolError(std::string("read failed: ") + std::strerror(error));
    }
    const auto length = static_cast<std::size_t>(headLength);

    if (!IsWavSignature(head, length)) {
        // libsndfile seeks in most formats: keep the whole stream in a file.
        const int spool = temp_files::CreateAnonymous("cannot keep the input to read it");
        // These bytes are gone from the stream and cannot be read again, so they go into the spool
        // ahead of the rest.
        bool ok = WriteFully(spool, head, length);
        std::unique_ptr<char[]> buffer(new char[kCopyBytes]);
        int readError = 0;
        for (ssize_t got = 0; ok;) {
            got = read(fd_, buffer.get(), kCopyBytes);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                readError = errno;
                break;
            }
            if (got == 0) {
                break;
            }
            ok = WriteFully(spool, buffer.get(), static_cast<std::size_t>(got));
        }
        const int writeError = errno;
        if (readError != 0 || !ok || lseek(spool, 0, SEEK_SET) != 0) {
            close(spool);
            Release();
            throw ToolError(readError != 0
                                ? std::string("read failed: ") + std::strerror(readError)
                                : std::string("cannot keep the input in $TMPDIR: ") + std::strerror(writeError));
        }
        // The spool replaces the source and is owned from here on, even where the source was
        // standard input, which is left open. With isFile_ set, callers may seek in it like any
        // file.
        if (ownsFd_) {
            close(fd_);
        }
        fd_ = spool;
        ownsFd_ = true;
        isFile_ = true;
        return;
    }

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        const int error = errno;
        Release();
        throw ToolError(std::string("cannot read the stream: ") + std::strerror(error));
    }
    streamHead_.assign(head, length);
    pump_ = std::make_shared<Pump>();
    // The source and the duty to close it pass to the thread, since fd_ is about to become the
    // pipe's read end. The Pump is shared, so it outlives this object if the thread is still
    // reading.
    const int source = fd_;
    const bool ownsSource = ownsFd_;
    std::string prefix(head, length);
    // Detached: the thread may sit in a read of a stream that never ends
    // after the job has given up; it holds only what it needs.
    std::thread([pump = pump_, source, ownsSource, sink = ends[1], prefix = std::move(prefix)] {
        temp_files::BlockSignalsInThisThread();
        bool ok = WriteFully(sink, prefix.data(), prefix.size());
        std::unique_ptr<char[]> buffer(new char[kCopyBytes]);
        while (ok) {
            const ssize_t got = read(source, buffer.get(), kCopyBytes);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                pump->readErrno = errno;
                break;
            }
            if (got == 0) {
                break;
            }
            ok = WriteFully(sink, buffer.get(), static_cast<std::size_t>(got));
        }
        // Closing the write end is what lets the reader see the end of the data; without it, its
        // last read would block for good.
        close(sink);
        if (ownsSource) {
            close(source);
        }
    }).detach();
    fd_ = ends[0];
    ownsFd_ = true;
}

InputSource::~InputSource()
{
    Release();
}

// Sets fd_ to -1, so a second call, such as the destructor's, closes nothing.
void InputSource::Release()
{
    if (ownsFd_ && fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
    ownsFd_ = false;
}

std::string InputSource::Head(std::size_t count) const
{
    // A stream cannot be read twice, so its answer comes from the saved bytes: Head(64) gives 12
    // for a piped WAV, and nothing for a raw stream, where none were read ahead.
    if (!isFile_) {
        return streamHead_.substr(0, count);
    }
    std::string head(count, '\0');
    // pread leaves the offset alone, so a look at the header does not disturb whoever is reading
    // Fd(). A short file gives a short string, and a failed read an empty one.
    const ssize_t got = pread(fd_, head.data(), count, 0);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return head;
}

void InputSource::CheckStreamCompleted() const
{
    // Without a pump, as for files, spooled input and raw streams, there is nothing to report
    // here.
    if (pump_ != nullptr && pump_->readErrno != 0) {
        throw ToolError(std::string("read failed: ") + std::strerror(pump_->readErrno));
    }
}
