// Native streams through the C handles: opening from a configuration, and the
// lentavo_stream_* functions on them, against the engine's class.
#include <gtest/gtest.h>

#include <cstring>

#include "lentavo.h"
#include "native_test_support.h"
#include "time_stretcher.h"

namespace {

using native_testing::Bytes;

// Owns one handle for a scope: the constructor opens it and the destructor destroys it, also when
// opening failed and s is null, as happens for each refused configuration in the table below.
struct Opened {
    explicit Opened(const lentavo_stream_config& config) : s(lentavo_stream_open(&config, &error)) {}
    ~Opened() { lentavo_stream_destroy(s); }
    // Has to stay declared before s. Members are initialised in declaration order, so this zero is
    // in place before the open call writes its code through the pointer; the other way round, the
    // zero would wipe out that code.
    int32_t error = 0;
    lentavo_stream* s;
};

// Eight kHz, mono and 16-bit is the layout the tests expect the classic engine to accept; the
// table below has it refused at 16 kHz and in float.
lentavo_stream_config Classic()
{
    lentavo_stream_config c = lentavo_stream_config_for(8000, 1, LENTAVO_INT16);
    c.engine = LENTAVO_ENGINE_CLASSIC;
    return c;
}

struct ConfigCase {
    const char* name;
    lentavo_stream_config config;
    int32_t expected;
};

// Works on its own copy and returns it, so calls can be nested to set several fields, as the case
// of low latency with a max pause does. The pointer to member lets one helper serve the int32_t
// fields.
lentavo_stream_config With(lentavo_stream_config c, int32_t lentavo_stream_config::*field, int32_t value)
{
    c.*field = value;
    return c;
}

// A 16 kHz mono int16 configuration with one field set.
lentavo_stream_config Native16k(int32_t lentavo_stream_config::*field, int32_t value)
{
    return With(lentavo_stream_config_for(16000, 1, LENTAVO_INT16), field, value);
}

// Sets just the first reserved element, which is enough to have the configuration refused.
lentavo_stream_config Reserved(lentavo_stream_config c, int32_t value)
{
    c.reserved[0] = value;
    return c;
}

lentavo_stream_config Engine(lentavo_stream_config c, int32_t engine)
{
    c.engine = engine;
    return c;
}

lentavo_stream_config Latency(lentavo_stream_config c, int32_t latency)
{
    c.latency = latency;
    return c;
}

// Each configuration goes through both the check and a real open, which must agree: the same code
// from both, and a handle exactly when that code is LENTAVO_OK.
TEST(NativeStreamApi, ConfigurationsAreCheckedBeforeAnythingIsAllocated)
{
    // Limits are probed from just outside: 7999 and 192001 Hz fail where 8000 and 192000 pass, and
    // nine channels fail where eight pass. Speeds in pauses are in thousandths, so 2000 is 2.0 and
    // 10001 is just past 10. Some rows combine settings that are accepted singly, such as low
    // latency with a max pause, and expect the pair to be refused.
    const ConfigCase cases[] = {
        {"8k mono int16", lentavo_stream_config_for(8000, 1, LENTAVO_INT16), LENTAVO_OK},
        {"192k 8ch float", lentavo_stream_config_for(192000, 8, LENTAVO_FLOAT32), LENTAVO_OK},
        {"44.1k stereo float", lentavo_stream_config_for(44100, 2, LENTAVO_FLOAT32), LENTAVO_OK},
        {"rate too low", lentavo_stream_config_for(7999, 1, LENTAVO_INT16), LENTAVO_ERR_UNSUPPORTED},
        {"rate too high", lentavo_stream_config_for(192001, 1, LENTAVO_INT16), LENTAVO_ERR_UNSUPPORTED},
        {"no channels", lentavo_stream_config_for(16000, 0, LENTAVO_INT16), LENTAVO_ERR_UNSUPPORTED},
        {"nine channels", lentavo_stream_config_for(16000, 9, LENTAVO_INT16), LENTAVO_ERR_UNSUPPORTED},
        {"unknown format", lentavo_stream_config_for(16000, 1, 7), LENTAVO_ERR_UNSUPPORTED},
        {"reserved set", Reserved(lentavo_stream_config_for(16000, 1, LENTAVO_INT16), 1), LENTAVO_ERR_UNSUPPORTED},
        {"low latency", Latency(lentavo_stream_config_for(48000, 2, LENTAVO_FLOAT32), LENTAVO_LATENCY_LOW), LENTAVO_OK},
        {"unknown latency", Latency(lentavo_stream_config_for(16000, 1, LENTAVO_INT16), 2), LENTAVO_ERR_UNSUPPORTED},
        {"negative latency", Latency(lentavo_stream_config_for(16000, 1, LENTAVO_INT16), -1), LENTAVO_ERR_UNSUPPORTED},
        {"classic low latency", Latency(Classic(), LENTAVO_LATENCY_LOW), LENTAVO_ERR_UNSUPPORTED},
        {"max pause 400 ms", Native16k(&lentavo_stream_config::max_pause_ms, 400), LENTAVO_OK},
        {"max pause 99 ms", Native16k(&lentavo_stream_config::max_pause_ms, 99), LENTAVO_ERR_UNSUPPORTED},
        {"max pause 60001 ms", Native16k(&lentavo_stream_config::max_pause_ms, 60001), LENTAVO_ERR_UNSUPPORTED},
        {"pause speed 2", Native16k(&lentavo_stream_config::pause_speed_milli, 2000), LENTAVO_OK},
        {"pause speed 0.999", Native16k(&lentavo_stream_config::pause_speed_milli, 999), LENTAVO_ERR_UNSUPPORTED},
        {"pause speed 10.001", Native16k(&lentavo_stream_config::pause_speed_milli, 10001), LENTAVO_ERR_UNSUPPORTED},
        {"classic with a max pause", With(Classic(), &lentavo_stream_config::max_pause_ms, 400),
         LENTAVO_ERR_UNSUPPORTED},
        {"low latency with a max pause",
         With(Native16k(&lentavo_stream_config::latency, LENTAVO_LATENCY_LOW), &lentavo_stream_config::max_pause_ms,
              400),
         LENTAVO_ERR_UNSUPPORTED},
        {"unknown engine", Engine(lentavo_stream_config_for(16000, 1, LENTAVO_INT16), 2), LENTAVO_ERR_UNSUPPORTED},
        {"classic", Classic(), LENTAVO_OK},
        {"classic at 16k", Engine(lentavo_stream_config_for(16000, 1, LENTAVO_INT16), LENTAVO_ENGINE_CLASSIC),
         LENTAVO_ERR_UNSUPPORTED},
        {"classic in float", Engine(lentavo_stream_config_for(8000, 1, LENTAVO_FLOAT32), LENTAVO_ENGINE_CLASSIC),
         LENTAVO_ERR_UNSUPPORTED},
    };
    for (const ConfigCase& c : cases) {
        EXPECT_EQ(lentavo_stream_config_check(&c.config), c.expected) << c.name;
        // Lives for one turn of the loop, so each handle is gone before the next configuration is
        // opened.
        const Opened opened(c.config);
        EXPECT_EQ(opened.error, c.expected) << c.name;
        EXPECT_EQ(opened.s != nullptr, c.expected == LENTAVO_OK) << c.name;
    }
    EXPECT_EQ(lentavo_stream_config_check(nullptr), LENTAVO_ERR_BAD_ARGUMENT);
    // The error pointer is null here too: open must report the failure by its null result alone.
    EXPECT_EQ(lentavo_stream_open(nullptr, nullptr), nullptr);
}

// Feeds a handle in the given blocks and flushes it.
Bytes ThroughHandle(lentavo_stream* s, const Bytes& input, std::size_t block)
{
    // The block is in bytes, and for a native handle it must be a whole number of frames, since a
    // part frame is refused. The last block may be shorter. This helper expects each call to fill
    // exactly the room announced, so it doesn't suit a stream that shortens pauses.
    Bytes all;
    for (std::size_t pos = 0; pos < input.size(); pos += block) {
        const auto n = static_cast<int32_t>(std::min(block, input.size() - pos));
        // Asked afresh before every block, because the answer depends on what the stream has
        // already taken in as well as on n.
        const int64_t room = lentavo_stream_max_output(s, n);
        EXPECT_GE(room, 0);
        Bytes out(static_cast<std::size_t>(room));
        // Starts at a value no successful call can report, so a call that leaves it unset fails
        // the comparison below.
        int32_t written = -1;
        EXPECT_EQ(lentavo_stream_process(s, input.data() + pos, n, out.data(), static_cast<int32_t>(room), &written),
                  LENTAVO_OK);
        EXPECT_EQ(written, room);
        all.insert(all.end(), out.begin(), out.end());
    }
    int32_t due = -1;
    // A flush without a buffer serves as a size query: it puts the bytes due into the last
    // argument and leaves the stream unflushed, so the second call can still deliver them. Only
    // when nothing is due does it return LENTAVO_OK.
    EXPECT_EQ(lentavo_stream_flush(s, nullptr, 0, &due), due == 0 ? LENTAVO_OK : LENTAVO_ERR_BUFFER_TOO_SMALL);
    Bytes tail(static_cast<std::size_t>(due));
    int32_t written = -1;
    EXPECT_EQ(lentavo_stream_flush(s, tail.data(), due, &written), LENTAVO_OK);
    EXPECT_EQ(written, due);
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// The class and the handle get the same second of input cut into different blocks, so equal bytes
// also show that the output doesn't depend on how the input is divided.
TEST(NativeStreamApi, HandleGivesTheClasssBytesInEveryFormat)
{
    struct Case {
        int32_t rate;
        int32_t channels;
        int32_t format;
        double speed;
    };
    const Case cases[] = {
        {16000, 1, LENTAVO_INT16, 1.5}, {44100, 2, LENTAVO_FLOAT32, 0.7}, {8000, 1, LENTAVO_FLOAT32, 2.5}};
    for (const Case& c : cases) {
        const lentavo::SampleFormat format =
            c.format == LENTAVO_INT16 ? lentavo::SampleFormat::kInt16 : lentavo::SampleFormat::kFloat32;
        const Bytes input = native_testing::Encode(native_testing::SpeechLike(c.rate, c.channels, c.rate, 7), format);

        lentavo::NativeStretcher reference({c.rate, c.channels, format});
        ASSERT_TRUE(reference.SetRate(c.speed, lentavo::kRateSpeed));
        const Bytes expected = native_testing::Run(reference, input, {4096});

        const Opened opened(lentavo_stream_config_for(c.rate, c.channels, c.format));
        ASSERT_NE(opened.s, nullptr);
        // Set once for both passes below: the flush that ends the first pass must keep the speed,
        // or the second would not match.
        ASSERT_EQ(lentavo_stream_set_rate(opened.s, c.speed, LENTAVO_RATE_SPEED), LENTAVO_OK);
        // For stereo float this is 2 * 4 = 8 bytes, so the first pass feeds blocks of 333 * 8 =
        // 2664 bytes.
        const std::size_t frameBytes = static_cast<std::size_t>(c.channels * (c.format == LENTAVO_INT16 ? 2 : 4));
        EXPECT_EQ(ThroughHandle(opened.s, input, 333 * frameBytes), expected) << c.rate << " Hz";
        // The flush left a fresh stream: the same input gives the same bytes.
        EXPECT_EQ(ThroughHandle(opened.s, input, 1000 * frameBytes), expected) << c.rate << " Hz, again";
    }
}

TEST(NativeStreamApi, PartFramesAndRatesOutsideTheRangeAreRefused)
{
    const Opened opened(lentavo_stream_config_for(16000, 2, LENTAVO_INT16));
    ASSERT_NE(opened.s, nullptr);
    const Bytes input(4 * 1000 + 2, 0);  // half a stereo frame too many
    // Taken before the refused calls, to be compared with the same query after them.
    const int64_t roomForWholeFrames = lentavo_stream_max_output(opened.s, 4 * 1000);
    Bytes out(1 << 16);
    int32_t written = -1;
    // The size query has no separate error argument: its code comes back in place of the size.
    EXPECT_EQ(lentavo_stream_max_output(opened.s, static_cast<int32_t>(input.size())), LENTAVO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(lentavo_stream_process(opened.s, input.data(), static_cast<int32_t>(input.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &written),
              LENTAVO_ERR_BAD_ARGUMENT);
    // A refused call still sets the count, from -1 to 0, so a caller can add it up without looking
    // at the result first.
    EXPECT_EQ(written, 0);
    EXPECT_EQ(lentavo_stream_max_output(opened.s, 4 * 1000), roomForWholeFrames);  // nothing was consumed

    // Values on both sides of the range, with 0.05 and 10.5 close to its ends; 10.0 itself is
    // accepted below.
    for (const double speed : {0.0, 0.05, 10.5, -1.0}) {
        EXPECT_EQ(lentavo_stream_set_rate(opened.s, speed, LENTAVO_RATE_SPEED), LENTAVO_ERR_BAD_ARGUMENT) << speed;
    }
    // The speed is a valid one, so it is the unknown rate kind, 9, that gets this refused.
    EXPECT_EQ(lentavo_stream_set_rate(opened.s, 1.5, 9), LENTAVO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(lentavo_stream_set_rate(opened.s, 10.0, LENTAVO_RATE_SPEED), LENTAVO_OK);
}

// Opening with the classic engine must give the same stream as lentavo_stream_create, byte for
// byte.
TEST(NativeStreamApi, ClassicConfigurationIsTheCreatedStream)
{
    const Bytes input =
        native_testing::Encode(native_testing::SpeechLike(8000, 1, 12000, 3), lentavo::SampleFormat::kInt16);
    lentavo_stream* created = lentavo_stream_create();
    const Opened opened(Classic());
    ASSERT_NE(created, nullptr);
    ASSERT_NE(opened.s, nullptr);
    ASSERT_EQ(lentavo_stream_set_rate(created, 1.5, LENTAVO_RATE_SPEED), LENTAVO_OK);
    ASSERT_EQ(lentavo_stream_set_rate(opened.s, 1.5, LENTAVO_RATE_SPEED), LENTAVO_OK);
    // Blocks of 777 bytes are odd, so they split 16-bit samples between calls; both classic
    // handles are expected to take them, whereas a native handle refuses part frames.
    EXPECT_EQ(ThroughHandle(opened.s, input, 777), ThroughHandle(created, input, 777));
    lentavo_stream_destroy(created);
}

}  // namespace

namespace {

// A handle with pause shortening gives the class's bytes; each call writes
// at most lentavo_stream_max_output, and lentavo_stream_total_output before
// the flush is the whole length.
TEST(NativeStreamApi, HandleShortensPausesAsTheClassDoes)
{
    // Three seconds at 16 kHz; the silence put in covers 22000 samples, far longer than the 300 ms
    // allowed.
    std::vector<float> samples = native_testing::SpeechLike(16000, 1, 48000, 5);
    std::fill(samples.begin() + 8000, samples.begin() + 30000, 0.0f);  // a pause of 1.4 s
    const Bytes input = native_testing::Encode(samples, lentavo::SampleFormat::kInt16);
    lentavo::NativeStretcher reference({16000, 1, lentavo::SampleFormat::kInt16}, lentavo::NativePauses{300, 2.0});
    ASSERT_TRUE(reference.SetRate(1.25, lentavo::kRateSpeed));
    Bytes expected;
    {
        // With pauses shortened this size is only an upper bound, so the bytes kept are cut to the
        // count Process returns. FlushBytes, below, is exact.
        Bytes out(static_cast<std::size_t>(reference.OutputBytesFor(static_cast<std::int64_t>(input.size()))));
        const std::int64_t written =
            reference.Process(input.data(), static_cast<std::int64_t>(input.size()), out.data());
        ASSERT_GE(written, 0);
        expected.assign(out.begin(), out.begin() + written);
        Bytes tail(static_cast<std::size_t>(reference.FlushBytes()));
        ASSERT_EQ(reference.Flush(tail.data()), static_cast<std::int64_t>(tail.size()));
        expected.insert(expected.end(), tail.begin(), tail.end());
    }
    // Makes sure the pause really was shortened, or the comparison at the end would show little.
    // The input is 96000 bytes, 76800 at speed 1.25; less 16000 bytes, which are 8000 samples, the
    // limit is 60800.
    ASSERT_LT(expected.size(), input.size() / 1.25 - 16000);  // at least half a second less

    lentavo_stream_config config = lentavo_stream_config_for(16000, 1, LENTAVO_INT16);
    // These two fields must match NativePauses{300, 2.0} above, with the speed given in
    // thousandths.
    config.max_pause_ms = 300;
    config.pause_speed_milli = 2000;
    const Opened opened(config);
    ASSERT_NE(opened.s, nullptr);
    ASSERT_EQ(lentavo_stream_set_rate(opened.s, 1.25, LENTAVO_RATE_SPEED), LENTAVO_OK);
    Bytes all;
    // 411 samples a call, where the class took everything at once: where a pause is shortened must
    // not depend on the block size.
    const std::size_t block = 2 * 411;
    for (std::size_t pos = 0; pos < input.size(); pos += block) {
        const auto n = static_cast<int32_t>(std::min(block, input.size() - pos));
        const int64_t room = lentavo_stream_max_output(opened.s, n);
        Bytes out(static_cast<std::size_t>(room));
        int32_t written = -1;
        ASSERT_EQ(
            lentavo_stream_process(opened.s, input.data() + pos, n, out.data(), static_cast<int32_t>(room), &written),
            LENTAVO_OK);
        EXPECT_LE(written, room);
        EXPECT_GE(lentavo_stream_latency(opened.s), 0);
        all.insert(all.end(), out.begin(), out.begin() + written);
    }
    // Has to be read before the flush, as it must already count the bytes that the flush will hand
    // out.
    const int64_t total = lentavo_stream_total_output(opened.s, 0);
    int32_t due = -1;
    // Unlike in ThroughHandle, some output must still be due here, so the query has to report a
    // buffer that is too small.
    ASSERT_EQ(lentavo_stream_flush(opened.s, nullptr, 0, &due), LENTAVO_ERR_BUFFER_TOO_SMALL);
    Bytes tail(static_cast<std::size_t>(due));
    int32_t written = -1;
    ASSERT_EQ(lentavo_stream_flush(opened.s, tail.data(), due, &written), LENTAVO_OK);
    all.insert(all.end(), tail.begin(), tail.begin() + written);
    EXPECT_EQ(static_cast<int64_t>(all.size()), total);
    EXPECT_EQ(all, expected);
}

}  // namespace
