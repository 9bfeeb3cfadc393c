#include "audio_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "tool_error.h"

namespace {

std::string Extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return path.substr(dot + 1);
}

// The major format whose usual extension matches, with 16-bit PCM where it
// takes it and otherwise its first subtype libsndfile accepts; WAV when none.
int FormatFor(const std::string& path)
{
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::string ext = Extension(path);
    if (ext.empty()) {
        return wav;
    }
    int majors = 0;
    int subtypes = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
    for (int m = 0; m < majors; ++m) {
        SF_FORMAT_INFO major{};
        major.format = m;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
        const bool matches = major.extension != nullptr && strcasecmp(major.extension, ext.c_str()) == 0;
        const bool aif = (major.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF && strcasecmp(ext.c_str(), "aif") == 0;
        if (!matches && !aif) {
            continue;
        }
        SF_INFO probe{};
        probe.samplerate = 8000;
        probe.channels = 1;
        probe.format = major.format | SF_FORMAT_PCM_16;
        if (sf_format_check(&probe)) {
            return probe.format;
        }
        for (int s = 0; s < subtypes; ++s) {
            SF_FORMAT_INFO subtype{};
            subtype.format = s;
            sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &subtype, sizeof subtype);
            probe.format = major.format | subtype.format;
            if (sf_format_check(&probe)) {
                return probe.format;
            }
        }
    }
    return wav;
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

void CopyToStdout(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        throw ToolError(std::string("cannot reopen temporary output: ") + std::strerror(errno));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            close(fd);
            throw ToolError(std::string("cannot read temporary output: ") + std::strerror(errno));
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(STDOUT_FILENO, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                close(fd);
                throw ToolError(std::string("cannot write standard output: ") + std::strerror(errno));
            }
            done += put;
        }
    }
    close(fd);
}

}  // namespace

void PrepareFileModes()
{
    FileModeForNewFiles();
}

AudioWriter::AudioWriter(const std::string& path, bool raw) : path_(path), toStdout_(path == "-")
{
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    const std::string where = toStdout_ ? std::string("standard output") : path;
    info.format = raw ? (SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE) : FormatFor(toStdout_ ? "" : path);

    if (toStdout_ && raw) {
        // Raw PCM streams straight to the pipe; no header to finish later.
        file_ = sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
        if (file_ == nullptr) {
            throw ToolError(std::string("cannot write standard output: ") + sf_strerror(nullptr));
        }
        return;
    }

    // Headers are finished when the file closes, which a pipe does not
    // allow, so standard output too is written to a temporary file first.
    std::string pattern;
    if (toStdout_) {
        const char* tmp = std::getenv("TMPDIR");
        pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lentavo-XXXXXX";
    } else {
        pattern = DirectoryOf(path) + "/." + BaseName(path) + ".lentavo-XXXXXX";
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw ToolError("cannot create " + where + ": " + std::strerror(errno));
    }
    tempPath_ = name.data();
    if (!toStdout_) {
        fchmod(fd, FileModeForNewFiles());
    }
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        Discard();
        throw ToolError("cannot write " + where + ": " + why);
    }
}

AudioWriter::~AudioWriter()
{
    Discard();
}

void AudioWriter::Write(const std::uint8_t* bytes, std::size_t count)
{
    const std::size_t n = count / 2;
    samples_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        samples_[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    if (sf_write_short(file_, samples_.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
        throw ToolError("cannot write " + Where() + ": " + sf_strerror(file_));
    }
}

void AudioWriter::Commit()
{
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        throw ToolError("cannot finish " + Where() + ": " + sf_error_number(closed));
    }
    if (tempPath_.empty()) {
        return;
    }
    if (toStdout_) {
        CopyToStdout(tempPath_);
        Discard();
        return;
    }
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        throw ToolError("cannot put " + Where() + " in place: " + std::strerror(errno));
    }
    tempPath_.clear();
}

std::string AudioWriter::Where() const
{
    return toStdout_ ? std::string("standard output") : path_;
}

void AudioWriter::Discard()
{
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}
