// Speed maps in the tool (--speed-map FILE, -s SPEED@TIME,...): each change
// at its exact input frame through the native engine's rate changes, the
// output as long as the engine's stretches promise, whatever the reads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "native_stretcher.h"
#include "test_signals.h"
#include "tool_runner.h"

namespace {

using testing_signals::Bytes;

constexpr int kRate = 16000;
// 48123 frames, a little over 3 s, so that the input goes on past the last change tested (frame
// 40000) and ends off a whole second.
constexpr std::size_t kFrames = 3 * kRate + 123;

// Speeds from input frames on, as the engine takes them.
using Changes = std::vector<std::pair<std::int64_t, double>>;

// The engine fed frame by frame up to each change, the rate set there.
Bytes EngineWithChanges(const Bytes& input, double before, const Changes& changes)
{
    lentavo::NativeStretcher stretcher({kRate, 1, lentavo::SampleFormat::kInt16});
    EXPECT_TRUE(stretcher.SetRate(before, lentavo::kRateSpeed));
    Bytes out;
    std::int64_t fed = 0;
    // Takes an absolute frame, not a count, and sends what lies between it and the bytes already
    // fed. A frame is 2 bytes: after feed(20000), feed(40000) sends 80000 - 40000 = 40000 bytes. A
    // change at frame 0 sends none.
    auto feed = [&](std::int64_t toFrame) {
        const std::int64_t bytes = 2 * toFrame - fed;
        // Asked anew for each piece, after the latest SetRate, so that the room matches the speed
        // the piece is processed at.
        Bytes piece(static_cast<std::size_t>(stretcher.OutputBytesFor(bytes)));
        const std::int64_t written = stretcher.Process(input.data() + fed, bytes, piece.data());
        out.insert(out.end(), piece.begin(), piece.begin() + written);
        fed += bytes;
    };
    // The frames must not go backwards, as the byte count in feed would turn negative.
    for (const auto& [frame, speed] : changes) {
        // Feeding comes before SetRate, so the frames ahead of the change still go in at the old
        // speed.
        feed(frame);
        EXPECT_TRUE(stretcher.SetRate(speed, lentavo::kRateSpeed));
    }
    feed(static_cast<std::int64_t>(input.size() / 2));
    // Whatever the engine still holds after the last piece belongs to the output and counts
    // towards the promised length.
    Bytes tail(static_cast<std::size_t>(stretcher.FlushBytes()));
    stretcher.Flush(tail.data());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// floor(frames / speed + 0.5) for each stretch between changes, in bytes.
std::size_t PromisedBytes(double before, const Changes& changes)
{
    std::int64_t from = 0;
    double speed = before;
    std::int64_t frames = 0;
    auto add = [&](std::int64_t to) {
        // Stretches are rounded one by one, not as a sum. For changes at 20000 (1.5) and 40000
        // (0.75) after 1.0 the 48123 frames give 20000 + 13333 + 10831 = 44164 frames, 88328
        // bytes. The cast cuts off the fraction, which with 0.5 added rounds to the nearest frame.
        frames += static_cast<std::int64_t>(static_cast<double>(to - from) * (1.0 / speed) + 0.5);
    };
    for (const auto& [frame, next] : changes) {
        add(frame);
        from = frame;
        speed = next;
    }
    // The last stretch runs to kFrames, so the result holds only for inputs of that length.
    add(static_cast<std::int64_t>(kFrames));
    return static_cast<std::size_t>(2 * frames);
}

// A map as the tool is given it, beside the same map as the engine is given it. before is the
// speed up to the first change, and changes must not be empty, as the test moves the last one.
struct MapRun {
    const char* name;
    std::vector<std::string> options;  // "MAP" stands for the map file's path
    const char* mapFile;
    double before;
    Changes changes;
};

void PrintTo(const MapRun& c, std::ostream* os)
{
    *os << c.name;
}

class SpeedMap : public ::testing::TestWithParam<MapRun> {};

TEST_P(SpeedMap, ChangesAtTheExactFrameWithThePromisedLength)
{
    const MapRun& c = GetParam();
    tool::TempDir dir;
    const Bytes input = testing_signals::SpeechLike(kFrames, 7);
    tool::WriteAudio(dir / "in.wav", input, kRate, 1);
    tool::WriteText(dir / "map.txt", c.mapFile);
    std::vector<std::string> args;
    // The map's path is known only once the temporary directory exists, so the placeholder is
    // replaced here. The short forms leave it out, and the empty map file written for them goes
    // unused.
    for (const std::string& option : c.options) {
        args.push_back(option == "MAP" ? (dir / "map.txt").string() : option);
    }
    std::vector<std::string> fromFile = args;
    fromFile.insert(fromFile.end(), {(dir / "in.wav").string(), (dir / "out.wav").string()});
    const tool::Result r = tool::RunTool(fromFile);
    ASSERT_EQ(r.status, 0) << r.err;

    const Bytes expected = EngineWithChanges(input, c.before, c.changes);
    const tool::Audio out = tool::ReadAudio(dir / "out.wav");
    // The length is checked against the formula as well as the engine's output, so an engine that
    // broke its promise would not pass by agreeing with the tool.
    EXPECT_EQ(out.pcm.size(), PromisedBytes(c.before, c.changes));
    EXPECT_EQ(out.pcm, expected);
    char seconds[32];
    // 16000 frames of 2 bytes are 32000 bytes a second, so 88328 bytes read "2.76 s out".
    std::snprintf(seconds, sizeof seconds, "%.2f s out", static_cast<double>(expected.size()) / (2.0 * kRate));
    EXPECT_NE(r.err.find(seconds), std::string::npos) << r.err;

    // One frame later is another output: the change lands where it is asked.
    Changes later = c.changes;
    // Moves only the last change, for instance from frame 40000 to 40001. Were the outputs still
    // equal, the comparison above could not tell an exact change from one a frame late.
    later.back().first += 1;
    EXPECT_NE(out.pcm, EngineWithChanges(input, c.before, later));

    // From a pipe the reads are small and fall elsewhere: the same bytes.
    tool::WriteText(dir / "in.raw", std::string(input.begin(), input.end()));
    std::vector<std::string> piped = args;
    // The headerless form needs the rate spelled out, as the tool's default for it is 8 kHz. The
    // output is then bare samples and can be compared without reading a header.
    piped.insert(piped.end(), {"--raw", "--raw-rate", std::to_string(kRate), "-", "-"});
    const tool::Result p = tool::RunBetweenPipes(piped, dir / "in.raw");
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(Bytes(p.out.begin(), p.out.end()), expected);
}

// In short_form the entry at time 0 sets the speed from the start, so it appears as before and not
// among the changes.
INSTANTIATE_TEST_SUITE_P(
    Maps, SpeedMap,
    ::testing::Values(
        // 1.25 s at 16 kHz is frame 20000; 0:02.5 is 40000.
        MapRun{"file_from_zero",
               {"--speed-map", "MAP"},
               "# lecture\n0 1.0\n\n1.25 1.5  # faster\n0:02.5 0.75\n",
               1.0,
               {{0, 1.0}, {20000, 1.5}, {40000, 0.75}}},
        MapRun{"s_rate_before_first_time", {"-s", "2", "--speed-map", "MAP"}, "1.25 0.5\n", 2.0, {{20000, 0.5}}},
        MapRun{"short_form", {"-s", "1.0@0,1.5@0:01.25"}, "", 1.0, {{20000, 1.5}}},
        // 1.00003 s is 16000.48 frames: the nearest frame, 16000.
        MapRun{"nearest_frame", {"-s", "1.2@1.00003,3@2"}, "", 1.0, {{16000, 1.2}, {32000, 3.0}}}),
    [](const ::testing::TestParamInfo<MapRun>& info) { return std::string(info.param.name); });

TEST(SpeedMapTool, ChangesPastTheEndLeaveTheOutputAsWithout)
{
    tool::TempDir dir;
    const Bytes input = testing_signals::SpeechLike(kFrames, 8);
    tool::WriteAudio(dir / "in.wav", input, kRate, 1);
    // 10:00 is 600 s, far past the roughly 3 s of input, so only the 1.5 from time 0 takes effect.
    ASSERT_EQ(tool::RunTool({"-s", "1.5@0,3@10:00", (dir / "in.wav").string(), (dir / "map.wav").string()}).status, 0);
    ASSERT_EQ(tool::RunTool({"-s", "1.5", (dir / "in.wav").string(), (dir / "one.wav").string()}).status, 0);
    EXPECT_EQ(tool::ReadAudio(dir / "map.wav").pcm, tool::ReadAudio(dir / "one.wav").pcm);
    // Run once more to look at the messages: a change that is never reached is reported on the
    // error output, though the run above shows that it does not make the tool fail.
    const tool::Result r =
        tool::RunTool({"-s", "1.5@0,3@10:00", (dir / "in.wav").string(), (dir / "again.wav").string()});
    EXPECT_NE(r.err.find("ends before the speed map's last time"), std::string::npos) << r.err;
}

// A map the tool must refuse. says is a part of the expected message, with the line number where
// the case is about one.
struct BadMap {
    const char* name;
    std::vector<std::string> options;
    const char* mapFile;
    const char* says;  // in the message
};

void PrintTo(const BadMap& c, std::ostream* os)
{
    *os << c.name;
}

class BadSpeedMap : public ::testing::TestWithParam<BadMap> {};

TEST_P(BadSpeedMap, FailsInOneLineBeforeWriting)
{
    const BadMap& c = GetParam();
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(kRate, 9), kRate, 1);
    tool::WriteText(dir / "map.txt", c.mapFile);
    std::vector<std::string> args;
    for (const std::string& option : c.options) {
        args.push_back(option == "MAP" ? (dir / "map.txt").string() : option);
    }
    args.insert(args.end(), {(dir / "in.wav").string(), (dir / "out.wav").string()});
    const tool::Result r = tool::RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The message must start at position 0, so nothing may be printed ahead of the tool's name.
    EXPECT_EQ(r.err.find("lentavo: "), 0u) << r.err;
    // The map has to be checked before the output is created, or a refused run would leave a file
    // behind.
    EXPECT_FALSE(tool::fs::exists(dir / "out.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Refused, BadSpeedMap,
    ::testing::Values(
        BadMap{"time_not_growing", {"--speed-map", "MAP"}, "0 1\n0:10 1.5\n10 2\n", "line 3: time 10 does not come"},
        BadMap{"speed_out_of_range", {"--speed-map", "MAP"}, "0 1\n1 10.5\n", "line 2: speed 10.5 is outside"},
        BadMap{"speed_not_a_number", {"--speed-map", "MAP"}, "0 fast\n", "line 1: 'fast' is not a speed"},
        BadMap{"seconds_past_59", {"--speed-map", "MAP"}, "1:60 1.5\n", "'1:60' is not a time"},
        BadMap{"negative_time", {"--speed-map", "MAP"}, "-1 1.5\n", "'-1' is not a time"},
        BadMap{"missing_speed", {"--speed-map", "MAP"}, "# start\n0:30\n", "line 2: give a time and a speed"},
        BadMap{"extra_field", {"--speed-map", "MAP"}, "0 1 2\n", "line 1: give a time and a speed"},
        BadMap{"only_comments", {"--speed-map", "MAP"}, "# nothing\n\n", "holds no TIME SPEED line"},
        BadMap{"no_such_file", {"--speed-map", "/nonexistent/map.txt"}, "", "cannot read the speed map"},
        BadMap{"short_form_entry", {"-s", "1@0,1.5"}, "", "'1.5' is not SPEED@TIME"},
        BadMap{"short_form_speed", {"-s", "0.05@0"}, "", "speed 0.05 is outside the working range"},
        BadMap{"two_maps", {"-s", "1@0", "--speed-map", "MAP"}, "0 1\n", "give one speed map"},
        BadMap{"classic", {"--classic", "-s", "1@0,2@0:01"}, "", "not --classic"}),
    [](const ::testing::TestParamInfo<BadMap>& info) { return std::string(info.param.name); });

TEST(SpeedMapTool, ContentErrorsAreOneLine)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(kRate, 10), kRate, 1);
    tool::WriteText(dir / "map.txt", "0 1\n1 x\n");
    const tool::Result r =
        tool::RunTool({"--speed-map", (dir / "map.txt").string(), (dir / "in.wav").string(), (dir / "o.wav").string()});
    EXPECT_EQ(r.status, 1);
    // The whole error text is compared, so a second line or a summary would fail. It names the map
    // file and the line, as the user has to find the entry.
    EXPECT_EQ(r.err, "lentavo: " + (dir / "map.txt").string() +
                         ": line 2: 'x' is not a speed: give a number written in decimal\n");
}

}  // namespace
