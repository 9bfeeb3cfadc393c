// Both engines keep one contract, the members the C API forwards to with the
// same types and meanings, and answer the length questions hosts ask:
// the output of a whole stream, and block lengths that lose no input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "native_stretcher.h"
#include "test_signals.h"
#include "time_stretcher.h"

namespace {

using lentavo::NativeConfig;
using lentavo::NativeStretcher;
using lentavo::RateMode;
using lentavo::SampleFormat;
using testing_signals::Bytes;

// 8 kHz mono int16 for both engines, so that one input serves them both.
template <typename Engine>
std::unique_ptr<Engine> Make();

template <>
std::unique_ptr<TimeStretcher> Make()
{
    return std::make_unique<TimeStretcher>();
}

template <>
std::unique_ptr<NativeStretcher> Make()
{
    return std::make_unique<NativeStretcher>(NativeConfig{8000, 1, SampleFormat::kInt16});
}

// Feeds input through Process in blocks of the given sizes (cycled, the last
// one taking what is left), checking each against OutputBytesFor, then
// flushes, checking against FlushBytes. Returns everything written; the
// bytes written before the flush go to *beforeFlush.
template <typename Engine>
Bytes ProcessAll(Engine& engine, const Bytes& input, const std::vector<std::int64_t>& sizes,
                 std::int64_t* beforeFlush = nullptr)
{
    Bytes all;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < input.size(); ++i) {
        const auto n = std::min<std::int64_t>(sizes[i % sizes.size()], static_cast<std::int64_t>(input.size() - pos));
        const std::int64_t due = engine.OutputBytesFor(n);
        Bytes out(static_cast<std::size_t>(due));
        EXPECT_EQ(engine.Process(input.data() + pos, n, out.data()), due) << "block of " << n;
        all.insert(all.end(), out.begin(), out.end());
        pos += static_cast<std::size_t>(n);
    }
    if (beforeFlush != nullptr) {
        *beforeFlush = static_cast<std::int64_t>(all.size());
    }
    const std::int64_t tail = engine.FlushBytes();
    Bytes out(static_cast<std::size_t>(tail));
    EXPECT_EQ(engine.Flush(out.data()), tail);
    all.insert(all.end(), out.begin(), out.end());
    return all;
}

template <typename Engine>
class EngineContract : public ::testing::Test {
};

using Engines = ::testing::Types<TimeStretcher, NativeStretcher>;
TYPED_TEST_SUITE(EngineContract, Engines);

TYPED_TEST(EngineContract, ProcessAndFlushWriteWhatTheQueriesSay)
{
    const Bytes input = testing_signals::SpeechLike(12000, 3);
    auto engine = Make<TypeParam>();
    ASSERT_TRUE(engine->SetRate(1.5, RateMode::kSpeed));
    const Bytes out = ProcessAll(*engine, input, {154, 1000, 4096, 2});
    EXPECT_GT(out.size(), 0u);
    // A flushed stream owes nothing, and the next block starts a new one.
    EXPECT_EQ(engine->FlushBytes(), 0);
    EXPECT_EQ(engine->TotalOutputBytes(), 0);
}

TYPED_TEST(EngineContract, BrokenCallsReturnMinusOneAndChangeNothing)
{
    const Bytes input = testing_signals::SpeechLike(4000, 5);
    auto engine = Make<TypeParam>();
    auto untouched = Make<TypeParam>();
    Bytes out(1 << 16);
    ASSERT_GE(engine->Process(input.data(), 3000, out.data()), 0);
    ASSERT_GE(untouched->Process(input.data(), 3000, out.data()), 0);
    const std::int64_t latency = engine->LatencyBytes();
    ASSERT_GT(engine->OutputBytesFor(4000), 0);

    EXPECT_EQ(engine->OutputBytesFor(-2), -1);
    EXPECT_EQ(engine->Process(input.data() + 3000, -2, out.data()), -1);
    EXPECT_EQ(engine->Process(nullptr, 4000, out.data()), -1);
    EXPECT_EQ(engine->Process(input.data() + 3000, 4000, nullptr), -1);
    EXPECT_EQ(engine->Flush(nullptr), -1);
    EXPECT_EQ(engine->LatencyBytes(), latency);

    // The stream goes on as if the broken calls had not been made.
    EXPECT_EQ(ProcessAll(*engine, Bytes(input.begin() + 3000, input.end()), {1000}),
              ProcessAll(*untouched, Bytes(input.begin() + 3000, input.end()), {1000}));
}

TYPED_TEST(EngineContract, RatesByModeAreAcceptedOrRefusedAlike)
{
    struct Case {
        double value;
        RateMode mode;
        bool accepted;
    };
    const Case cases[] = {
        {2.0, RateMode::kSpeed, true},           {2.0, RateMode::kStretch, true},
        {-5.0, RateMode::kNormal, true},  // the value is ignored
        {0.0, RateMode::kSpeed, false},          {-1.5, RateMode::kStretch, false},
        {std::nan(""), RateMode::kSpeed, false}, {std::numeric_limits<double>::infinity(), RateMode::kStretch, false},
        {1.5, static_cast<RateMode>(3), false},
    };
    const std::int64_t input = 64000;
    for (const Case& c : cases) {
        auto engine = Make<TypeParam>();
        ASSERT_TRUE(engine->SetRate(1.5, RateMode::kSpeed));
        const std::int64_t before = engine->TotalOutputBytes(input);
        EXPECT_EQ(engine->AcceptsRate(c.value, c.mode), c.accepted) << c.value;
        EXPECT_EQ(engine->SetRate(c.value, c.mode), c.accepted) << c.value;
        // A refused rate leaves the one in force.
        EXPECT_EQ(engine->TotalOutputBytes(input) == before, !c.accepted) << c.value;
    }
}

TYPED_TEST(EngineContract, TotalOutputIsWhatTheFlushedStreamHasWritten)
{
    struct Case {
        double value;
        RateMode mode;
        double laterSpeed;  // set halfway through, or 0 for none
    };
    const Case cases[] = {
        {1.0, RateMode::kNormal, 0.0}, {0.5, RateMode::kSpeed, 0.0},   {1.5, RateMode::kSpeed, 0.0},
        {2.0, RateMode::kSpeed, 0.0},  {1.1, RateMode::kStretch, 0.0}, {0.8, RateMode::kSpeed, 1.7},
        {1.9, RateMode::kSpeed, 0.6},
    };
    const Bytes input = testing_signals::SpeechLike(16001, 7);
    const auto half = static_cast<std::ptrdiff_t>(input.size() / 4 * 2);  // whole samples
    const Bytes first(input.begin(), input.begin() + half);
    const Bytes second(input.begin() + half, input.end());
    for (const Case& c : cases) {
        auto engine = Make<TypeParam>();
        ASSERT_TRUE(engine->SetRate(c.value, c.mode));
        if (c.laterSpeed == 0.0) {
            const std::int64_t predicted = engine->TotalOutputBytes(static_cast<std::int64_t>(input.size()));
            EXPECT_EQ(static_cast<std::int64_t>(ProcessAll(*engine, input, {1002, 4096}).size()), predicted) << c.value;
            continue;
        }
        // Input given before a change counts at its own rate.
        Bytes room(static_cast<std::size_t>(engine->OutputBytesFor(static_cast<std::int64_t>(first.size()))));
        const std::int64_t written =
            engine->Process(first.data(), static_cast<std::int64_t>(first.size()), room.data());
        ASSERT_TRUE(engine->SetRate(c.laterSpeed, RateMode::kSpeed));
        const std::int64_t predicted = engine->TotalOutputBytes(static_cast<std::int64_t>(second.size()));
        const auto rest = static_cast<std::int64_t>(ProcessAll(*engine, second, {778}).size());
        EXPECT_EQ(written + rest, predicted) << c.value << " then " << c.laterSpeed;
    }
}

TYPED_TEST(EngineContract, LengthQueriesRefuseWhatTheyCannotCount)
{
    auto engine = Make<TypeParam>();
    EXPECT_EQ(engine->TotalOutputBytes(-2), -1);
    EXPECT_EQ(engine->TotalOutputBytes(lentavo::kMaxCountedBytes + 2), -1);
    EXPECT_GT(engine->TotalOutputBytes(lentavo::kMaxCountedBytes), 0);
    EXPECT_EQ(engine->SafeBlockBytes(0), -1);
    EXPECT_EQ(engine->SafeBlockBytes(-4), -1);
}

// The classic engine's latency: the held-back start, then the frame being
// gathered. At natural speed frames start at 240 + 240 k and end 512 later.
TEST(ClassicContract, LatencyIsTheInputHeldInside)
{
    struct Case {
        std::vector<std::int64_t> blocks;
        std::int64_t latency;
    };
    const Case cases[] = {
        {{}, 0},
        {{100}, 100},
        {{100, 100}, 200},
        {{1000}, 1000 - 720},         // frames at 240 and 480 complete; the one at 720 is gathered
        {{1000, 0}, 1000 - 720},      // an empty block changes nothing
        {{1000, 200}, 1200 - 720},    // the frame at 720 completes at 1232: not yet
        {{1000, 232}, 1232 - 960},    // ... and now it has, with the one at 960 under way
        {{300, 20, 452}, 772 - 480},  // primed by the second block; the frame at 240 completes at 752
    };
    const Bytes input = testing_signals::SpeechLike(2000, 9);
    Bytes out(1 << 14);
    for (const Case& c : cases) {
        TimeStretcher s;
        std::size_t pos = 0;
        for (const std::int64_t n : c.blocks) {
            ASSERT_GE(s.Process(input.data() + pos, n, out.data()), 0);
            pos += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(s.LatencyBytes(), c.latency) << "after " << pos << " bytes";
    }
}

// Above an advance of 512 a frame's whole sequence comes out as the frame
// completes, and can run past the expected length, which Flush then leaves
// as it is.
TEST(ClassicContract, OutputRunsPastTheTotalOnlyByWhatCameBeforeTheFlush)
{
    const Bytes input = testing_signals::SpeechLike(8000, 11);
    // Speed 3: advance 720; frames at 720 k (k >= 1) end 512 bytes later.
    for (const std::int64_t n : {320, 600, 1232, 1300, 3392, 3500, 3600, 9999, 16000}) {
        TimeStretcher s;
        s.SetRate(3.0, kRateSpeed);
        const std::int64_t predicted = s.TotalOutputBytes(n);
        const std::int64_t third = n * 240 / 720;
        EXPECT_EQ(predicted, third - third % 2) << n;
        std::int64_t beforeFlush = 0;
        const Bytes part(input.begin(), input.begin() + n);
        const auto total = static_cast<std::int64_t>(ProcessAll(s, part, {n}, &beforeFlush).size());
        EXPECT_EQ(beforeFlush, 240 * (1 + std::max<std::int64_t>(0, (n - 512) / 720))) << n;
        EXPECT_EQ(total, std::max(predicted, beforeFlush)) << n;
    }
}

// Where a classic engine's frames lie apart, blocks of SafeBlockBytes end
// where frames start; elsewhere only the block that primes is lengthened.
TEST(ClassicContract, SafeBlockLengthsAtEachAdvance)
{
    struct Case {
        double speed;
        std::vector<std::int64_t> before;  // blocks given first
        std::int64_t wanted;
        std::int64_t safe;
    };
    const Case cases[] = {
        {1.0, {}, 100, 320},     // the first block primes: 320 bytes
        {1.0, {100}, 100, 220},  // ... with what is held back
        {1.0, {}, 5000, 5000},
        {1.0, {1000}, 7, 7},  // once primed, any length
        {2.0, {}, 400, 480},  // advance 480: the first frame starts 480 in
        {2.0, {200}, 100, 280},
        {2.13, {}, 300, 510},  // advance 510, frames still overlap
        {2.13, {510}, 3, 3},
        {2.15, {}, 300, 516},  // advance 516: input between frames is skipped
        {2.15, {}, 1100, 1032},
        {3.0, {}, 4096, 3600},   // advance 720: five advances
        {3.0, {}, 700, 720},     // no frame starts within: the next one
        {3.0, {100}, 700, 620},  // counted from what is held back
        {3.0, {3600}, 4096, 3600},
        {3.0, {3600}, 100, 720},
        {3.0, {3600, 1000}, 4096, 440 + 5 * 720},  // frame at 720 of the block under way: next at 1440
        {3.0, {3600, 1000}, 100, 440},
        {3.0, {3600, 601}, 4096, 1 + 5 * 720},  // 119 bytes dropped: the next frame starts at byte 1
        {3.0, {3600, 601}, 100, 1},
        {10.0, {}, 2, 2400},
    };
    const Bytes input = testing_signals::SpeechLike(8000, 13);
    Bytes out(1 << 14);
    for (const Case& c : cases) {
        TimeStretcher s;
        s.SetRate(c.speed, kRateSpeed);
        std::size_t pos = 0;
        for (const std::int64_t n : c.before) {
            ASSERT_GE(s.Process(input.data() + pos, n, out.data()), 0);
            pos += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(s.SafeBlockBytes(c.wanted), c.safe)
            << "speed " << c.speed << " after " << pos << " bytes, wanted " << c.wanted;
    }
    // The largest advance: the next frame start is the whole of it away.
    TimeStretcher widest;
    widest.SetRate(240.0 / 2147483646.0, kRateStretch);
    ASSERT_EQ(widest.SkipBytes(), 2147483646);
    EXPECT_EQ(widest.SafeBlockBytes(1 << 24), 2147483646);
}

// Blocks of the lengths SafeBlockBytes gives lose nothing: at natural speed
// and faster the bytes are those of one block, and slowing down the length.
TEST(ClassicContract, SafeBlocksGiveTheOutputOfOneBlock)
{
    const Bytes input = testing_signals::SpeechLike(24001, 15);
    for (const double speed : {0.5, 0.8, 1.0, 1.5, 2.0, 2.13, 2.15, 3.0, 10.0, 100.0}) {
        TimeStretcher whole;
        whole.SetRate(speed, kRateSpeed);
        const Bytes expected = ProcessAll(whole, input, {static_cast<std::int64_t>(input.size())});
        for (const std::int64_t wanted : {7, 320, 1001, 4096}) {
            TimeStretcher pieced;
            pieced.SetRate(speed, kRateSpeed);
            Bytes got;
            std::size_t pos = 0;
            while (pos < input.size()) {
                const std::int64_t n = std::min<std::int64_t>(pieced.SafeBlockBytes(wanted),
                                                              static_cast<std::int64_t>(input.size() - pos));
                Bytes out(static_cast<std::size_t>(pieced.OutputBytesFor(n)));
                ASSERT_EQ(pieced.Process(input.data() + pos, n, out.data()), static_cast<std::int64_t>(out.size()));
                got.insert(got.end(), out.begin(), out.end());
                pos += static_cast<std::size_t>(n);
            }
            Bytes tail(static_cast<std::size_t>(pieced.FlushBytes()));
            ASSERT_EQ(pieced.Flush(tail.data()), static_cast<std::int64_t>(tail.size()));
            got.insert(got.end(), tail.begin(), tail.end());
            if (speed >= 1.0) {
                EXPECT_EQ(got, expected) << "speed " << speed << " wanted " << wanted;
            } else {
                EXPECT_EQ(got.size(), expected.size()) << "speed " << speed << " wanted " << wanted;
            }
        }
    }
}

// Why the lengths matter: blocks that end between frames lose input.
TEST(ClassicContract, BlocksEndingBetweenFramesLoseInput)
{
    const Bytes input = testing_signals::SpeechLike(24001, 15);
    TimeStretcher whole;
    TimeStretcher naive;
    whole.SetRate(3.0, kRateSpeed);
    naive.SetRate(3.0, kRateSpeed);
    const auto length = static_cast<std::int64_t>(input.size());
    EXPECT_NE(ProcessAll(naive, input, {1001}).size(), ProcessAll(whole, input, {length}).size());
}

TEST(NativeContract, SafeBlocksAreWholeFrames)
{
    struct Case {
        NativeConfig config;
        std::int64_t wanted;
        std::int64_t safe;
    };
    const Case cases[] = {
        {{8000, 1, SampleFormat::kInt16}, 7, 6},        {{8000, 1, SampleFormat::kInt16}, 1, 2},
        {{44100, 2, SampleFormat::kFloat32}, 100, 96},  {{44100, 2, SampleFormat::kFloat32}, 5, 8},
        {{48000, 6, SampleFormat::kInt16}, 4096, 4092}, {{7999, 1, SampleFormat::kInt16}, 4096, -1},  // invalid
    };
    for (const Case& c : cases) {
        NativeStretcher s(c.config);
        EXPECT_EQ(s.SafeBlockBytes(c.wanted), c.safe) << c.config.channels << " channels, wanted " << c.wanted;
    }
}

TEST(NativeContract, TotalOutputTakesWholeFramesOnly)
{
    NativeStretcher stereo(NativeConfig{44100, 2, SampleFormat::kInt16});
    ASSERT_TRUE(stereo.SetRate(2.0, RateMode::kStretch));
    EXPECT_EQ(stereo.TotalOutputBytes(4 * 1001), 4 * 2002);
    EXPECT_EQ(stereo.TotalOutputBytes(4 * 1001 + 2), -1);
    NativeStretcher invalid(NativeConfig{8000, 9, SampleFormat::kInt16});
    EXPECT_EQ(invalid.TotalOutputBytes(0), -1);
}

}  // namespace
