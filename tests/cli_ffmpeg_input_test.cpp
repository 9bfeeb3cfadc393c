// Inputs libsndfile cannot read, decoded through FFmpeg's libraries: AAC in
// M4A, WMA, Opus in WebM, with the same cut-short and error rules as the
// rest. The inputs are made with the ffmpeg program; without it these skip.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tag_copy.h"
#include "tool_runner.h"

namespace {

using tool::fs::path;

bool HaveFfmpeg()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// Three seconds of a 44.1 kHz stereo tone encoded by ffmpeg with codec.
void Encode(const path& out, const std::string& codecArgs, const std::string& extra = "")
{
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=330:duration=3 "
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

}  // namespace
