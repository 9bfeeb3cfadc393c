// Pause shortening in the native engine: found from the signal alone, the
// same output for every division of the input, long pauses cut down to the
// longest allowed, short ones and speech left alone, room noise kept.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "native_stretcher.h"
#include "native_test_support.h"

namespace {

using lentavo::NativePauses;
using lentavo::NativeStretcher;
using lentavo::SampleFormat;
using native_testing::Bytes;

// Bursts of speech-like sound separated by pauses of the given lengths (ms),
// over room noise at about -50 dBFS throughout.
struct Recording {
    std::vector<float> samples;
    std::int32_t rate = 8000;
    std::int32_t channels = 1;
};

constexpr std::int32_t kBurstMillis = 500;
constexpr float kNoise = 0.003f;

Recording Talk(std::int32_t rate, std::int32_t channels, const std::vector<std::int32_t>& pauseMillis)
{
    Recording r{{}, rate, channels};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-kNoise, kNoise);
    auto append = [&](std::int32_t millis, bool speech, unsigned seed) {
        const std::int64_t frames = static_cast<std::int64_t>(millis) * rate / 1000;
        const std::vector<float> voice = speech ? native_testing::SpeechLike(rate, channels, frames, seed)
                                                : std::vector<float>(static_cast<std::size_t>(frames * channels));
        for (const float v : voice) {
            r.samples.push_back(v + noise(rng));
        }
    };
    append(kBurstMillis, true, 1);
    for (std::size_t i = 0; i < pauseMillis.size(); ++i) {
        append(pauseMillis[i], false, 0);
        append(kBurstMillis, true, static_cast<unsigned>(i + 2));
    }
    return r;
}

// Feeds the input in blocks, checking each call against its bound and the
// whole length against what TotalOutputBytes said before the flush.
Bytes Shorten(NativeStretcher& s, const Bytes& input, const std::vector<std::int64_t>& blockFrames)
{
    const std::int64_t frameBytes = s.FrameBytes();
    Bytes output;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < input.size(); ++i) {
        const std::int64_t n = std::min<std::int64_t>(blockFrames[i % blockFrames.size()] * frameBytes,
                                                      static_cast<std::int64_t>(input.size() - pos));
        const std::int64_t room = s.OutputBytesFor(n);
        Bytes out(static_cast<std::size_t>(room));
        const std::int64_t written = s.Process(input.data() + pos, n, out.data());
        EXPECT_GE(written, 0);
        EXPECT_LE(written, room);
        output.insert(output.end(), out.begin(), out.begin() + written);
        pos += static_cast<std::size_t>(n);
    }
    const std::int64_t total = s.TotalOutputBytes();
    Bytes out(static_cast<std::size_t>(s.FlushBytes()));
    EXPECT_EQ(s.Flush(out.data()), static_cast<std::int64_t>(out.size()));
    output.insert(output.end(), out.begin(), out.end());
    EXPECT_EQ(static_cast<std::int64_t>(output.size()), total);
    return output;
}

// Levels of 10 ms frames, in dBFS (first channel).
std::vector<double> Levels(const std::vector<float>& samples, std::int32_t rate, std::int32_t channels)
{
    const std::int64_t frame = rate / 100;
    const std::int64_t frames = static_cast<std::int64_t>(samples.size()) / channels / frame;
    std::vector<double> levels;
    for (std::int64_t f = 0; f < frames; ++f) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < frame; ++j) {
            const double v = samples[static_cast<std::size_t>((f * frame + j) * channels)];
            sum += v * v;
        }
        levels.push_back(10.0 * std::log10(sum / static_cast<double>(frame) + 1e-20));
    }
    return levels;
}

// Runs of frames below -42 dBFS between louder ones: the pauses, in frames
// of 10 ms (a single quiet frame inside a burst aside); the number of frames
// above it; the quietest frame.
struct Shape {
    std::vector<std::int64_t> pauses;
    std::int64_t loud = 0;
    double quietest = 0.0;
};

Shape ShapeOf(const std::vector<double>& levels)
{
    Shape shape;
    std::int64_t run = 0;
    bool heard = false;
    shape.quietest = 0.0;
    for (const double level : levels) {
        if (level > -42.0) {
            if (heard && run > 1) {
                shape.pauses.push_back(run);
            }
            heard = true;
            run = 0;
            ++shape.loud;
        } else {
            ++run;
            shape.quietest = std::min(shape.quietest, level);
        }
    }
    return shape;
}

std::string Listed(const std::vector<std::int64_t>& runs)
{
    std::string text;
    for (const std::int64_t run : runs) {
        text.append(1, ' ').append(std::to_string(run));
    }
    return text;
}

struct Case {
    std::int32_t rate;
    std::int32_t channels;
    SampleFormat format;
    double speed;
    NativePauses pauses;
};

const Case kCases[] = {
    {8000, 1, SampleFormat::kInt16, 1.0, {400, 0.0}},  {16000, 1, SampleFormat::kFloat32, 1.5, {300, 2.0}},
    {44100, 2, SampleFormat::kInt16, 1.25, {0, 4.0}},  {8000, 1, SampleFormat::kFloat32, 0.8, {250, 0.0}},
    {22050, 1, SampleFormat::kInt16, 3.0, {500, 1.5}},
};

const std::vector<std::int32_t> kPauses = {1000, 120, 2000, 300, 1500, 100, 3500};

std::string Name(const Case& c)
{
    return std::to_string(c.rate) + " Hz x" + std::to_string(c.channels) + " speed " + std::to_string(c.speed) +
           " max " + std::to_string(c.pauses.maxPauseMillis) + " ms, pauses x" + std::to_string(c.pauses.pauseSpeed);
}

TEST(NativePauses, BlockSizesNeverChangeTheOutput)
{
    for (const Case& c : kCases) {
        const Recording r = Talk(c.rate, c.channels, kPauses);
        const Bytes input = native_testing::Encode(r.samples, c.format);
        Bytes first;
        for (const std::vector<std::int64_t>& blocks :
             {std::vector<std::int64_t>{1 << 20}, std::vector<std::int64_t>{1}, native_testing::RandomBlocks(3),
              std::vector<std::int64_t>{c.rate / 100, 7, c.rate}}) {
            NativeStretcher s({c.rate, c.channels, c.format}, c.pauses);
            ASSERT_TRUE(s.SetRate(c.speed, lentavo::kRateSpeed));
            const Bytes out = blocks.size() == 1 && blocks[0] == 1 && c.rate > 16000
                                  ? Shorten(s, input, {3})  // frame by frame takes long at 44.1 kHz
                                  : Shorten(s, input, blocks);
            if (first.empty()) {
                first = out;
            }
            EXPECT_EQ(out, first) << Name(c);
        }
    }
}

TEST(NativePauses, RateChangesMidStreamKeepBlockSizesIrrelevant)
{
    const Recording r = Talk(16000, 1, kPauses);
    const Bytes input = native_testing::Encode(r.samples, SampleFormat::kInt16);
    Bytes first;
    for (const std::int64_t block : {std::int64_t{160}, std::int64_t{37}, std::int64_t{4001}}) {
        NativeStretcher s({16000, 1, SampleFormat::kInt16}, NativePauses{400, 2.0});
        Bytes out;
        // A rate change every 8000 frames, wherever the blocks fall.
        const double speeds[] = {1.0, 1.5, 0.7, 2.0};
        for (std::int64_t at = 0, i = 0; at < static_cast<std::int64_t>(input.size()) / 2; at += 8000, ++i) {
            ASSERT_TRUE(s.SetRate(speeds[i % 4], lentavo::kRateSpeed));
            const std::int64_t end = std::min<std::int64_t>(at + 8000, static_cast<std::int64_t>(input.size()) / 2);
            for (std::int64_t pos = at; pos < end; pos += block) {
                const std::int64_t n = std::min(block, end - pos) * 2;
                Bytes room(static_cast<std::size_t>(s.OutputBytesFor(n)));
                const std::int64_t written = s.Process(input.data() + pos * 2, n, room.data());
                ASSERT_GE(written, 0);
                out.insert(out.end(), room.begin(), room.begin() + written);
            }
        }
        Bytes tail(static_cast<std::size_t>(s.FlushBytes()));
        ASSERT_EQ(s.Flush(tail.data()), static_cast<std::int64_t>(tail.size()));
        out.insert(out.end(), tail.begin(), tail.end());
        if (first.empty()) {
            first = out;
        }
        EXPECT_EQ(out, first) << block;
    }
}

// Each pause in the output against the one it came from: long ones at most
// the longest allowed (and a sequence and a frame for the splice), short
// ones as they were; every burst of speech there, as long as it was.
TEST(NativePauses, LongPausesShortenedShortOnesAndSpeechKept)
{
    for (const Case& c : kCases) {
        const Recording r = Talk(c.rate, c.channels, kPauses);
        const Bytes input = native_testing::Encode(r.samples, c.format);
        NativeStretcher s({c.rate, c.channels, c.format}, c.pauses);
        ASSERT_TRUE(s.SetRate(c.speed, lentavo::kRateSpeed));
        const Bytes out = Shorten(s, input, native_testing::RandomBlocks(5));
        const Shape in = ShapeOf(Levels(r.samples, c.rate, c.channels));
        const Shape shortened = ShapeOf(Levels(native_testing::Decode(out, c.format), c.rate, c.channels));
        ASSERT_EQ(shortened.pauses.size(), in.pauses.size())
            << Name(c) << Listed(in.pauses) << Listed(shortened.pauses);
        for (std::size_t i = 0; i < in.pauses.size(); ++i) {
            const double uniform = static_cast<double>(in.pauses[i]) / c.speed;
            double longest = uniform;
            if (in.pauses[i] >= 15 && c.pauses.pauseSpeed > 0.0) {
                const double inner = (static_cast<double>(in.pauses[i]) - 8.0) / c.speed;
                longest = std::min(longest, 8.0 / c.speed + inner / std::min(c.pauses.pauseSpeed, 10.0 / c.speed));
            }
            if (in.pauses[i] >= 15 && c.pauses.maxPauseMillis > 0) {
                longest = std::min(longest, c.pauses.maxPauseMillis / 10.0);
            }
            EXPECT_LE(static_cast<double>(shortened.pauses[i]), longest + 3.0) << Name(c) << " pause " << i;
            // What is not shortened stays, a splice's frame or two aside.
            EXPECT_GE(static_cast<double>(shortened.pauses[i]), std::min(longest, uniform) - 3.0)
                << Name(c) << " pause " << i;
        }
        // Speech plays as the engine plays it without pause shortening,
        // whole.
        NativeStretcher plain({c.rate, c.channels, c.format});
        ASSERT_TRUE(plain.SetRate(c.speed, lentavo::kRateSpeed));
        const Shape uniform = ShapeOf(
            Levels(native_testing::Decode(native_testing::Run(plain, input, {4096}), c.format), c.rate, c.channels));
        EXPECT_NEAR(static_cast<double>(shortened.loud), static_cast<double>(uniform.loud),
                    2.0 + 0.01 * static_cast<double>(uniform.loud))
            << Name(c);
        // Room noise goes on in the pauses: no digital silence.
        EXPECT_GT(shortened.quietest, in.quietest - 6.0) << Name(c);
    }
}

// Without a pause of 150 ms or more the output is byte for byte the one
// without pause shortening.
TEST(NativePauses, ShortPausesLeaveTheOutputAsItWas)
{
    for (const Case& c : kCases) {
        const Recording r = Talk(c.rate, c.channels, {140, 60, 100, 130});
        const Bytes input = native_testing::Encode(r.samples, c.format);
        NativeStretcher plain({c.rate, c.channels, c.format});
        NativeStretcher shortening({c.rate, c.channels, c.format}, c.pauses);
        ASSERT_TRUE(plain.SetRate(c.speed, lentavo::kRateSpeed));
        ASSERT_TRUE(shortening.SetRate(c.speed, lentavo::kRateSpeed));
        const std::vector<std::int64_t> blocks = native_testing::RandomBlocks(9);
        EXPECT_EQ(Shorten(shortening, input, blocks), native_testing::Run(plain, input, blocks)) << Name(c);
    }
}

TEST(NativePauses, SettingsOutsideTheRangesAreRefused)
{
    const struct {
        NativePauses pauses;
        bool valid;
    } table[] = {
        {{0, 0.0}, true},   {{100, 0.0}, true},    {{60000, 10.0}, true},      {{0, 1.0}, true},
        {{99, 0.0}, false}, {{60001, 0.0}, false}, {{-1, 0.0}, false},         {{0, 0.5}, false},
        {{0, 10.5}, false}, {{0, -2.0}, false},    {{0, std::nan("")}, false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(NativeStretcher::IsValid(row.pauses), row.valid)
            << row.pauses.maxPauseMillis << " " << row.pauses.pauseSpeed;
        NativeStretcher s({8000, 1, SampleFormat::kInt16}, row.pauses);
        const std::uint8_t frame[2] = {0, 0};
        std::uint8_t out[1024];
        EXPECT_EQ(s.Process(frame, 2, out) >= 0, row.valid);
    }
}

}  // namespace
