// The length queries of the stream handles: a block length that loses no
// input, and the whole output's length after the flush.
#include <gtest/gtest.h>

#include <memory>

#include "lentavo.h"
#include "native_stretcher.h"
#include "test_signals.h"
#include "time_stretcher.h"

namespace {

using testing_signals::Bytes;

// Owns one 8000 Hz 16-bit handle for the length of a scope, so a failed ASSERT that leaves the
// test early still destroys it. A failed open shows only as a null s, because no error pointer is
// passed.
struct Stream {
    explicit Stream(int32_t engine, int32_t channels = 1)
    {
        lentavo_stream_config config = lentavo_stream_config_for(8000, channels, LENTAVO_INT16);
        config.engine = engine;
        s = lentavo_stream_open(&config, nullptr);
    }
    ~Stream() { lentavo_stream_destroy(s); }
    // Copying is off because two copies would hold the same handle and both destructors would
    // destroy it.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    lentavo_stream* s = nullptr;
};

// Processes input in blocks of the lengths lentavo_stream_safe_block gives
// for `wanted` (0: in one block), then flushes; returns all the output and
// checks that it is as long as lentavo_stream_total_output said before the
// flush.
Bytes ProcessInSafeBlocks(lentavo_stream* s, const Bytes& input, int32_t wanted)
{
    Bytes all;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const auto left = static_cast<int32_t>(input.size() - pos);
        // 0 never reaches lentavo_stream_safe_block, which refuses it. The length is asked for
        // again before each block, as the answer may depend on what the stream has taken in so
        // far, and the last block is cut to what is left.
        const int32_t n = wanted == 0 ? left : std::min(lentavo_stream_safe_block(s, wanted), left);
        EXPECT_GT(n, 0);
        Bytes out(static_cast<std::size_t>(lentavo_stream_max_output(s, n)));
        int32_t written = -1;
        EXPECT_EQ(
            lentavo_stream_process(s, input.data() + pos, n, out.data(), static_cast<int32_t>(out.size()), &written),
            LENTAVO_OK);
        all.insert(all.end(), out.begin(), out.begin() + written);
        pos += static_cast<std::size_t>(n);
    }
    // Must be read before the flush, which ends the stream and its count. The 0 says that no more
    // input will follow.
    const int64_t total = lentavo_stream_total_output(s, 0);
    int32_t due = 0;
    // A flush with no buffer serves as a size query: it puts the pending byte count in due and
    // reports the buffer as too small, or succeeds if nothing is pending. The tail has to survive
    // this call, since the second flush collects it.
    const int32_t asked = lentavo_stream_flush(s, nullptr, 0, &due);
    EXPECT_EQ(asked, due > 0 ? LENTAVO_ERR_BUFFER_TOO_SMALL : LENTAVO_OK);
    Bytes tail(static_cast<std::size_t>(due));
    int32_t written = -1;
    EXPECT_EQ(lentavo_stream_flush(s, tail.data(), due, &written), LENTAVO_OK);
    all.insert(all.end(), tail.begin(), tail.begin() + written);
    EXPECT_EQ(static_cast<int64_t>(all.size()), total);
    return all;
}

TEST(StreamQueries, RefuseWhatTheyCannotAnswer)
{
    Stream classic(LENTAVO_ENGINE_CLASSIC);
    Stream stereo(LENTAVO_ENGINE_NATIVE, 2);  // frames of 4 bytes
    ASSERT_NE(classic.s, nullptr);
    ASSERT_NE(stereo.s, nullptr);
    EXPECT_EQ(lentavo_stream_safe_block(nullptr, 4096), LENTAVO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(lentavo_stream_total_output(nullptr, 0), LENTAVO_ERR_BAD_ARGUMENT);
    for (lentavo_stream* s : {classic.s, stereo.s}) {
        EXPECT_EQ(lentavo_stream_safe_block(s, 0), LENTAVO_ERR_BAD_ARGUMENT);
        EXPECT_EQ(lentavo_stream_safe_block(s, -4), LENTAVO_ERR_BAD_ARGUMENT);
        EXPECT_EQ(lentavo_stream_total_output(s, -4), LENTAVO_ERR_BAD_ARGUMENT);
        // 2^53 + 4 divides by both frame sizes, 2 and 4 bytes, so only its magnitude can be the
        // reason for the refusal. The same goes for -4 and its sign.
        EXPECT_EQ(lentavo_stream_total_output(s, (int64_t{1} << 53) + 4), LENTAVO_ERR_BAD_ARGUMENT);
    }
    // 6 bytes are one and a half stereo frames but three whole mono samples, which come out as 6
    // bytes at the rate a new stream starts with.
    EXPECT_EQ(lentavo_stream_total_output(stereo.s, 6), LENTAVO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(lentavo_stream_total_output(classic.s, 6), 6);
}

// The handles answer for their engine, in any state.
TEST(StreamQueries, AnswerAsTheirEngineDoes)
{
    const Bytes input = testing_signals::SpeechLike(3000, 21);
    for (const double speed : {0.7, 1.5, 3.0}) {
        Stream classic(LENTAVO_ENGINE_CLASSIC);
        Stream native(LENTAVO_ENGINE_NATIVE);
        TimeStretcher classicEngine;
        lentavo::NativeStretcher nativeEngine({8000, 1, lentavo::SampleFormat::kInt16});
        ASSERT_EQ(lentavo_stream_set_rate(classic.s, speed, LENTAVO_RATE_SPEED), LENTAVO_OK);
        ASSERT_EQ(lentavo_stream_set_rate(native.s, speed, LENTAVO_RATE_SPEED), LENTAVO_OK);
        classicEngine.SetRate(speed, kRateSpeed);
        nativeEngine.SetRate(speed, kRateSpeed);
        Bytes out(1 << 16);
        std::int32_t written = 0;
        // Byte counts, all even to keep 2-byte samples whole. The 0 compares the answers before
        // any input; after that the streams have received 100, 1334 and 4334 bytes in total.
        for (const std::int32_t n : {0, 100, 1234, 3000}) {
            ASSERT_EQ(lentavo_stream_process(classic.s, input.data(), n, out.data(), 1 << 16, &written), LENTAVO_OK);
            ASSERT_EQ(lentavo_stream_process(native.s, input.data(), n, out.data(), 1 << 16, &written), LENTAVO_OK);
            // Each engine gets the same calls as its handle, so their states stay in step. The
            // output is overwritten unread, because only the length answers are compared.
            ASSERT_GE(classicEngine.Process(input.data(), n, out.data()), 0);
            ASSERT_GE(nativeEngine.Process(input.data(), n, out.data()), 0);
            for (const std::int32_t wanted : {1, 7, 1001, 4096}) {
                EXPECT_EQ(lentavo_stream_safe_block(classic.s, wanted), classicEngine.SafeBlockBytes(wanted));
                EXPECT_EQ(lentavo_stream_safe_block(native.s, wanted), nativeEngine.SafeBlockBytes(wanted));
            }
            for (const std::int64_t more : {0, 2, 16000}) {
                EXPECT_EQ(lentavo_stream_total_output(classic.s, more), classicEngine.TotalOutputBytes(more));
                EXPECT_EQ(lentavo_stream_total_output(native.s, more), nativeEngine.TotalOutputBytes(more));
            }
        }
    }
}

// As a binding divides a long block: pieces of the safe lengths give the
// bytes of one call, where skipped input makes a difference too.
TEST(StreamQueries, SafePiecesOfALongBlockJoinAsOneCall)
{
    const Bytes input = testing_signals::SpeechLike(40001, 23);
    for (const int32_t engine : {LENTAVO_ENGINE_CLASSIC, LENTAVO_ENGINE_NATIVE}) {
        for (const double speed : {1.0, 1.7, 3.0, 9.5}) {
            // New handles for each speed, as the flush inside ProcessInSafeBlocks ends the stream.
            // With one handle per side, the order in which the two calls below run does not
            // matter.
            Stream whole(engine);
            Stream pieced(engine);
            ASSERT_EQ(lentavo_stream_set_rate(whole.s, speed, LENTAVO_RATE_SPEED), LENTAVO_OK);
            ASSERT_EQ(lentavo_stream_set_rate(pieced.s, speed, LENTAVO_RATE_SPEED), LENTAVO_OK);
            EXPECT_EQ(ProcessInSafeBlocks(pieced.s, input, 1001), ProcessInSafeBlocks(whole.s, input, 0))
                << engine << " speed " << speed;
        }
    }
}

}  // namespace
