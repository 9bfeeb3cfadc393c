// Runs the built lentavo binary as a user would, and reads and writes the
// audio files the tests hand it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tool {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Result {
    int status = -1;  // the exit status, -1 when a signal ended the process
    int signal = 0;   // the signal that ended it
    std::string out;  // standard output
    std::string err;  // standard error
};

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The child's exit status, or -1 when it did not exit normally.
inline int WaitForExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tool's argument vector for execv: the tool's path, then args.
struct ToolArgv {
    explicit ToolArgv(const std::vector<std::string>& args) : strings{LENTAVO_TOOL_PATH}
    {
        strings.insert(strings.end(), args.begin(), args.end());
        for (std::string& a : strings) {
            pointers.push_back(a.data());
        }
        pointers.push_back(nullptr);
    }
    char* const* data() { return pointers.data(); }
    char* operator[](std::size_t i) { return pointers[i]; }

    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// How the child is set up besides its arguments.
struct ChildSetup {
    fs::path stdinFile;                    // its standard input (else /dev/null)
    std::vector<std::string> env;          // "NAME=value" entries added to its environment
    rlim_t fileSizeLimit = RLIM_INFINITY;  // as `ulimit -f`, in bytes
    bool ignoreFileSizeSignal = false;     // SIGXFSZ ignored, so that writes past the limit fail with EFBIG
};

// Runs lentavo with args, set up as asked.
inline Result RunToolWith(const std::vector<std::string>& args, const ChildSetup& setup)
{
    static int counter = 0;
    const fs::path dir = fs::temp_directory_path();
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(counter++);
    const fs::path outPath = dir / ("lentavo-test-out-" + tag);
    const fs::path errPath = dir / ("lentavo-test-err-" + tag);

    ToolArgv argv(args);

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = setup.stdinFile.empty() ? open("/dev/null", O_RDONLY) : open(setup.stdinFile.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& e : setup.env) {
            putenv(const_cast<char*>(e.c_str()));
        }
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (setup.fileSizeLimit != RLIM_INFINITY) {
            const rlimit size{setup.fileSizeLimit, setup.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &size);
        }
        signal(SIGXFSZ, setup.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = ReadText(outPath);
    r.err = ReadText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
}

// Runs lentavo with args; stdinFile (if not empty) becomes its standard
// input; env entries ("NAME=value") are added to its environment.
inline Result RunTool(const std::vector<std::string>& args, const fs::path& stdinFile = {},
                      const std::vector<std::string>& env = {})
{
    ChildSetup setup;
    setup.stdinFile = stdinFile;
    setup.env = env;
    return RunToolWith(args, setup);
}

// Runs lentavo with a terminal (a pseudo-terminal made here) as its standard
// output and error, as a user at a shell runs it; returns what it showed.
// kNoTerminal is the status when no pseudo-terminal could be made.
constexpr int kNoTerminal = -2;
inline Result RunOnTerminal(const std::vector<std::string>& args)
{
    Result r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        r.status = kNoTerminal;
        return r;
    }
    const std::string slave = ptsname(master);
    ToolArgv argv(args);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int terminal = open(slave.c_str(), O_RDWR);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        close(master);
        execv(argv[0], argv.data());
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO once the child has closed the terminal
        }
        r.err.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(master);
    return r;
}

// Runs lentavo between two pipes, as in `cat in | lentavo ... - - | player`,
// with $TMPDIR set to tmpdir if given.
inline Result RunBetweenPipes(const std::vector<std::string>& args, const fs::path& stdinFile,
                              const fs::path& tmpdir = {})
{
    const fs::path sink = fs::temp_directory_path() / ("lentavo-test-pipe-" + std::to_string(getpid()));
    const fs::path errSink = fs::temp_directory_path() / ("lentavo-test-pipe-err-" + std::to_string(getpid()));
    std::string command = "set -o pipefail; cat '" + stdinFile.string() + "' | " +
                          (tmpdir.empty() ? std::string() : "TMPDIR='" + tmpdir.string() + "' ") + "'" +
                          LENTAVO_TOOL_PATH + "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    command += " 2> '" + errSink.string() + "' | cat > '" + sink.string() + "'";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Result r;
    r.status = WaitForExit(pid);
    r.out = ReadText(sink);
    r.err = ReadText(errSink);
    fs::remove(sink);
    fs::remove(errSink);
    return r;
}

// A lentavo process the test talks to while it runs.
struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input, when piped
    int out = -1;  // its standard output, when piped
    fs::path errPath;
};

struct Ending {
    bool exited = false;
    int code = -1;      // exit status, when exited
    int signal = 0;     // the signal that ended it, when not
    bool hung = false;  // still running at the deadline (then killed)
};

// Starts lentavo; standard input and output are pipes when asked for, else
// /dev/null and a discarded file. Standard error goes to a file.
inline Child Spawn(const std::vector<std::string>& args, bool pipeIn, bool pipeOut,
                   const std::vector<std::string>& env = {})
{
    static int counter = 0;
    Child c;
    c.errPath = fs::temp_directory_path() /
                ("lentavo-test-spawn-err-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (pipeIn && pipe(inPipe) != 0) {
        return c;
    }
    if (pipeOut && pipe(outPipe) != 0) {
        return c;
    }
    ToolArgv argv(args);
    c.pid = fork();
    if (c.pid == 0) {
        const int in = pipeIn ? inPipe[0] : open("/dev/null", O_RDONLY);
        const int out = pipeOut ? outPipe[1] : open("/dev/null", O_WRONLY);
        const int err = open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) {
            if (fd > 2) {
                close(fd);
            }
        }
        signal(SIGPIPE, SIG_DFL);
        const rlimit noCore{0, 0};  // signals such as SIGQUIT would dump core
        setrlimit(RLIMIT_CORE, &noCore);
        for (const std::string& e : env) {
            putenv(const_cast<char*>(e.c_str()));
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pipeIn) {
        close(inPipe[0]);
        c.in = inPipe[1];
    }
    if (pipeOut) {
        close(outPipe[1]);
        c.out = outPipe[0];
    }
    return c;
}

// Waits for the child, killing it if it is still running after the
// deadline (a guard against a hang, not a timing assertion).
inline Ending WaitFor(pid_t pid, int deadlineSeconds = 60)
{
    Ending e;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            e.hung = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    e.exited = WIFEXITED(status);
    e.code = e.exited ? WEXITSTATUS(status) : -1;
    e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return e;
}

inline bool WriteAll(int fd, const std::string& data)
{
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t put = write(fd, data.data() + done, data.size() - done);
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Reads until at least `count` bytes have come, the stream ends, or the
// deadline passes; returns what came.
inline std::string ReadAtLeast(int fd, std::size_t count, int deadlineSeconds = 60)
{
    std::string got;
    char buffer[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Calls `done` every few milliseconds until it returns true or the deadline
// passes; returns its last answer.
template <typename Condition>
bool WaitUntil(Condition done, int deadlineSeconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Files in dir whose names contain part (temporary files, say).
inline std::vector<std::string> FilesContaining(const fs::path& dir, const std::string& part)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().find(part) != std::string::npos) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

struct Audio {
    int rate = 0;
    int channels = 0;
    int format = 0;
    Bytes pcm;  // 16-bit little-endian samples, interleaved
};

inline Audio ReadAudio(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    Audio a;
    if (f == nullptr) {
        return a;
    }
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    std::vector<short> s(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_read_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    for (sf_count_t i = 0; i < got; ++i) {
        const auto v = static_cast<std::uint16_t>(s[static_cast<std::size_t>(i)]);
        a.pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
        a.pcm.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return a;
}

inline Audio ReadAudioBytes(const std::string& bytes)
{
    const fs::path tmp = fs::temp_directory_path() / ("lentavo-test-read-" + std::to_string(getpid()));
    WriteText(tmp, bytes);
    Audio a = ReadAudio(tmp);
    fs::remove(tmp);
    return a;
}

// Writes interleaved 16-bit samples given as little-endian bytes.
inline void WriteAudio(const fs::path& path, const Bytes& pcm, int rate, int channels,
                       int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> s(pcm.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<short>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    }
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        // Floating-point files hold full scale as 1.0: sample / 32768.
        std::vector<double> x(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            x[i] = s[i] / 32768.0;
        }
        sf_write_double(f, x.data(), static_cast<sf_count_t>(x.size()));
    } else {
        sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    }
    sf_close(f);
}

// Interleaved float samples (full scale 1.0) into a file of format.
inline void WriteFloatAudio(const fs::path& path, const std::vector<float>& x, int rate, int channels, int format)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f != nullptr) {
        sf_write_float(f, x.data(), static_cast<sf_count_t>(x.size()));
        sf_close(f);
    }
}

// A file's samples as float, as libsndfile reads them (x / 2^31 for integer
// PCM); a headerless file is read as rate, channels and format say, any
// other from its header (give 0s). *format gets the file's format.
inline std::vector<float> ReadFloatAudio(const fs::path& path, int* format = nullptr, int rate = 0, int channels = 0,
                                         int rawFormat = 0)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = rawFormat;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return {};
    }
    if (format != nullptr) {
        *format = info.format;
    }
    std::vector<float> x(static_cast<std::size_t>(info.frames * info.channels));
    x.resize(static_cast<std::size_t>(sf_read_float(f, x.data(), static_cast<sf_count_t>(x.size()))));
    sf_close(f);
    return x;
}

// A fresh directory for one test, removed with it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "lentavo-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace tool
