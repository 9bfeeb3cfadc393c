// lentavo_stream_latency against where an onset really comes out: silence,
// then a tone that goes on to the end, fed in blocks. After every call the
// output so far reflects the input up to (received - latency); so while that
// position is short of the onset the output must still be silent, and once it
// is past the onset the output must hold it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lentavo.h"

namespace {

struct LatencyCase {
    const char* name;
    int32_t engine;
    int32_t rate;
    int32_t channels;
    int32_t format;
    double speed;
    int32_t blockFrames;
    int32_t latency = LENTAVO_LATENCY_DEFAULT;
};

// How far the onset may come out from where the figure places it, in
// milliseconds of input. The native figure counts up to the furthest input
// the output has read, so it is exact; the millisecond allows for the edge
// of a cross-fade, whose first weights can round a quiet first sample of the
// tone to zero. The classic engine's figure is the part of a frame gathered
// (its own definition); at speeds below 1 its output reaches 60 samples
// (7.5 ms) into the input it still reports as held, so it gets 10 ms.
double ToleranceMillis(int32_t engine)
{
    return engine == LENTAVO_ENGINE_CLASSIC ? 10.0 : 1.0;
}

std::vector<uint8_t> SilenceThenTone(const LatencyCase& c, int64_t silentFrames, int64_t frames)
{
    const int bytesPerSample = c.format == LENTAVO_FLOAT32 ? 4 : 2;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(frames * c.channels * bytesPerSample), 0);
    for (int64_t f = silentFrames; f < frames; ++f) {
        const double t = static_cast<double>(f - silentFrames) / c.rate;
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            const double v = 0.5 * std::sin(2.0 * 3.14159265358979 * (220.0 + 30.0 * ch) * t + 0.3);
            const std::size_t at = static_cast<std::size_t>((f * c.channels + ch) * bytesPerSample);
            if (c.format == LENTAVO_FLOAT32) {
                const auto s = static_cast<float>(v);
                std::memcpy(&bytes[at], &s, 4);
            } else {
                const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
                std::memcpy(&bytes[at], &s, 2);
            }
        }
    }
    return bytes;
}

bool AllZero(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

class StreamLatency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(StreamLatency, OnsetComesOutWhereTheFigurePlacesIt)
{
    const LatencyCase& c = GetParam();
    lentavo_stream_config config = lentavo_stream_config_for(c.rate, c.channels, c.format);
    config.engine = c.engine;
    config.latency = c.latency;
    int32_t error = 0;
    lentavo_stream* s = lentavo_stream_open(&config, &error);
    ASSERT_NE(s, nullptr) << error;
    ASSERT_EQ(lentavo_stream_set_rate(s, c.speed, LENTAVO_RATE_SPEED), LENTAVO_OK);

    const int frameBytes = c.channels * (c.format == LENTAVO_FLOAT32 ? 4 : 2);
    const int64_t onset = c.rate * 3 / 4;  // 0.75 s of silence first
    const int64_t total = onset + c.rate;  // then a second of tone
    const std::vector<uint8_t> input = SilenceThenTone(c, onset, total);
    const auto tolerance = static_cast<int64_t>(ToleranceMillis(c.engine) * c.rate / 1000.0);

    std::vector<uint8_t> output;
    std::vector<uint8_t> block(1 << 20);
    int64_t received = 0;
    bool checkedSilent = false;
    bool checkedOnset = false;
    while (received < total) {
        const int64_t n = std::min<int64_t>(c.blockFrames, total - received);
        int32_t written = 0;
        ASSERT_EQ(lentavo_stream_process(s, input.data() + received * frameBytes, static_cast<int32_t>(n * frameBytes),
                                         block.data(), static_cast<int32_t>(block.size()), &written),
                  LENTAVO_OK);
        output.insert(output.end(), block.begin(), block.begin() + written);
        received += n;
        const int32_t latency = lentavo_stream_latency(s);
        ASSERT_GE(latency, 0);
        ASSERT_EQ(latency % frameBytes, 0);
        ASSERT_LE(latency / frameBytes, received);
        const int64_t reached = received - latency / frameBytes;
        if (reached < onset - tolerance) {
            EXPECT_TRUE(AllZero(output, 0, output.size())) << "reached " << reached << " of onset " << onset;
            checkedSilent = true;
        } else if (reached > onset + tolerance) {
            EXPECT_FALSE(AllZero(output, 0, output.size())) << "reached " << reached << " of onset " << onset;
            checkedOnset = true;
        }
    }
    // Both sides were seen: the figure was put to the test.
    EXPECT_TRUE(checkedSilent);
    EXPECT_TRUE(checkedOnset);
    lentavo_stream_destroy(s);
}

// A low-latency stream in 10 ms blocks: an onset at the start of a block is
// in the output by the end of the second block after it (20 ms), wherever it
// falls in the engine's own steps. (The figure itself may exceed 20 ms for a
// moment: below speed 1 the output's read position trails the schedule by up
// to a period while one is put in.)
class LowLatencyOnset : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(LowLatencyOnset, ComesOutWithin20Milliseconds)
{
    const LatencyCase& c = GetParam();
    const int frameBytes = c.channels * (c.format == LENTAVO_FLOAT32 ? 4 : 2);
    const int64_t block = c.rate / 100;
    const int64_t limit = c.rate / 50;
    std::vector<uint8_t> out(1 << 20);
    // Onsets after 30 to 59 blocks of silence meet the engine's sequences at
    // different places.
    for (int64_t silentBlocks = 30; silentBlocks < 60; ++silentBlocks) {
        lentavo_stream_config config = lentavo_stream_config_for(c.rate, c.channels, c.format);
        config.latency = LENTAVO_LATENCY_LOW;
        lentavo_stream* s = lentavo_stream_open(&config, nullptr);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(lentavo_stream_set_rate(s, c.speed, LENTAVO_RATE_SPEED), LENTAVO_OK);
        const int64_t onset = silentBlocks * block;
        const std::vector<uint8_t> input = SilenceThenTone(c, onset, onset + limit);
        bool heard = false;
        for (int64_t received = 0; received < onset + limit && !heard; received += block) {
            int32_t written = 0;
            ASSERT_EQ(lentavo_stream_process(s, input.data() + received * frameBytes,
                                             static_cast<int32_t>(block * frameBytes), out.data(),
                                             static_cast<int32_t>(out.size()), &written),
                      LENTAVO_OK);
            heard = !AllZero(out, 0, static_cast<std::size_t>(written));
        }
        EXPECT_TRUE(heard) << "onset after " << silentBlocks << " blocks";
        lentavo_stream_destroy(s);
    }
}

constexpr int32_t kLow = LENTAVO_LATENCY_LOW;

INSTANTIATE_TEST_SUITE_P(
    EveryRate, LowLatencyOnset,
    ::testing::Values(LatencyCase{"at8kSlowest", LENTAVO_ENGINE_NATIVE, 8000, 1, LENTAVO_INT16, 0.1, 80, kLow},
                      LatencyCase{"at8kSlow", LENTAVO_ENGINE_NATIVE, 8000, 1, LENTAVO_INT16, 0.5, 80, kLow},
                      LatencyCase{"at8kNormal", LENTAVO_ENGINE_NATIVE, 8000, 1, LENTAVO_INT16, 1.0, 80, kLow},
                      LatencyCase{"at16kFast", LENTAVO_ENGINE_NATIVE, 16000, 1, LENTAVO_INT16, 1.5, 160, kLow},
                      LatencyCase{"at16kFastest", LENTAVO_ENGINE_NATIVE, 16000, 1, LENTAVO_FLOAT32, 10.0, 160, kLow},
                      LatencyCase{"at44kStereo", LENTAVO_ENGINE_NATIVE, 44100, 2, LENTAVO_FLOAT32, 2.5, 441, kLow},
                      LatencyCase{"at48kStereo", LENTAVO_ENGINE_NATIVE, 48000, 2, LENTAVO_INT16, 0.7, 480, kLow},
                      LatencyCase{"at48kVeryFast", LENTAVO_ENGINE_NATIVE, 48000, 1, LENTAVO_INT16, 4.0, 480, kLow},
                      LatencyCase{"at96k", LENTAVO_ENGINE_NATIVE, 96000, 1, LENTAVO_INT16, 3.0, 960, kLow}),
    [](const ::testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

constexpr int32_t kNative = LENTAVO_ENGINE_NATIVE;
constexpr int32_t kClassic = LENTAVO_ENGINE_CLASSIC;
constexpr int32_t kLowMode = LENTAVO_LATENCY_LOW;

INSTANTIATE_TEST_SUITE_P(
    BothEngines, StreamLatency,
    ::testing::Values(LatencyCase{"native8kMono10ms", kNative, 8000, 1, LENTAVO_INT16, 1.0, 80},
                      LatencyCase{"native8kMonoSlow", kNative, 8000, 1, LENTAVO_INT16, 0.5, 80},
                      LatencyCase{"native8kMonoFrameByFrame", kNative, 8000, 1, LENTAVO_INT16, 1.5, 1},
                      LatencyCase{"native16kMonoFast", kNative, 16000, 1, LENTAVO_INT16, 3.0, 160},
                      LatencyCase{"native16kMonoFastest", kNative, 16000, 1, LENTAVO_FLOAT32, 10.0, 37},
                      LatencyCase{"native44kStereo", kNative, 44100, 2, LENTAVO_FLOAT32, 0.7, 441},
                      LatencyCase{"native48kStereoBigBlocks", kNative, 48000, 2, LENTAVO_INT16, 1.25, 4096},
                      LatencyCase{"native48k6ch", kNative, 48000, 6, LENTAVO_FLOAT32, 2.0, 480},
                      LatencyCase{"native192k8chSlowest", kNative, 192000, 8, LENTAVO_INT16, 0.1, 1920},
                      LatencyCase{"native8kLowSlow", kNative, 8000, 1, LENTAVO_INT16, 0.5, 80, kLowMode},
                      LatencyCase{"native16kLowFastFrameByFrame", kNative, 16000, 1, LENTAVO_INT16, 2.0, 1, kLowMode},
                      LatencyCase{"native44kLowStereo", kNative, 44100, 2, LENTAVO_FLOAT32, 0.7, 441, kLowMode},
                      LatencyCase{"native48kLowFastest", kNative, 48000, 2, LENTAVO_INT16, 10.0, 4096, kLowMode},
                      LatencyCase{"classicNormal", kClassic, 8000, 1, LENTAVO_INT16, 1.0, 80},
                      LatencyCase{"classicSlow", kClassic, 8000, 1, LENTAVO_INT16, 0.5, 80},
                      LatencyCase{"classicFast", kClassic, 8000, 1, LENTAVO_INT16, 2.0, 37},
                      LatencyCase{"classicFrameByFrame", kClassic, 8000, 1, LENTAVO_INT16, 1.5, 1}),
    [](const ::testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

}  // namespace
