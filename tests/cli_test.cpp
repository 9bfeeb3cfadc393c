// The lentavo command-line tool, run as a user runs it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "lentavo.h"
#include "test_signals.h"
#include "tool_runner.h"

namespace {

using testing_signals::Bytes;
using testing_signals::GetSample;
using tool::RunTool;
using tool::TempDir;
namespace fs = std::filesystem;

// Length the tool's output must have: 240 bytes out for every `advance` bytes in, counted over the
// whole input, its tail included. The fixture's 48002 bytes give 48002 at an advance of 240, 68574
// at 168 and 32000 at 360.
std::size_t ExpectedBytes(std::size_t inputBytes, std::size_t advance)
{
    // Multiplies before it divides, so that the division rounds once, at the end.
    const std::size_t e = inputBytes * 240 / advance;
    // Output is whole 16-bit samples: 48002 * 240 / 360 is 32001, which becomes 32000.
    return e - e % 2;
}

// What the shared library gives for the same input in the tool's blocks: a
// first block of at least 320 bytes and one advance, then blocks of `block`.
Bytes ThroughLibrary(const Bytes& input, double speed, std::size_t block)
{
    void* lib = dlopen(LENTAVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    // The types come from the declarations in lentavo.h, so a changed signature changes these
    // casts with it. decltype does not evaluate its operand, so the test needs no link to the
    // library for this.
    auto setRate = reinterpret_cast<decltype(&DllZo_SetRate)>(dlsym(lib, "DllZo_SetRate"));
    auto calc = reinterpret_cast<decltype(&DllZo_Calc)>(dlsym(lib, "DllZo_Calc"));
    // The rate is set once, before the first block; calc takes no rate, so every later call
    // depends on this one.
    setRate(speed, RATE_SPEED);
    // Bytes of input used up per 240 bytes of output, cut down to whole 16-bit samples by clearing
    // the lowest bit. Speed 1.33 gives 319.2, then 319, then 318.
    const std::size_t advance = static_cast<std::size_t>(240.0 / (1.0 / speed)) & ~std::size_t{1};
    Bytes output;
    std::size_t pos = 0;
    // Only the first block is raised to these minimums; the end of the loop sets n back to
    // `block`. With 4096, as the caller passes, it is larger than the others only if the advance
    // exceeds 4096.
    std::size_t n = std::max({block, std::size_t{320}, advance});
    while (pos < input.size()) {
        // The last block is whatever is left. It is never empty, since the loop runs only while
        // pos is short of the end.
        n = std::min(n, input.size() - pos);
        // Room for 240 bytes per whole advance in the block and for one sequence more. A block of
        // 4096 at an advance of 360 holds 11 advances, so the buffer is 2880 bytes; `written` then
        // tells how many of them count.
        Bytes out(240 * (1 + n / advance));
        std::int32_t written = 0;
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not
        // compile in a function that returns Bytes.
        EXPECT_EQ(calc(input.data() + pos, static_cast<std::int32_t>(n), out.data(), &written), 1);
        output.insert(output.end(), out.begin(), out.begin() + written);
        pos += n;
        n = block;
    }
    dlclose(lib);
    return output;
}

// A PCM WAV file whose header says what the test wants, true or not.
std::string Wav(const Bytes& pcm, std::uint32_t rate, std::uint16_t channels, std::uint32_t dataSize,
                std::uint32_t fmtSize = 16)
{
    // Little-endian, as RIFF wants it. The braces build the string from a list of characters, so
    // it is four bytes long even where some of them are zero.
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    // The 16 bytes of a PCM fmt chunk: format 1, channels, rate, bytes per second, bytes per
    // frame, bits per sample. 8000 Hz mono gives 16000, 2 and 16. The product is unsigned, so a
    // rate of 0x80000000 wraps to 0 bytes per second and is still well defined.
    const std::string fmt = u16(1) + u16(channels) + u32(rate) + u32(rate * 2u * channels) +
                            u16(static_cast<std::uint16_t>(2 * channels)) + u16(16);
    // fmtSize and dataSize go in as given, while the fmt bytes stay 16 and the samples are written
    // whole. That is how a test gets a header that contradicts its file.
    const std::string body =
        "WAVEfmt " + u32(fmtSize) + fmt + "data" + u32(dataSize) + std::string(pcm.begin(), pcm.end());
    // The RIFF size is true whatever the other two sizes claim. It counts all that follows it:
    // 2036 for 2000 bytes of samples.
    return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

// An RF64 file whose ds64 chunk gives dataSize bytes of audio.
std::string Rf64(const Bytes& pcm, std::uint64_t dataSize)
{
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    // Low word first, to keep the whole 64-bit number little-endian.
    auto u64 = [&u32](std::uint64_t v) {
        return u32(static_cast<std::uint32_t>(v)) + u32(static_cast<std::uint32_t>(v >> 32));
    };
    // Fixed at PCM, one channel, 8000 Hz, 16000 bytes per second, 2 bytes per frame, 16 bits; only
    // the length varies here.
    const std::string fmt = std::string{1, 0, 1, 0} + u32(8000) + u32(16000) + std::string{2, 0, 16, 0};
    // RIFF size, data size, sample count and an empty table, 28 bytes in all. The sum is unsigned:
    // for a dataSize of 0xFFFFFFFFFFFFFFFE it wraps round to 34, while the data size itself is
    // stored unchanged.
    const std::string ds64 = u64(dataSize + 36) + u64(dataSize) + u64(0) + u32(0);
    // In RF64 a 32-bit size of 0xFFFFFFFF sends the reader to the ds64 chunk for the real one, so
    // dataSize is the length that counts, whatever pcm holds.
    return "RF64" + u32(0xFFFFFFFFu) + "WAVEds64" + u32(static_cast<std::uint32_t>(ds64.size())) + ds64 + "fmt " +
           u32(16) + fmt + "data" + u32(0xFFFFFFFFu) + std::string(pcm.begin(), pcm.end());
}

// Gives each test a directory with the same samples in it twice, as WAV and headerless. gtest
// builds a new fixture object for every test, so the files one test writes under dir_ do not reach
// the next.
class Tool : public ::testing::Test {
protected:
    // The two files must hold identical samples: the raw and WAV runs are compared byte for byte.
    // The odd sample count leaves a remainder at most advances, which brings out errors in the
    // tail.
    void SetUp() override
    {
        input_ = testing_signals::SpeechLike(24001, 31);  // 3 s, an odd number of samples
        tool::WriteAudio(dir_ / "in.wav", input_, 8000, 1);
        tool::WriteText(dir_ / "in.raw", std::string(input_.begin(), input_.end()));
    }

    TempDir dir_;
    // 16-bit samples as bytes, 48002 of them; input_.size() / 2 is the number of samples.
    Bytes input_;
};

// The tool's output must begin with what ThroughLibrary returns and have the length ExpectedBytes
// gives. What lies past the library's output is checked here by its length alone; the
// natural-speed test looks at the last samples themselves.
TEST_F(Tool, WavOutputEqualsTheSharedLibrarysAndKeepsTheTail)
{
    // Speed with its advance in bytes, 240 times the speed: 360 for 1.5 and 168 for 0.7. None of
    // them needs rounding, so the length follows exactly.
    for (const auto& [speed, advance] : {std::pair{1.0, 240u}, std::pair{1.5, 360u}, std::pair{0.7, 168u}}) {
        const std::string speedText = std::to_string(speed);
        // Run without -q, because the summary on standard error is checked too: 24001 samples at
        // 8000 Hz show as 3.00 s.
        const tool::Result r =
            RunTool({"--classic", "--speed", speedText, (dir_ / "in.wav").string(), (dir_ / "out.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("3.00 s in"), std::string::npos) << r.err;
        const tool::Audio out = tool::ReadAudio(dir_ / "out.wav");
        EXPECT_EQ(out.rate, 8000);
        EXPECT_EQ(out.channels, 1);
        EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(out.pcm.size(), ExpectedBytes(input_.size(), advance)) << speed;
        const Bytes library = ThroughLibrary(input_, speed, 4096);
        // Must stop the test if it fails: std::equal reads library.size() bytes from out.pcm and
        // would run past its end.
        ASSERT_LE(library.size(), out.pcm.size());
        EXPECT_TRUE(std::equal(library.begin(), library.end(), out.pcm.begin())) << speed;
    }
}

// With no speed given the output is as long as the input, so sample j of one can be held against
// sample j of the other.
TEST_F(Tool, NaturalSpeedEndsWithTheInputsLastSamples)
{
    for (const char* engine : {"--classic", "-q"}) {  // -q: the default engine
        ASSERT_EQ(RunTool({engine, (dir_ / "in.wav").string(), (dir_ / "out.wav").string()}).status, 0);
        const tool::Audio out = tool::ReadAudio(dir_ / "out.wav");
        // An ASSERT, since the loop below indexes out.pcm by the input's length.
        ASSERT_EQ(out.pcm.size(), input_.size()) << engine;
        // The last sequence: equal, but for samples blended with themselves.
        for (std::size_t j = input_.size() / 2 - 120; j < input_.size() / 2; ++j) {
            const std::int32_t a = GetSample(input_, j);
            const std::int32_t b = GetSample(out.pcm, j);
            // The output sample may be equal or one smaller in magnitude: 500 may come out as 499,
            // not as 501. A silent sample must stay silent, as no magnitude equals -1.
            EXPECT_TRUE(a == b || std::abs(b) == std::abs(a) - 1) << engine << " " << j;
        }
    }
}

// The file-to-file WAV run is the reference; the same samples then go through the tool as raw
// files, WAV pipes, raw pipes and redirected WAV. Each must give the same samples, so neither the
// container nor the way in may alter the processing.
TEST_F(Tool, RawAndPipedStreamsMatchTheWavFile)
{
    for (const char* engine : {"--classic", "-q"}) {  // -q: the default engine
        ASSERT_EQ(RunTool({engine, "-s", "1.5", (dir_ / "in.wav").string(), (dir_ / "out.wav").string()}).status, 0);
        const Bytes reference = tool::ReadAudio(dir_ / "out.wav").pcm;

        // Raw output has no header, so the whole file is compared with the reference samples.
        const tool::Result raw =
            RunTool({engine, "-s", "1.5", "--raw", (dir_ / "in.raw").string(), (dir_ / "out.raw").string()});
        ASSERT_EQ(raw.status, 0) << raw.err;
        EXPECT_EQ(tool::ReadText(dir_ / "out.raw"), std::string(reference.begin(), reference.end())) << engine;

        // With the default engine -q appears twice here. The tool must accept that, unlike a
        // repeated --speed.
        const tool::Result wavPipe = tool::RunBetweenPipes({"-q", engine, "-s", "1.5", "-", "-"}, dir_ / "in.wav");
        ASSERT_EQ(wavPipe.status, 0);
        EXPECT_EQ(tool::ReadAudioBytes(wavPipe.out).pcm, reference) << engine;

        const tool::Result rawPipe =
            tool::RunBetweenPipes({"-q", engine, "-r", "-s", "1.5", "-", "-"}, dir_ / "in.raw");
        ASSERT_EQ(rawPipe.status, 0);
        EXPECT_EQ(rawPipe.out, std::string(reference.begin(), reference.end())) << engine;

        // Same arguments as the piped WAV run, started through RunTool, which also lets the test
        // check that -q leaves standard error empty.
        const tool::Result redirected = RunTool({"-q", engine, "-s", "1.5", "-", "-"}, dir_ / "in.wav");
        ASSERT_EQ(redirected.status, 0) << redirected.err;
        EXPECT_TRUE(redirected.err.empty());
        EXPECT_EQ(tool::ReadAudioBytes(redirected.out).pcm, reference) << engine;
    }
}

// Results may not depend on how the input is cut into blocks. The reference run gives no --block;
// the others try sizes that fall badly against samples, advances and the input's end.
TEST_F(Tool, BlockSizeIsOnlyATuningKnob)
{
    for (const char* engine : {"--classic", "-q"}) {  // -q: the default engine
        for (const char* speed : {"1", "1.5", "2"}) {
            ASSERT_EQ(
                RunTool({"-q", engine, "-s", speed, (dir_ / "in.wav").string(), (dir_ / "ref.wav").string()}).status,
                0);
            const Bytes reference = tool::ReadAudio(dir_ / "ref.wav").pcm;
            // 2 is a single sample, 7 and 1001 are odd and would split a sample, and 65536 is more
            // than the whole 48002-byte input.
            for (const char* block : {"2", "7", "320", "1001", "65536"}) {
                const tool::Result r = RunTool(
                    {"-q", engine, "-s", speed, "-b", block, (dir_ / "in.wav").string(), (dir_ / "out.wav").string()});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(tool::ReadAudio(dir_ / "out.wav").pcm, reference)
                    << engine << " speed " << speed << " block " << block;
            }
        }
    }
}

// Needs --classic, whose output is 8000 Hz mono whatever comes in; the default engine would keep
// the 44100 Hz stereo and have nothing to note.
TEST_F(Tool, OtherRatesAndChannelsAreConvertedWithANote)
{
    // 1 s of 44.1 kHz stereo
    const Bytes mono = testing_signals::SpeechLike(44100, 32);
    Bytes stereo;
    for (std::size_t j = 0; j < 44100; ++j) {
        // Both channels get the same sample, two bytes each, so a frame is four bytes.
        stereo.insert(stereo.end(), {mono[2 * j], mono[2 * j + 1], mono[2 * j], mono[2 * j + 1]});
    }
    tool::WriteAudio(dir_ / "cd.flac", stereo, 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const tool::Result r = RunTool({"--classic", (dir_ / "cd.flac").string(), (dir_ / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("converting 44100 Hz, 2 channels to 8000 Hz mono"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(8000 Hz mono)"), std::string::npos) << r.err;
    const tool::Audio out = tool::ReadAudio(dir_ / "out.wav");
    EXPECT_EQ(out.rate, 8000);
    EXPECT_EQ(out.channels, 1);
    // One second at 8000 Hz is 8000 samples, 16000 bytes. The tolerance of 2 bytes allows one
    // sample for rounding in the resampler.
    EXPECT_NEAR(static_cast<double>(out.pcm.size()), 16000.0, 2.0);
}

// FLAC is lossless, so the two outputs must decode to the same samples although their files
// differ.
TEST_F(Tool, OutputFormatFollowsTheExtension)
{
    ASSERT_EQ(RunTool({"-q", (dir_ / "in.wav").string(), (dir_ / "out.flac").string()}).status, 0);
    ASSERT_EQ(RunTool({"-q", (dir_ / "in.wav").string(), (dir_ / "out.wav").string()}).status, 0);
    const tool::Audio flac = tool::ReadAudio(dir_ / "out.flac");
    // The format word also carries the sample encoding; the mask leaves just the container type to
    // compare.
    EXPECT_EQ(flac.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(flac.pcm, tool::ReadAudio(dir_ / "out.wav").pcm);
}

// A file shorter than its header claims is still processed to its end: status 0, a warning that
// names the file, and as much output as there was audio.
TEST_F(Tool, CutShortRecordingIsProcessedWithAWarning)
{
    // Cut in the middle, and a data size of 4 GiB on 24000 bytes.
    const std::string whole = tool::ReadText(dir_ / "in.wav");
    tool::WriteText(dir_ / "cut.wav", whole.substr(0, whole.size() / 2));
    tool::WriteText(dir_ / "lying.wav", Wav(Bytes(input_.begin(), input_.begin() + 24000), 8000, 1, 0xFFFFFFFF));
    // With a 44-byte header, in.wav is 48046 bytes; half is 24023, which leaves 23979 bytes of
    // audio, an odd number. The 2-byte tolerance below covers the split sample. The `ul` makes
    // both pairs the same type, which the braced list needs.
    for (const auto& [name, bytes] : {std::pair{"cut.wav", whole.size() / 2 - 44}, std::pair{"lying.wav", 24000ul}}) {
        const tool::Result r = RunTool({(dir_ / name).string(), (dir_ / "out.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("warning: ") + (dir_ / name).string()), std::string::npos) << r.err;
        EXPECT_NEAR(static_cast<double>(tool::ReadAudio(dir_ / "out.wav").pcm.size()), static_cast<double>(bytes), 2.0)
            << name;
    }
}

// One failing command line and what it must report. The message need only occur somewhere in
// standard error, so it can leave out the directory, which changes from run to run.
struct BadCase {
    const char* name;
    std::vector<std::string> args;  // "IN" and "OUT" stand for paths in the test's directory, "@x" for x there
    const char* message;
    int status;  // 1 for usage, 2 for a file that failed
};

// gtest finds this by argument-dependent lookup and prints the case's name in failures instead of
// the struct's raw bytes.
void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes WithParamInterface and not TestWithParam, because Tool already derives from testing::Test
// and a second Test base would make the class ambiguous.
class BadInput : public Tool, public ::testing::WithParamInterface<BadCase> {};

// Every case writes all the fixtures below, though it uses few of them; a new case needs only a
// row in the table, and a file here if no existing one fits.
TEST_P(BadInput, FailsWithOneLineAndLeavesNoOutput)
{
    // 1000 samples, the count that the eight-channel loop below reads.
    const Bytes pcm(input_.begin(), input_.begin() + 2000);
    tool::WriteText(dir_ / "notaudio.wav", "this is not audio at all, just some text\n");
    tool::WriteText(dir_ / "empty.raw", "");
    tool::WriteText(dir_ / "nochannels.wav", Wav(pcm, 8000, 0, 2000));
    tool::WriteText(dir_ / "rate0.wav", Wav(pcm, 0, 1, 2000));
    tool::WriteText(dir_ / "rate3.wav", Wav(pcm, 3, 1, 2000));
    // The fmt chunk claims nearly 2 GiB in a file of about 2 KB.
    tool::WriteText(dir_ / "fmthuge.wav", Wav(pcm, 8000, 1, 2000, 0x7FFFFFF0));
    tool::WriteText(dir_ / "junk.wav", "RIFF\xE8\x03\x00\x00WAVE" + std::string(300, '\x5A'));
    tool::WriteText(dir_ / "existing.wav", "keep me");
    tool::WriteText(dir_ / "rate2p31.wav", Wav(pcm, 0x80000000u, 1, 2000));
    // 2^64 - 2 bytes, the 18446744073709551614 that the expected message quotes.
    tool::WriteText(dir_ / "huge.rf64", Rf64(pcm, 0xFFFFFFFFFFFFFFFEull));
    tool::WriteAudio(dir_ / "whole.mp3", input_, 8000, 1, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    // Cut from a file that was valid, so the start is real MP3 data and only the end is missing.
    tool::WriteText(dir_ / "cut.mp3", tool::ReadText(dir_ / "whole.mp3").substr(0, 200));
    tool::WriteAudio(dir_ / "whole.flac", input_, 8000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // 100 bytes keep enough of the header for the tool to report its 3.00 s, but no audio.
    tool::WriteText(dir_ / "cut.flac", tool::ReadText(dir_ / "whole.flac").substr(0, 100));
    Bytes eight;
    for (std::size_t j = 0; j < 1000; ++j) {
        for (int ch = 0; ch < 8; ++ch) {
            eight.insert(eight.end(), {pcm[2 * j], pcm[2 * j + 1]});
        }
    }
    // Each of the 1000 samples was repeated eight times, so this is a valid file with 1000 frames;
    // the MP3 output is what refuses it.
    tool::WriteAudio(dir_ / "eight.wav", eight, 8000, 8);
    tool::WriteAudio(dir_ / "cd.wav", Bytes(input_.begin(), input_.begin() + 8820), 44100, 1);
    // The targets are relative and so resolve in the links' own directory, where each link names
    // the other. The first is made before its target exists, which a symlink allows.
    fs::create_symlink("loop-b.wav", dir_ / "loop-a.wav");
    fs::create_symlink("loop-a.wav", dir_ / "loop-b.wav");

    std::vector<std::string> args;
    // Turns the table's placeholders into paths. A lone "@" leaves an empty name after it and so
    // gives the directory itself. An empty argument passes through unchanged: a[0] of an empty
    // std::string is a valid '\0'.
    for (const std::string& a : GetParam().args) {
        args.push_back(a == "OUT"    ? (dir_ / "existing.wav").string()
                       : a == "IN"   ? (dir_ / "in.wav").string()
                       : a[0] == '@' ? (dir_ / a.substr(1)).string()
                                     : a);
    }
    const tool::Result r = RunTool(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // One line for the error, and a second only when the usage hint is there.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), r.err.find("Try 'lentavo") == std::string::npos ? 1 : 2)
        << r.err;
    // The hint and status 1 must come together: a usage error has both, a file that failed has
    // neither.
    EXPECT_EQ(r.err.find("Try 'lentavo") != std::string::npos, GetParam().status == 1) << r.err;
    // Without its first letter the text matches "Error : " as well as "error : ".
    EXPECT_EQ(r.err.find("rror : "), std::string::npos) << "libsndfile's own prefix: " << r.err;
    // OUT is this file, so the check proves that a failed run leaves an existing output as it was.
    EXPECT_EQ(tool::ReadText(dir_ / "existing.wav"), "keep me");
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".lentavo-"), std::string::npos) << entry.path();
    }
}

// Case names become part of the test names, so they must be unique and use only letters, digits
// and underscores. In output_is_the_input, "@existing.wav" and "OUT" resolve to the same path,
// which is the point of that row.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"missing", {"@nothere.wav", "OUT"}, "nothere.wav: cannot open: No such file", 2},
        // Every "SF_INFO struct incomplete" was told as a sample rate of 0 Hz.
        BadCase{"rate_beyond_31_bits",
                {"@rate2p31.wav", "OUT"},
                "rate2p31.wav: not audio lentavo can use: its header gives a sample rate of 2147483648 Hz",
                2},
        BadCase{"rf64_length_beyond_any_file",
                {"@huge.rf64", "OUT"},
                "huge.rf64: not audio lentavo can use: its header gives 18446744073709551614 bytes of audio",
                2},
        // libmpg123's own line came first, then "File does not exist or is not
        // a regular file".
        BadCase{"mp3_without_a_whole_frame",
                {"@cut.mp3", "OUT"},
                "cut.mp3: not audio that libsndfile can read: an MP3 file without one whole frame (cut short?)",
                2},
        // A warning that the file was cut, then "no audio in the input".
        BadCase{"flac_cut_before_its_first_frame",
                {"@cut.flac", "OUT"},
                "cut.flac: no audio: the file ends before the first of the 3.00 s its header announces (cut short)",
                2},
        BadCase{"mp3_with_eight_channels",
                {"@eight.wav", "@out.mp3"},
                "out.mp3: cannot write MPEG layer III with 8 channels: it holds 1 or 2; write another format",
                2},
        // Without --rate such input is resampled for Opus instead.
        BadCase{"opus_at_44k",
                {"--rate", "44100", "@cd.wav", "@out.opus"},
                "out.opus: cannot write Ogg Opus at 44100 Hz: it takes 8000, 12000, 16000, 24000 or 48000 Hz; give "
                "--rate or write another format",
                2},
        // Took for a usage error: exit 1 and "Try 'lentavo --help'".
        BadCase{"output_symlink_loop",
                {"IN", "@loop-a.wav"},
                "loop-a.wav: cannot write: Too many levels of symbolic links",
                2},
        BadCase{"jobs_without_output_dir", {"-j", "3", "IN", "OUT"}, "--jobs goes with -o DIR", 1},
        BadCase{"version_with_an_operand", {"-V", "extra"}, "--version takes no operands, not 'extra'", 1},
        BadCase{"help_with_an_operand", {"--help", "IN"}, "--help takes no operands", 1},
        BadCase{"not_audio", {"@notaudio.wav", "OUT"}, "notaudio.wav: not audio", 2},
        BadCase{"zero_channels", {"@nochannels.wav", "OUT"}, "nochannels.wav: not audio", 2},
        // libsndfile's own words were "Internal error : SF_INFO struct incomplete".
        BadCase{"rate_zero",
                {"@rate0.wav", "OUT"},
                "rate0.wav: not audio lentavo can use: its header gives a sample rate of 0 Hz",
                2},
        BadCase{"rate_absurd", {"@rate3.wav", "OUT"}, "unsupported format: 3 Hz, 1 channel", 2},
        BadCase{"chunk_size_overflow", {"@fmthuge.wav", "OUT"}, "fmthuge.wav: not audio", 2},
        BadCase{"garbage_after_header", {"@junk.wav", "OUT"}, "junk.wav: not audio", 2},
        BadCase{"empty", {"--raw", "@empty.raw", "OUT"}, "empty.raw: no audio in the input", 2},
        BadCase{"directory", {"@", "OUT"}, "is a directory", 2},
        BadCase{"output_is_a_directory", {"IN", "@"}, "is a directory; name a file to write", 2},
        BadCase{"output_is_the_input", {"@existing.wav", "OUT"}, "is the input itself", 1},
        BadCase{"speed_zero", {"--speed", "0", "IN", "OUT"}, "outside the working range: speeds", 1},
        BadCase{"stretch_large", {"--stretch", "500", "IN", "OUT"}, "from 0.000000112 up to 120", 1},
        BadCase{"classic_speed_zero",
                {"--classic", "--speed", "0", "IN", "OUT"},
                "--speed 0 is outside the working range: speeds from 1/120 (0.00834) up to 8947848",
                1},
        BadCase{"classic_stretch_large",
                {"--stretch", "500", "--classic", "IN", "OUT"},
                "--stretch 500 is outside the working range: length factors from 0.000000112 up to 120",
                1},
        // Speeds the classic engine takes and the native one does not.
        BadCase{"native_speed_fast",
                {"-s", "20", "IN", "OUT"},
                "--speed 20 is outside the working range: speeds from 0.1 up to 10; --classic takes speeds from 1/120 "
                "(0.00834) up to 8947848",
                1},
        BadCase{"native_speed_slow", {"-s", "0.05", "IN", "OUT"}, "speeds from 0.1 up to 10; --classic takes", 1},
        BadCase{"native_stretch_long",
                {"-t", "10.5", "IN", "OUT"},
                "--stretch 10.5 is outside the working range: length factors from 0.1 up to 10; --classic takes "
                "length factors from 0.000000112 up to 120",
                1},
        BadCase{"native_stretch_short", {"-t", "0.09", "IN", "OUT"}, "length factors from 0.1 up to 10", 1},
        BadCase{"rate_low",
                {"--rate", "7999", "IN", "OUT"},
                "--rate 7999 is out of range: give a whole number from 8000 up to 192000",
                1},
        BadCase{"rate_high", {"--rate", "192001", "IN", "OUT"}, "--rate 192001 is out of range", 1},
        BadCase{"rate_text", {"--rate", "44.1k", "IN", "OUT"}, "--rate needs a whole number", 1},
        BadCase{"rate_twice", {"--rate", "16000", "--rate", "16000", "IN", "OUT"}, "give --rate only once", 1},
        BadCase{"rate_with_classic",
                {"--classic", "--rate", "16000", "IN", "OUT"},
                "--rate 16000 does not go with --classic, whose output is 8000 Hz",
                1},
        BadCase{"rate_with_raw", {"--raw", "--rate", "16000", "IN", "OUT"}, "--rate 16000 does not go with --raw", 1},
        BadCase{"speed_text", {"--speed", "fast", "IN", "OUT"}, "--speed needs a number", 1},
        // strtod overflows to infinity and reported ERANGE, which read as "not a number".
        BadCase{
            "speed_overflows_double", {"-s", "1e400", "IN", "OUT"}, "--speed 1e400 is outside the working range", 1},
        BadCase{
            "speed_underflows_double", {"-s", "1e-400", "IN", "OUT"}, "--speed 1e-400 is outside the working range", 1},
        // strtod takes hex, inf and nan; the tool takes decimal only.
        BadCase{"speed_hex", {"-s", "0x10", "IN", "OUT"}, "--speed needs a number written in decimal, not '0x10'", 1},
        BadCase{"stretch_inf", {"-t", "inf", "IN", "OUT"}, "--stretch needs a number written in decimal, not 'inf'", 1},
        BadCase{"speed_leading_blank", {"-s", " 1.5", "IN", "OUT"}, "--speed needs a number written in decimal", 1},
        // A second --speed used to be told to choose between --speed and --stretch.
        BadCase{"speed_twice", {"-s", "1.5", "-s", "2", "IN", "OUT"}, "give --speed only once", 1},
        BadCase{
            "speed_and_stretch", {"-s", "1.5", "-t", "2", "IN", "OUT"}, "give only one of --speed and --stretch", 1},
        BadCase{"block_twice", {"-b", "320", "-b", "640", "IN", "OUT"}, "give --block only once", 1},
        BadCase{"unknown_option", {"--louder", "IN", "OUT"}, "unknown option '--louder'", 1},
        BadCase{"no_operands", {}, "give an INPUT and an OUTPUT", 1},
        // A file alone gets a default output name; standard input cannot.
        BadCase{"no_output_for_standard_input", {"-"}, "give an OUTPUT for standard input", 1},
        BadCase{"empty_output_name", {"IN", ""}, "need names, not empty strings", 1},
        BadCase{"bad_block",
                {"--block", "1", "IN", "OUT"},
                "--block 1 is out of range: give a whole number from 2 up to 16777216",
                1},
        BadCase{"block_beyond_help", {"--block", "16777217", "IN", "OUT"}, "--block 16777217 is out of range", 1},
        BadCase{"block_overflows", {"--block", "99999999999999999999", "IN", "OUT"}, "is out of range", 1},
        BadCase{"block_text", {"--block", "big", "IN", "OUT"}, "--block needs a whole number", 1},
        BadCase{"jobs_zero", {"-j", "0", "IN", "OUT"}, "--jobs 0 is out of range", 1},
        // The directory is missing: "No such file or directory", not "not a directory".
        BadCase{"missing_output_dir", {"IN", "@nodir/out.wav"}, "out.wav: cannot create: ", 2},
        BadCase{"missing_output_dir_reason", {"IN", "@nodir/out.wav"}, "nodir: No such file or directory", 2}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Three good inputs and one bad run as a single batch; each good output must equal that of a run
// on its own, and the bad one must fail without stopping the rest.
TEST_F(Tool, BatchMatchesOneByOneAndReportsFailures)
{
    const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The inputs differ in length, 12000, 13000 and 14000 samples, so outputs swapped between
        // jobs would not compare equal.
        tool::WriteAudio(dir_ / names[i], testing_signals::SpeechLike(12000 + 1000 * i, 40 + i), 8000, 1);
    }
    tool::WriteText(dir_ / "bad.wav", "garbage");
    // -q alone: the default engine.
    for (const char* engine : {"-q", "--classic"}) {
        // Gives the directories batch-q and batch--classic, which the last check of this test
        // opens by name.
        const std::string out = std::string("batch") + engine;
        fs::create_directory(dir_ / out);
        std::vector<std::string> args = {engine, "-s", "1.5", "-j", "3", "-o", (dir_ / out).string()};
        // The bad file stands second, so good ones still follow it. Four inputs for three jobs
        // also mean that one has to take a second file.
        for (const char* n : {"a.wav", "bad.wav", "b.wav", "c.wav"}) {
            args.push_back((dir_ / n).string());
        }
        const tool::Result r = RunTool(args);
        // One failed file sets the status of the whole batch, even though the other three succeed.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("bad.wav: not audio"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / out / "bad.wav"));
        for (const std::string& n : names) {
            ASSERT_EQ(
                RunTool({"-q", engine, "-s", "1.5", (dir_ / n).string(), (dir_ / ("single-" + n)).string()}).status, 0);
            EXPECT_EQ(tool::ReadAudio(dir_ / out / n).pcm, tool::ReadAudio(dir_ / ("single-" + n)).pcm) << engine << n;
        }
    }
    // Each engine's own output, not the same one twice.
    EXPECT_NE(tool::ReadAudio(dir_ / "batch-q" / "a.wav").pcm, tool::ReadAudio(dir_ / "batch--classic" / "a.wav").pcm);
}

// The help promised "--block BYTES" from 2 up, and the tool then refused
// large blocks at slow rates ("--block ... is too large at this rate").
TEST_F(Tool, EveryBlockTheHelpAllowsWorksAtTheExtremeRates)
{
    const tool::Result help = RunTool({"--help"});
    // Ties the limits tried below to the help text: if the help changes its range, the test stops
    // here until both agree.
    ASSERT_NE(help.out.find("(from 2 up to 16777216; default 4096)"), std::string::npos) << help.out;
    // The ends of the classic range. 240 * 0.00834 is 2.0016, an advance of 2 bytes, one sample,
    // and so 120 times the length; a stretch of 120 is the same from the other side. 240 * 8947848
    // is 2147483520, just below 2^31, far more than the whole input, and must still succeed.
    for (const std::vector<std::string>& rate :
         {std::vector<std::string>{"-s", "0.00834"}, {"-t", "120"}, {"-s", "8947848"}}) {
        for (const char* block : {"2", "16777216"}) {
            std::vector<std::string> args = {"-q", "--classic", "-b", block};
            args.insert(args.end(), rate.begin(), rate.end());
            args.insert(args.end(), {(dir_ / "in.wav").string(), (dir_ / "out.wav").string()});
            const tool::Result r = RunTool(args);
            EXPECT_EQ(r.status, 0) << rate[0] << " " << rate[1] << " -b " << block << ": " << r.err;
        }
    }
}

// An odd trailing byte of headerless input was dropped without a word.
TEST_F(Tool, RawInputEndingInHalfASampleIsProcessedWithAWarning)
{
    // 2000 whole samples and one byte over; the output below must hold exactly the 4000 bytes of
    // whole samples.
    tool::WriteText(dir_ / "odd.raw", std::string(input_.begin(), input_.begin() + 4001));
    // -q must not silence this warning. The other run, -s1, asks for natural speed, so both
    // outputs have the same length; it also tries a value joined to its option.
    for (const char* quiet : {"-q", "-s1"}) {
        const tool::Result r = RunTool({quiet, "--raw", (dir_ / "odd.raw").string(), (dir_ / "out.raw").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: " + (dir_ / "odd.raw").string() + ": ends in half a sample"), std::string::npos)
            << r.err;
        EXPECT_EQ(tool::ReadText(dir_ / "out.raw").size(), 4000u);
    }
}

// -s 1.33 ran at 1.325 (the advance is whole samples) and said nothing.
TEST_F(Tool, ARateRoundedToWholeSamplesIsNoted)
{
    struct Case {
        std::vector<std::string> args;
        // Checked as a substring of standard error; the empty string means that no "note:" may
        // appear at all.
        const char* note;  // empty: none expected
    };
    // 1.33 needs 319.2 bytes, runs at 318, and 318 / 240 is 1.325. A stretch of 0.7 needs 342.86,
    // runs at 342, and 240 / 342 is 0.701754. Speed 1.5 and stretch 2 give 360 and 120 exactly, so
    // nothing is noted; -q drops the note even where there is rounding.
    const Case cases[] = {
        {{"--classic", "-s", "1.33"},
         "lentavo: note: --speed 1.33 runs at speed 1.325: the input advances in whole samples, 318 bytes per 240 out"},
        {{"--classic", "-t", "0.7"}, "lentavo: note: --stretch 0.7 runs at length factor 0.701754"},
        {{"--classic", "-s", "1.5"}, ""},
        {{"--classic", "-t", "2"}, ""},
        {{"--classic", "-q", "-s", "1.33"}, ""},
        // The native engine runs at the speed asked for.
        {{"-s", "1.33"}, ""},
        {{"-t", "0.7"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {(dir_ / "in.wav").string(), (dir_ / "out.wav").string()});
        const tool::Result r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (*c.note != '\0') {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
        }
    }
}

// Both must succeed with no operands and write to standard output, so that they can be piped or
// captured.
TEST_F(Tool, HelpAndVersionGoToStandardOutput)
{
    const tool::Result help = RunTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: lentavo"), std::string::npos);
    const tool::Result version = RunTool({"-V"});
    EXPECT_EQ(version.status, 0);
    // rfind from position 0 matches at the very start or nowhere, so this tests for a prefix and
    // leaves the version number open.
    EXPECT_EQ(version.out.rfind("lentavo ", 0), 0u);
}

}  // namespace
