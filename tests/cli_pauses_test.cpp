// The tool's pause shortening: --smart, --max-pause and --pause-speed give
// the engine's output with those settings, on a file and on a pipe, and
// values outside their ranges or with --classic are usage errors.
#include <gtest/gtest.h>

#include <string>

#include "native_stretcher.h"
#include "test_signals.h"
#include "tool_runner.h"

namespace {

using testing_signals::Bytes;

// Speech, 1.5 s of faint noise, speech, at 8 kHz.
Bytes TalkWithAPause()
{
    Bytes out = testing_signals::SpeechLike(8000, 4);
    Bytes pause(2 * 12000);
    for (std::size_t j = 0; j < 12000; ++j) {
        // The remainder runs from 0 to 60, so the noise stays within -30 to 30: j = 0 gives -30, j
        // = 1 gives 50 - 30 = 20. The cast to a signed type comes before the subtraction, since an
        // unsigned value would wrap instead of going negative.
        testing_signals::PutSample(pause, j, static_cast<std::int32_t>((j * 7919) % 61) - 30);
    }
    out.insert(out.end(), pause.begin(), pause.end());
    const Bytes more = testing_signals::SpeechLike(8000, 5);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

Bytes ThroughEngine(const Bytes& input, double speed, const lentavo::NativePauses& pauses)
{
    lentavo::NativeStretcher s({8000, 1, lentavo::SampleFormat::kInt16}, pauses);
    EXPECT_TRUE(s.SetRate(speed, lentavo::kRateSpeed));
    const auto n = static_cast<std::int64_t>(input.size());
    // OutputBytesFor gives the room to set aside before the call; the buffer is then cut to the
    // count Process returns.
    Bytes out(static_cast<std::size_t>(s.OutputBytesFor(n)));
    out.resize(static_cast<std::size_t>(s.Process(input.data(), n, out.data())));
    Bytes tail(static_cast<std::size_t>(s.FlushBytes()));
    // FlushBytes is asked after Process, when the engine holds its tail, and Flush must write just
    // that many bytes.
    EXPECT_EQ(s.Flush(tail.data()), static_cast<std::int64_t>(tail.size()));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(CliPauses, OptionsGiveTheEnginesOutputWithThoseSettings)
{
    tool::TempDir dir;
    const Bytes input = TalkWithAPause();
    tool::WriteAudio(dir / "in.wav", input, 8000, 1);
    // An option left out is expected as 0 in its field. --smart alone stands for 200 and, at -s
    // 1.25, a pause speed of 3.0; with --pause-speed given beside it, the 200 is expected to drop
    // to 0.
    const struct {
        std::vector<std::string> options;
        lentavo::NativePauses pauses;
    } cases[] = {
        {{"--smart"}, {lentavo::NativePauses{200, 3.0}}},
        {{"--max-pause", "250"}, {lentavo::NativePauses{250, 0.0}}},
        {{"--pause-speed", "2.5"}, {lentavo::NativePauses{0, 2.5}}},
        {{"--smart", "--pause-speed", "3"}, {lentavo::NativePauses{0, 3.0}}},
        {{"--max-pause", "300", "--pause-speed", "2"}, {lentavo::NativePauses{300, 2.0}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-s", "1.25", (dir / "in.wav").string(), (dir / "out.wav").string()});
        const tool::Result r = tool::RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes expected = ThroughEngine(input, 1.25, c.pauses);
        // With 56000 bytes in, speed alone would give 44800; the output must be under 40800. This
        // keeps the comparison below from passing when neither side shortens the pause.
        EXPECT_LT(expected.size(), input.size() / 1.25 - 2 * 2000);  // a quarter second or more saved
        EXPECT_EQ(tool::ReadAudio(dir / "out.wav").pcm, expected) << c.options[0];
        // The summary gives the length the output has.
        char seconds[32];
        // 8000 samples of two bytes make 16000 bytes a second, so 40000 bytes would read "2.50 s
        // out".
        std::snprintf(seconds, sizeof seconds, "%.2f s out", static_cast<double>(expected.size()) / 16000.0);
        EXPECT_NE(r.err.find(seconds), std::string::npos) << r.err;
    }
    // Through a pipe, where the length cannot be given up front.
    const tool::Result piped = tool::RunTool({"-q", "--smart", "-", "-"}, dir / "in.wav");
    ASSERT_EQ(piped.status, 0) << piped.err;
    // No -s is given, so the engine runs at 1.0, and --smart is expected to mean a pause speed of
    // 2.0 here, not the 3.0 it has at 1.25.
    EXPECT_EQ(tool::ReadAudioBytes(piped.out).pcm, ThroughEngine(input, 1.0, lentavo::NativePauses{200, 2.0}));
}

TEST(CliPauses, ValuesOutOfRangeAndTheClassicEngineAreUsageErrors)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", TalkWithAPause(), 8000, 1);
    // Besides values out of range this holds a value that is no number, pairings with --classic
    // and an option given twice. Entries need at least two strings, as the failure message below
    // reads options[1].
    const std::vector<std::string> refused[] = {
        {"--max-pause", "99"},
        {"--max-pause", "60001"},
        {"--max-pause", "0.5"},
        {"--pause-speed", "0.9"},
        {"--pause-speed", "11"},
        {"--pause-speed", "x"},
        {"--smart", "--classic"},
        {"--max-pause", "300", "--classic"},
        {"--max-pause", "300", "--max-pause", "400"},
    };
    for (const auto& options : refused) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {(dir / "in.wav").string(), (dir / "out.wav").string()});
        const tool::Result r = tool::RunTool(args);
        EXPECT_EQ(r.status, 1) << options[0] << " " << options[1];
        // The cases share one directory, so a file left by one of them would fail those after it
        // too.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << options[0];
    }
}

}  // namespace
