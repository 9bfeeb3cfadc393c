// A low-latency stream right after a rate change: an onset that starts a
// 10 ms block shortly after the speed changed is in the output by the end of
// the second block after it (20 ms), as it is once a speed has held, and
// lentavo_stream_latency places it where it comes out; and the new speed
// itself is in the output within the same 20 ms of input. Each case changes the
// speed at a block's start after 30 to 33 blocks and starts the onset 0 to
// 120 ms later, so that the change meets fades, leads and lags of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lentavo.h"

namespace {

struct ChangeCase {
    const char* name;
    int32_t rate;
    int32_t channels;
    int32_t format;
    double from;
    double to;
};

constexpr int kFirstChangeBlock = 30;
constexpr int kChangeBlocks = 4;
const int kOnsetDelayBlocks[] = {0, 1, 2, 3, 5, 8, 12};

// Where the onset may come out from where the figure places it, as in the
// latency test: the edge of a cross-fade can round the tone's first sample
// to zero.
constexpr double kToleranceMillis = 1.0;

int32_t BytesPerSample(int32_t format)
{
    return format == LENTAVO_FLOAT32 ? 4 : 2;
}

// Frame f of silence that turns at `onset` into a tone (220 Hz, 30 Hz
// higher per channel) that goes on.
void FillBlock(const ChangeCase& c, int64_t first, int64_t frames, int64_t onset, std::vector<uint8_t>& bytes)
{
    const int32_t width = BytesPerSample(c.format);
    bytes.assign(static_cast<std::size_t>(frames * c.channels * width), 0);
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t f = first + i;
        if (f < onset) {
            continue;
        }
        const double t = static_cast<double>(f - onset) / c.rate;
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            const double v = 0.5 * std::sin(2.0 * 3.14159265358979 * (220.0 + 30.0 * ch) * t + 0.3);
            uint8_t* at = &bytes[static_cast<std::size_t>((i * c.channels + ch) * width)];
            if (c.format == LENTAVO_FLOAT32) {
                const auto s = static_cast<float>(v);
                std::memcpy(at, &s, 4);
            } else {
                const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
                std::memcpy(at, &s, 2);
            }
        }
    }
}

bool AnyNonZero(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes) {
        if (b != 0) {
            return true;
        }
    }
    return false;
}

// The onset's block in the run: what came out, and where the figure placed
// the output after every call.
struct OnsetRun {
    bool heardInTime = false;
    bool changeInTime = false;  // the output reached the change by the end of the second block after it
    std::string misplaced;      // the first call whose figure disagreed with the output, if any
};

OnsetRun FeedOnsetAfterChange(const ChangeCase& c, int changeBlock, int onsetBlock)
{
    lentavo_stream_config config = lentavo_stream_config_for(c.rate, c.channels, c.format);
    config.latency = LENTAVO_LATENCY_LOW;
    lentavo_stream* s = lentavo_stream_open(&config, nullptr);
    OnsetRun run;
    if (s == nullptr || lentavo_stream_set_rate(s, c.from, LENTAVO_RATE_SPEED) != LENTAVO_OK) {
        run.misplaced = "no stream";
        lentavo_stream_destroy(s);
        return run;
    }
    const int64_t frameBytes = static_cast<int64_t>(c.channels) * BytesPerSample(c.format);
    const int64_t block = c.rate / 100;
    const int64_t onset = onsetBlock * block;
    const auto tolerance = static_cast<int64_t>(kToleranceMillis * c.rate / 1000.0);
    std::vector<uint8_t> input;
    std::vector<uint8_t> out(1 << 20);
    bool heard = false;
    int64_t outputBytes = 0;
    int64_t changeAt = -1;  // where the new speed starts in the output, in bytes
    for (int b = 0; b <= onsetBlock + 1; ++b) {
        if (b == changeBlock) {
            if (lentavo_stream_set_rate(s, c.to, LENTAVO_RATE_SPEED) != LENTAVO_OK) {
                run.misplaced = "rate refused";
                break;
            }
            changeAt = lentavo_stream_total_output(s, 0);
        }
        FillBlock(c, b * block, block, onset, input);
        int32_t written = 0;
        if (lentavo_stream_process(s, input.data(), static_cast<int32_t>(input.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &written) != LENTAVO_OK) {
            run.misplaced = "process failed";
            break;
        }
        heard = heard || AnyNonZero(std::vector<uint8_t>(out.begin(), out.begin() + written));
        outputBytes += written;
        if (b == changeBlock + 1) {
            run.changeInTime = outputBytes >= changeAt;
        }
        const int64_t reached = (b + 1) * block - lentavo_stream_latency(s) / frameBytes;
        const bool wrong = reached < onset - tolerance ? heard : (reached > onset + tolerance && !heard);
        if (wrong && run.misplaced.empty()) {
            run.misplaced = "block " + std::to_string(b) + ": reached " + std::to_string(reached) + " of onset " +
                            std::to_string(onset) + (heard ? ", heard" : ", not heard");
        }
    }
    run.heardInTime = heard;
    lentavo_stream_destroy(s);
    return run;
}

class LowLatencyAfterChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(LowLatencyAfterChange, AnOnsetAndTheNewSpeedComeOutWithin20MillisecondsWhereTheFigurePlacesThem)
{
    const ChangeCase& c = GetParam();
    for (int change = kFirstChangeBlock; change < kFirstChangeBlock + kChangeBlocks; ++change) {
        for (int delay : kOnsetDelayBlocks) {
            const OnsetRun run = FeedOnsetAfterChange(c, change, change + delay);
            EXPECT_TRUE(run.heardInTime) << "change after " << change << " blocks, onset " << delay * 10 << " ms later";
            EXPECT_TRUE(run.changeInTime) << "change after " << change << " blocks";
            EXPECT_EQ(run.misplaced, "") << "change after " << change << " blocks, onset " << delay * 10 << " ms later";
        }
    }
}

constexpr int32_t kInt16 = LENTAVO_INT16;
constexpr int32_t kFloat = LENTAVO_FLOAT32;

INSTANTIATE_TEST_SUITE_P(SpeedPairs, LowLatencyAfterChange,
                         ::testing::Values(ChangeCase{"at8kNormalToHalf", 8000, 1, kInt16, 1.0, 0.5},
                                           ChangeCase{"at8kHalfToDouble", 8000, 1, kInt16, 0.5, 2.0},
                                           ChangeCase{"at8kJustFastToSlowest", 8000, 1, kInt16, 1.1, 0.1},
                                           ChangeCase{"at8kDoubleToSlow", 8000, 1, kInt16, 2.0, 0.7},
                                           ChangeCase{"at8kSlowestToFastest", 8000, 1, kInt16, 0.1, 10.0},
                                           ChangeCase{"at8kFastestToSlowest", 8000, 1, kInt16, 10.0, 0.1},
                                           ChangeCase{"at8kDoubleToFastest", 8000, 1, kInt16, 2.0, 10.0},
                                           ChangeCase{"at8kTripleToHalf", 8000, 1, kInt16, 3.0, 0.5},
                                           ChangeCase{"at16kSlowToFast", 16000, 1, kFloat, 0.7, 1.5},
                                           ChangeCase{"at16kFastToHalf", 16000, 1, kFloat, 1.5, 0.5},
                                           ChangeCase{"at16kHalfToNormal", 16000, 1, kInt16, 0.5, 1.0},
                                           ChangeCase{"at44kStereoDoubleToSlow", 44100, 2, kFloat, 2.0, 0.7},
                                           ChangeCase{"at44kStereoHalfToDouble", 44100, 2, kFloat, 0.5, 2.0},
                                           ChangeCase{"at48kStereoNormalToHalf", 48000, 2, kInt16, 1.0, 0.5},
                                           ChangeCase{"at48kStereoSlowestToFastest", 48000, 2, kInt16, 0.1, 10.0},
                                           ChangeCase{"at48kFastToHalf", 48000, 1, kInt16, 1.5, 0.5},
                                           ChangeCase{"at48kFastToFastest", 48000, 1, kFloat, 1.5, 10.0},
                                           ChangeCase{"at48kFastestToNormal", 48000, 1, kFloat, 10.0, 1.0}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
