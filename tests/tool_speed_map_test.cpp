// The tool's native stretch step under a speed map, linked directly: the
// length it announces before any input is the length it gives, and the
// pieces the input comes in never change the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_stretch.h"
#include "sample_sink.h"
#include "speed_map.h"
#include "test_signals.h"
#include "tool_error.h"

namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 3 * kRate + 37;

class Collected : public SampleSink {
public:
    void Write(const std::uint8_t* bytes, std::size_t count) override { data.insert(data.end(), bytes, bytes + count); }
    std::vector<std::uint8_t> data;
};

struct StretchRun {
    std::int64_t announced = 0;
    std::vector<std::uint8_t> output;
};

// The input through a stretch step with map, piece frames at a time.
StretchRun Through(const SpeedMap& map, double before, std::size_t piece)
{
    const testing_signals::Bytes input = testing_signals::SpeechLike(kFrames, 4);
    NativeStretch<std::int16_t> stretch(before, lentavo::kRateSpeed, kRate, 1, lentavo::NativeLatency::kDefault);
    stretch.FollowSpeedMap(map);
    StretchRun run;
    run.announced = stretch.ExpectedOutputBytes(static_cast<std::int64_t>(2 * kFrames));
    Collected sink;
    for (std::size_t at = 0; at < kFrames; at += piece) {
        const std::size_t n = std::min(piece, kFrames - at);
        std::int16_t* room = stretch.InputRoom(n);
        for (std::size_t i = 0; i < n; ++i) {
            room[i] = static_cast<std::int16_t>(testing_signals::GetSample(input, at + i));
        }
        stretch.Commit(n, sink);
    }
    stretch.Finish(sink);
    run.output = sink.data;
    return run;
}

struct MapCase {
    const char* name;
    SpeedMap map;
    double before;
};

void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

class MappedStretch : public ::testing::TestWithParam<MapCase> {};

TEST_P(MappedStretch, GivesTheAnnouncedLengthWhateverThePieces)
{
    const MapCase& c = GetParam();
    const StretchRun whole = Through(c.map, c.before, kFrames);
    EXPECT_EQ(static_cast<std::int64_t>(whole.output.size()), whole.announced);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{4096}}) {
        const StretchRun pieces = Through(c.map, c.before, piece);
        EXPECT_EQ(pieces.announced, whole.announced) << piece;
        EXPECT_EQ(pieces.output, whole.output) << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, MappedStretch,
    ::testing::Values(MapCase{"rising", {{0.0, 1.0}, {0.5, 1.5}, {1.0, 2.5}, {2.0, 0.6}}, 1.0},
                      // The second entry repeats the speed in force: no new stretch, so
                      // frames 4001 to 20001 round once (16000 * 2 / 3), not twice.
                      MapCase{"repeated_speed", {{0.500125, 1.5}, {1.00025, 1.5}, {2.500125, 0.8}}, 1.0},
                      // 0.00001 s and 0.00002 s both fall on frame 0.
                      MapCase{"same_frame", {{0.00001, 3.0}, {0.00002, 0.7}, {1.5, 2.0}}, 1.0},
                      MapCase{"past_the_end", {{1.0, 0.5}, {60.0, 4.0}}, 2.0},
                      MapCase{"one_frame_stretch", {{1.0, 1.5}, {1.000125, 0.4}}, 1.0}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

}  // namespace
