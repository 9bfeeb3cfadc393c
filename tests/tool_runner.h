// Runs the built lentavo binary as a user would, and reads and writes the
// audio files the tests hand it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tool {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Result {
    int status = -1;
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

// Runs lentavo with args; stdinFile (if not empty) becomes its standard input.
inline Result RunTool(const std::vector<std::string>& args, const fs::path& stdinFile = {})
{
    static int counter = 0;
    const fs::path dir = fs::temp_directory_path();
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(counter++);
    const fs::path outPath = dir / ("lentavo-test-out-" + tag);
    const fs::path errPath = dir / ("lentavo-test-err-" + tag);

    std::vector<std::string> argvStrings = {LENTAVO_TOOL_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = stdinFile.empty() ? open("/dev/null", O_RDONLY) : open(stdinFile.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Result r;
    r.status = WaitForExit(pid);
    r.out = ReadText(outPath);
    r.err = ReadText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
}

// Runs lentavo between two pipes, as in `cat in | lentavo ... - - | player`.
inline Result RunBetweenPipes(const std::vector<std::string>& args, const fs::path& stdinFile)
{
    const fs::path sink = fs::temp_directory_path() / ("lentavo-test-pipe-" + std::to_string(getpid()));
    std::string command = "set -o pipefail; cat '" + stdinFile.string() + "' | '" + LENTAVO_TOOL_PATH + "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    command += " | cat > '" + sink.string() + "'";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Result r;
    r.status = WaitForExit(pid);
    r.out = ReadText(sink);
    fs::remove(sink);
    return r;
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
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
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
