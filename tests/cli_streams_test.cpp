// Pipes and signals: WAV streams through a pipe as it comes, and a fatal
// signal leaves no temporary file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "test_signals.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_signals::Bytes;

std::uint32_t U32At(const std::string& s, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8) |
                                      (static_cast<unsigned char>(s[at + 2]) << 16) |
                                      (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24));
}

struct EngineCase {
    const char* name;
    const char* flag;  // "-q" alone for the default engine
    int rate;
    int channels;
};

void PrintTo(const EngineCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamingEngine : public ::testing::TestWithParam<EngineCase> {};

// Standard output was a temporary file copied out at the end: a player
// heard nothing until all the input was read, and $TMPDIR held the whole
// output meanwhile.
TEST_P(StreamingEngine, WavOnAPipeStartsBeforeTheInputEnds)
{
    const EngineCase& c = GetParam();
    tool::TempDir dir;
    const Bytes mono = testing_signals::SpeechLike(static_cast<std::size_t>(10 * c.rate), 6);  // 10 s
    Bytes frames;
    for (std::size_t j = 0; j < mono.size() / 2; ++j) {
        for (int ch = 0; ch < c.channels; ++ch) {
            frames.insert(frames.end(), {mono[2 * j], mono[2 * j + 1]});
        }
    }
    tool::WriteAudio(dir / "in.wav", frames, c.rate, c.channels);
    const tool::Result file =
        tool::RunTool({"-q", c.flag, "-s", "1.25", (dir / "in.wav").string(), (dir / "ref.wav").string()});
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string input = tool::ReadText(dir / "in.wav");
    // Half the input gives 4 s of output; 1 s of it must come before the rest.
    const tool::Audio reference = tool::ReadAudio(dir / "ref.wav");
    const std::size_t second = 2u * static_cast<std::size_t>(reference.rate * reference.channels);
    const bool classic = std::string(c.flag) == "--classic";
    EXPECT_EQ(reference.rate, classic ? 8000 : c.rate);
    EXPECT_EQ(reference.channels, classic ? 1 : c.channels);

    tool::Child child =
        tool::Spawn({"-q", c.flag, "-s", "1.25", "-", "-"}, true, true, {"TMPDIR=" + dir.path().string()});
    std::mutex m;
    std::condition_variable cv;
    bool sendRest = false;
    std::thread sender([&] {
        tool::WriteAll(child.in, input.substr(0, input.size() / 2));
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return sendRest; });
        tool::WriteAll(child.in, input.substr(input.size() / 2));
        close(child.in);
    });
    // Half the input is in and the pipe is still open: output must flow.
    std::string out = tool::ReadAtLeast(child.out, 44 + second, 30);
    EXPECT_GE(out.size(), 44u + second);
    EXPECT_TRUE(tool::FilesContaining(dir.path(), "lentavo-").empty());
    {
        const std::lock_guard<std::mutex> lock(m);
        sendRest = true;
    }
    cv.notify_one();
    out += tool::ReadAtLeast(child.out, std::string::npos, 60);
    sender.join();
    close(child.out);
    const tool::Ending end = tool::WaitFor(child.pid);
    fs::remove(child.errPath);
    EXPECT_EQ(end.code, 0);

    ASSERT_GE(out.size(), 44u);
    EXPECT_EQ(out.substr(0, 4), "RIFF");
    EXPECT_EQ(U32At(out, 4), 0xFFFFFFFFu);  // sizes unknown, as on any stream
    EXPECT_EQ(out.substr(36, 4), "data");
    EXPECT_EQ(U32At(out, 40), 0xFFFFFFFFu);
    EXPECT_EQ(Bytes(out.begin() + 44, out.end()), reference.pcm);
    const tool::Audio streamed = tool::ReadAudioBytes(out);
    EXPECT_EQ(streamed.rate, reference.rate);
    EXPECT_EQ(streamed.channels, reference.channels);
}

// The classic engine gives 8 kHz mono whatever comes in; the default one
// keeps the input's rate and channels.
INSTANTIATE_TEST_SUITE_P(Engines, StreamingEngine,
                         ::testing::Values(EngineCase{"native_8k_mono", "-q", 8000, 1},
                                           EngineCase{"native_44k_stereo", "-q", 44100, 2},
                                           EngineCase{"classic_8k_mono", "--classic", 8000, 1},
                                           EngineCase{"classic_16k_stereo", "--classic", 16000, 2}),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

TEST(Streaming, AStreamedWavReadsBackWithoutAWarning)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(16000, 8), 8000, 1);
    const tool::Result first = tool::RunBetweenPipes({"-q", "-", "-"}, dir / "in.wav");
    ASSERT_EQ(first.status, 0) << first.err;
    tool::WriteText(dir / "streamed.wav", first.out);
    const tool::Result again = tool::RunBetweenPipes({"-q", "-", "-"}, dir / "streamed.wav");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(tool::ReadAudioBytes(again.out).pcm.size(), 32000u);
}

// A pipe's WAV header still bounds its length, so the file written from it
// is plain WAV; only an input of unknown length opens the way to RF64.
TEST(Streaming, AWavFromAPipeWithItsLengthGivesPlainWav)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(16000, 8), 8000, 1);
    const tool::Result r = tool::RunBetweenPipes({"-q", "-", (dir / "out.wav").string()}, dir / "in.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const tool::Audio out = tool::ReadAudio(dir / "out.wav");
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(fs::file_size(dir / "out.wav"), 44u + out.pcm.size());
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class FatalSignal : public ::testing::TestWithParam<SignalCase> {};

// The whole output stayed behind as a hidden .name.lentavo-* file (1.3 GB
// after one interrupted batch).
TEST_P(FatalSignal, RemovesTemporaryFilesAndEndsByTheSignal)
{
    tool::TempDir dir;
    fs::create_directory(dir / "out");
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(80000, 6), 8000, 1);
    const std::string input = tool::ReadText(dir / "in.wav");
    // Two inputs that are FIFOs nobody writes yet: both workers wait in them,
    // each with its temporary file made.
    ASSERT_EQ(mkfifo((dir / "a.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "b.wav").c_str(), 0600), 0);
    tool::Child batch =
        tool::Spawn({"-q", "-j", "2", "-o", (dir / "out").string(), (dir / "a.wav").string(), (dir / "b.wav").string()},
                    false, false);
    tool::Child single = tool::Spawn({"-q", "-", (dir / "single.wav").string()}, true, false);
    tool::WriteAll(single.in, input.substr(0, input.size() / 2));

    EXPECT_TRUE(tool::WaitUntil([&] { return tool::FilesContaining(dir / "out", ".lentavo-").size() == 2; }, 30));
    EXPECT_TRUE(tool::WaitUntil([&] { return tool::FilesContaining(dir.path(), ".lentavo-").size() == 1; }, 30));
    for (const tool::Child* c : {&batch, &single}) {
        kill(c->pid, GetParam().signal);
        const tool::Ending end = tool::WaitFor(c->pid, 30);
        fs::remove(c->errPath);
        EXPECT_FALSE(end.exited);
        EXPECT_EQ(end.signal, GetParam().signal);  // the shell shows 128 + signal
    }
    close(single.in);
    EXPECT_TRUE(tool::FilesContaining(dir / "out", ".lentavo-").empty());
    EXPECT_TRUE(tool::FilesContaining(dir.path(), ".lentavo-").empty());
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "single.wav"));
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal,
                         ::testing::Values(SignalCase{"sigint", SIGINT}, SignalCase{"sigterm", SIGTERM},
                                           SignalCase{"sighup", SIGHUP}, SignalCase{"sigpipe", SIGPIPE},
                                           SignalCase{"sigquit", SIGQUIT}, SignalCase{"sigusr1", SIGUSR1},
                                           SignalCase{"sigusr2", SIGUSR2}, SignalCase{"sigalrm", SIGALRM},
                                           SignalCase{"sigvtalrm", SIGVTALRM}, SignalCase{"sigprof", SIGPROF},
                                           SignalCase{"sigxcpu", SIGXCPU}, SignalCase{"sigxfsz", SIGXFSZ},
                                           SignalCase{"sigio", SIGIO}, SignalCase{"sigpwr", SIGPWR},
                                           SignalCase{"sigsys", SIGSYS}, SignalCase{"sigtrap", SIGTRAP},
                                           SignalCase{"sigabrt", SIGABRT}, SignalCase{"sigrtmin", SIGRTMIN},
                                           SignalCase{"sigrtmax", SIGRTMAX}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// `ulimit -f`: the kernel sends SIGXFSZ to the writing thread when the
// temporary file reaches the limit; the file stayed behind (102,400 bytes),
// with exit status 153.
TEST(FatalSignal, AFileSizeLimitEndsTheToolBySigxfszLeavingOnlyTheOldFile)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(400000, 6), 8000, 1);  // 50 s
    for (const char* extension : {"wav", "flac", "mp3"}) {
        const fs::path old = dir / (std::string("keep.") + extension);
        tool::WriteText(old, "PRECIOUS");
        tool::ChildSetup limited;
        limited.fileSizeLimit = 100 * 1024;
        const tool::Result r = tool::RunToolWith({"-q", (dir / "in.wav").string(), old.string()}, limited);
        EXPECT_EQ(r.signal, SIGXFSZ) << extension << ": " << r.err;
        EXPECT_EQ(tool::ReadText(old), "PRECIOUS") << extension;
        EXPECT_TRUE(tool::FilesContaining(dir.path(), ".lentavo-").empty()) << extension;
    }
}

// `lentavo in.wav - | head -c 10`: the reader goes away; the tool ends by
// SIGPIPE (status 141 in the shell) and leaves nothing in $TMPDIR.
TEST(FatalSignal, AReaderThatLeavesEndsTheToolBySigpipe)
{
    tool::TempDir dir;
    fs::create_directory(dir / "tmp");
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(800000, 6), 8000, 1);  // 100 s
    tool::Child child =
        tool::Spawn({"-q", (dir / "in.wav").string(), "-"}, false, true, {"TMPDIR=" + (dir / "tmp").string()});
    EXPECT_EQ(tool::ReadAtLeast(child.out, 10, 30).substr(0, 4), "RIFF");
    close(child.out);
    const tool::Ending end = tool::WaitFor(child.pid, 30);
    fs::remove(child.errPath);
    EXPECT_EQ(end.signal, SIGPIPE);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
