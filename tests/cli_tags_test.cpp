// Tags and cover art carried from input to output across formats, or left
// out with --no-tags or where the output cannot hold them. The inputs are
// tagged with TagLib here; the outputs are read back with TagLib (and with
// ffprobe, a reader of its own, where it is installed).
#include <gtest/gtest.h>

#include <cstdlib>

#include "output_format.h"
#include "tag_copy.h"
#include "tool_runner.h"

namespace {

using tool::fs::path;

// A few seconds of a stereo tone, enough for every encoder.
tool::Bytes Tone()
{
    tool::Bytes pcm;
    for (int i = 0; i < 44100 * 2; ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * ((i / 40) % 2 ? 1 : -1)));
        for (int c = 0; c < 2; ++c) {
            pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return pcm;
}

CarriedTags EpisodeTags()
{
    CarriedTags tags;
    tags.fields = {{"TITLE", {"Épisode 12: ça va"}}, {"ARTIST", {"Ann Example"}},
                   {"ALBUM", {"The Podcast"}},       {"DATE", {"2024"}},
                   {"COMMENT", {"Show notes"}},      {"TRACKNUMBER", {"12"}}};
    // A PNG signature and some bytes: the image is carried, not looked at.
    tags.cover = CoverArt{std::string("\x89PNG\r\n\x1a\n\0\x01\x02\xff cover", 19), "image/png", "Front"};
    return tags;
}

// An input of path's format holding tags.
void WriteTaggedInput(const path& file, const CarriedTags& tags)
{
    const OutputFormat format = OutputFormatFor(file.string(), false);
    tool::WriteAudio(file, Tone(), 44100, 2, format.sndfileFormat);
    WriteCarriedTags(tags, file.string(), format, file.string());
}

struct RoundTrip {
    const char* input;
    const char* output;
};

class TagRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(TagRoundTrip, EveryFieldAndTheCoverArtReachTheOutput)
{
    tool::TempDir dir;
    const path in = dir / GetParam().input;
    const path out = dir / GetParam().output;
    const CarriedTags sent = EpisodeTags();
    WriteTaggedInput(in, sent);
    ASSERT_EQ(ReadCarriedTags(in.string()).fields, sent.fields) << "the fixture itself";

    const tool::Result r = tool::RunTool({"-s", "1.5", in.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("tags"), std::string::npos) << r.err;
    const CarriedTags got = ReadCarriedTags(out.string());
    for (const auto& [key, values] : sent.fields) {
        const auto found = got.fields.find(key);
        ASSERT_NE(found, got.fields.end()) << key;
        EXPECT_EQ(found->second, values) << key;
    }
    ASSERT_TRUE(got.cover.has_value());
    EXPECT_EQ(got.cover->data, sent.cover->data);
    EXPECT_EQ(got.cover->mimeType, sent.cover->mimeType);
    // The audio is still there (M4A, which libsndfile does not read, is
    // checked through the tool in its own tests).
    if (out.extension() != ".m4a") {
        EXPECT_FALSE(tool::ReadAudio(out).pcm.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(AcrossFormats, TagRoundTrip,
                         testing::Values(RoundTrip{"in.mp3", "out.flac"}, RoundTrip{"in.flac", "out.mp3"},
                                         RoundTrip{"in.wav", "out.mp3"}, RoundTrip{"in.mp3", "out.wav"},
                                         RoundTrip{"in.flac", "out.ogg"}, RoundTrip{"in.ogg", "out.aiff"},
                                         RoundTrip{"in.aiff", "out.flac"}, RoundTrip{"in.mp3", "out.mp3"},
                                         RoundTrip{"in.flac", "out.m4a"}));

TEST(Tags, NoTagsLeavesThemOut)
{
    tool::TempDir dir;
    WriteTaggedInput(dir / "in.mp3", EpisodeTags());
    const tool::Result r =
        tool::RunTool({"--no-tags", "-s", "1.5", (dir / "in.mp3").string(), (dir / "o.flac").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadCarriedTags((dir / "o.flac").string()).Empty());
}

// Where the tags cannot go, the output is still written, with a note.
TEST(Tags, AnOutputThatCannotHoldThemGetsANote)
{
    tool::TempDir dir;
    WriteTaggedInput(dir / "in.flac", EpisodeTags());
    const tool::Result au = tool::RunTool({"-s", "1.5", (dir / "in.flac").string(), (dir / "o.au").string()});
    ASSERT_EQ(au.status, 0) << au.err;
    EXPECT_NE(au.err.find("o.au: the input's tags were left out: the output holds no tags"), std::string::npos)
        << au.err;
    EXPECT_FALSE(tool::ReadAudio(dir / "o.au").pcm.empty());

    const tool::Result pipe = tool::RunTool({"-s", "1.5", (dir / "in.flac").string(), "-"});
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_NE(pipe.err.find("standard output: the input's tags were left out: the output is not a file"),
              std::string::npos)
        << pipe.err;
    EXPECT_FALSE(tool::ReadAudioBytes(pipe.out).pcm.empty());

    const tool::Result quiet = tool::RunTool({"-q", "-s", "1.5", (dir / "in.flac").string(), (dir / "q.au").string()});
    EXPECT_EQ(quiet.err, "");
}

// An existing output is replaced by the tagged file whole.
TEST(Tags, AReplacedFileIsTaggedBeforeItIsPutInPlace)
{
    tool::TempDir dir;
    WriteTaggedInput(dir / "in.wav", EpisodeTags());
    tool::WriteText(dir / "old.mp3", "PRECIOUS");
    const tool::Result r = tool::RunTool({"-s", "1.5", (dir / "in.wav").string(), (dir / "old.mp3").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadCarriedTags((dir / "old.mp3").string()).fields, EpisodeTags().fields);
    EXPECT_TRUE(tool::FilesContaining(dir.path(), "lentavo-").empty());
}

// TagLib's writes that fail (here at a file size limit, its signal ignored)
// fail the file: the old one is kept, no temporary file is left.
TEST(Tags, TagsThatCannotBeWrittenWholeFailTheFile)
{
    tool::TempDir dir;
    CarriedTags tags = EpisodeTags();
    tags.cover->data += std::string(300 * 1024, '\x5a');
    WriteTaggedInput(dir / "in.wav", tags);
    tool::WriteText(dir / "old.mp3", "PRECIOUS");
    tool::ChildSetup limited;
    limited.fileSizeLimit = 150 * 1024;  // room for the audio, not for the cover
    limited.ignoreFileSizeSignal = true;
    const tool::Result r =
        tool::RunToolWith({"-s", "1.5", (dir / "in.wav").string(), (dir / "old.mp3").string()}, limited);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("old.mp3: cannot write the input's tags into the MPEG layer III output"), std::string::npos)
        << r.err;
    EXPECT_EQ(tool::ReadText(dir / "old.mp3"), "PRECIOUS");
    EXPECT_TRUE(tool::FilesContaining(dir.path(), "lentavo-").empty());
}

// Another program reads the tags the tool wrote.
TEST(Tags, FfprobeReadsTheCarriedFields)
{
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    tool::TempDir dir;
    WriteTaggedInput(dir / "in.flac", EpisodeTags());
    ASSERT_EQ(tool::RunTool({"-s", "1.5", (dir / "in.flac").string(), (dir / "o.mp3").string()}).status, 0);
    const std::string command =
        "ffprobe -v error -show_entries format_tags=title,artist,album,date,track -of "
        "default=noprint_wrappers=1 '" +
        (dir / "o.mp3").string() + "' > '" + (dir / "probe.txt").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string probe = tool::ReadText(dir / "probe.txt");
    for (const char* line : {"TAG:title=Épisode 12: ça va", "TAG:artist=Ann Example", "TAG:album=The Podcast",
                             "TAG:date=2024", "TAG:track=12"}) {
        EXPECT_NE(probe.find(line), std::string::npos) << line << " in\n" << probe;
    }
}

}  // namespace
