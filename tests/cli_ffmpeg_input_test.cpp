// Inputs libsndfile cannot read, decoded through FFmpeg's libraries: AAC in
// M4A, WMA, Opus in WebM, with the same cut-short and error rules as the
// rest. The inputs are made with the ffmpeg program; without it those skip.
// M4A output: AAC from libavcodec.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tag_copy.h"
#include "tool_runner.h"

namespace {

using tool::fs::path;

// Two seconds of a 44.1 kHz stereo square wave.
tool::Bytes Tone()
{
    tool::Bytes pcm;
    for (int i = 0; i < 44100 * 2 * 2; ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>((i / 80) % 2 ? 6000 : -6000));
        pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return pcm;
}

bool HaveFfmpeg()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// Three seconds of a 44.1 kHz stereo tone encoded by ffmpeg with codec.
void Encode(const path& out, const std::string& codecArgs, const std::string& extra = "")
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=330:duration=3 "
        "-ac 2 -ar 44100 " +
        codecArgs + " " + extra + " '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Case {
    const char* name;
    const char* codecArgs;
    int rate;  // the decoded stream's
};

class FfmpegInputs : public testing::TestWithParam<Case> {};

TEST_P(FfmpegInputs, AreStretchedAtTheirOwnRateAndChannels)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    tool::TempDir dir;
    const path in = dir / GetParam().name;
    Encode(in, GetParam().codecArgs);
    const tool::Result r = tool::RunTool({"-s", "1.5", in.string(), (dir / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const tool::Audio out = tool::ReadAudio(dir / "out.wav");
    EXPECT_EQ(out.rate, GetParam().rate);
    EXPECT_EQ(out.channels, 2);
    const double seconds = static_cast<double>(out.pcm.size()) / (4.0 * out.rate);
    EXPECT_NEAR(seconds, 2.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegInputs,
                         testing::Values(Case{"talk.m4a", "-c:a aac -b:a 96k", 44100},
                                         Case{"talk.wma", "-c:a wmav2 -b:a 64k", 44100},
                                         Case{"talk.webm", "-c:a libopus -b:a 48k -ar 48000", 48000},
                                         Case{"talk.mka", "-c:a ac3 -b:a 128k", 44100}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name).substr(5);
                         });

// An M4A cut short keeps its index (at the front, as podcasts have it): what
// is there is processed, with a warning; one with no audio left fails.
TEST(FfmpegInput, ACutM4aIsProcessedAsFarAsItGoes)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    tool::TempDir dir;
    Encode(dir / "whole.m4a", "-c:a aac -b:a 96k", "-movflags +faststart");
    const std::string whole = tool::ReadText(dir / "whole.m4a");
    tool::WriteText(dir / "cut.m4a", whole.substr(0, whole.size() * 7 / 10));
    const tool::Result r = tool::RunTool({"-s", "1.5", (dir / "cut.m4a").string(), (dir / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + (dir / "cut.m4a").string() + ": cut short: the file ends after"),
              std::string::npos)
        << r.err;
    const tool::Audio out = tool::ReadAudio(dir / "out.wav");
    const double seconds = static_cast<double>(out.pcm.size()) / (4.0 * out.rate);
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 1.8);

    // The index alone: no audio at all.
    tool::WriteText(dir / "head.m4a", whole.substr(0, 1500));
    const tool::Result none = tool::RunTool({"-s", "1.5", (dir / "head.m4a").string(), (dir / "none.wav").string()});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << none.err;
    EXPECT_FALSE(tool::fs::exists(dir / "none.wav"));
}

// An M4A podcast's tags reach an MP3, and its bit rate is kept.
TEST(FfmpegInput, AnM4aPodcastKeepsItsTagsAndBitRateInMp3)
{
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    tool::TempDir dir;
    Encode(dir / "pod.m4a", "-c:a aac -b:a 128k", "-metadata title=Episode -metadata artist=Ann -metadata track=3");
    const tool::Result r = tool::RunTool({"-s", "1.5", (dir / "pod.m4a").string(), (dir / "pod.mp3").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const CarriedTags tags = ReadCarriedTags((dir / "pod.mp3").string());
    EXPECT_EQ(tags.fields.at("TITLE"), std::vector<std::string>{"Episode"});
    EXPECT_EQ(tags.fields.at("ARTIST"), std::vector<std::string>{"Ann"});
    EXPECT_EQ(tags.fields.at("TRACKNUMBER"), std::vector<std::string>{"3"});
    const double kbps = static_cast<double>(tool::fs::file_size(dir / "pod.mp3")) * 8 / 2.0 / 1000;
    EXPECT_GT(kbps, 100);
    EXPECT_LT(kbps, 170);
}

// Seconds of audio in an M4A, read back through the tool at speed 1.
double M4aSeconds(const path& m4a, const path& wav)
{
    const tool::Result r = tool::RunTool({"-q", m4a.string(), wav.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const tool::Audio a = tool::ReadAudio(wav);
    return a.rate == 0 ? 0.0 : static_cast<double>(a.pcm.size()) / (2.0 * a.channels * a.rate);
}

// .m4a asks for AAC in MP4, to a file or through a FIFO (finished in a spool
// and copied out); the bit rate follows --bitrate, else the input's own.
TEST(M4aOutput, IsAacInMp4AtTheBitRateAsked)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", Tone(), 44100, 2);
    for (const char* kbps : {"64", "160"}) {
        const path out = dir / (std::string("out") + kbps + ".m4a");
        const tool::Result r = tool::RunTool({"-s", "1.5", "--bitrate", kbps, (dir / "in.wav").string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(M4aSeconds(out, dir / "back.wav"), 4.0 / 3.0, 0.05);
        const double got = static_cast<double>(tool::fs::file_size(out)) * 8 / (4.0 / 3.0) / 1000;
        EXPECT_NEAR(got, std::atof(kbps), std::atof(kbps) * 0.2) << kbps;
    }
    ASSERT_EQ(mkfifo((dir / "fifo.m4a").c_str(), 0600), 0);
    tool::Child reader = tool::Spawn({"-q", (dir / "fifo.m4a").string(), (dir / "fifo.wav").string()}, false, false);
    const tool::Result r = tool::RunTool({"-q", "-s", "1.5", (dir / "in.wav").string(), (dir / "fifo.m4a").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const tool::Ending ended = tool::WaitFor(reader.pid);
    EXPECT_TRUE(ended.exited && ended.code == 0);
    const tool::Audio back = tool::ReadAudio(dir / "fifo.wav");
    EXPECT_NEAR(static_cast<double>(back.pcm.size()) / (4.0 * 44100), 4.0 / 3.0, 0.05);
}

TEST(M4aOutput, ARateAacDoesNotTakeIsRefusedWithNoFileLeft)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", Tone(), 44100, 2);
    const tool::Result r = tool::RunTool({"--rate", "9000", (dir / "in.wav").string(), (dir / "out.m4a").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("out.m4a: cannot write M4A (AAC) at 9000 Hz"), std::string::npos) << r.err;
    EXPECT_FALSE(tool::fs::exists(dir / "out.m4a"));
    EXPECT_TRUE(tool::FilesContaining(dir.path(), "lentavo-").empty());
}

// Every write of the AAC encoder and its container is checked: at a file
// size limit (its signal ignored) the file fails and the old one is kept.
TEST(M4aOutput, AFailedWriteKeepsTheOldFile)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", Tone(), 44100, 2);
    tool::WriteText(dir / "old.m4a", "PRECIOUS");
    tool::ChildSetup limited;
    limited.fileSizeLimit = 8 * 1024;
    limited.ignoreFileSizeSignal = true;
    const tool::Result r =
        tool::RunToolWith({"--stretch", "4", (dir / "in.wav").string(), (dir / "old.m4a").string()}, limited);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("old.m4a: cannot write: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(tool::ReadText(dir / "old.m4a"), "PRECIOUS");
    EXPECT_TRUE(tool::FilesContaining(dir.path(), "lentavo-").empty());
}

}  // namespace
