// The stream-handle C API, linked as a host links it.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <cstring>
#include <string>

#include "lentavo.h"
#include "test_signals.h"
#include "time_stretcher.h"

namespace {

using testing_signals::Bytes;

// Drives the C stream functions through their handles and holds the results against the
// TimeStretcher class, which serves as the reference. Most tests set a rate, push input through
// the local Process helper and compare the bytes with a class object at the same rate. Refused
// calls are followed by a normal run on the same handle, because only unchanged stream state gives
// matching output afterwards. Process does not flush, so the tail stays inside the stream until a
// test calls lentavo_stream_flush or lentavo_stream_reset.
struct Handle {
    // Handle is the sole owner of this pointer and must not be copied, since both copies would
    // destroy the same stream.
    lentavo_stream* s = lentavo_stream_create();
    // Runs on early exits too, so a failed ASSERT does not leak the stream.
    ~Handle() { lentavo_stream_destroy(s); }
};

// Builds the reference for tests whose handle has already been used. Callers dereference the
// temporary pointer inside one expression; the object lives until that expression ends.
std::unique_ptr<TimeStretcher> FreshAt(double speed)
{
    auto s = std::make_unique<TimeStretcher>();
    s->SetRate(speed, kRateSpeed);
    return s;
}

// Feeds the input in blocks of the given byte count, the last one taking the remainder, and joins
// the output. The block must be above zero, or the loop would not advance. Empty input makes no
// call and returns nothing.
Bytes Process(lentavo_stream* s, const Bytes& input, std::size_t block)
{
    Bytes all;
    for (std::size_t pos = 0; pos < input.size(); pos += block) {
        const auto n = static_cast<std::int32_t>(std::min(block, input.size() - pos));
        // The size query depends on the stream's current state, so it is repeated before every
        // block. The check on written below requires it to be exact, not just an upper bound.
        Bytes out(static_cast<std::size_t>(lentavo_stream_max_output(s, n)));
        std::int32_t written = -1;
        EXPECT_EQ(lentavo_stream_process(s, input.data() + pos, n, out.data(), static_cast<std::int32_t>(out.size()),
                                         &written),
                  1);
        EXPECT_EQ(static_cast<std::size_t>(written), out.size());
        all.insert(all.end(), out.begin(), out.begin() + written);
    }
    return all;
}

TEST(StreamApi, HandlesAreIndependentStreamsLikeTheClass)
{
    const Bytes input = testing_signals::SpeechLike(20000, 51);
    Handle a;
    Handle b;
    ASSERT_NE(a.s, nullptr);
    EXPECT_EQ(lentavo_stream_set_rate(a.s, 1.5, RATE_SPEED), LENTAVO_OK);
    EXPECT_EQ(lentavo_stream_set_rate(b.s, 0.7, RATE_SPEED), LENTAVO_OK);
    // Interleaved use of the two handles.
    Bytes outA;
    Bytes outB;
    // The handles take turns on every 5000-byte block, so state shared between them would make at
    // least one output differ from its reference, which runs alone.
    for (std::size_t pos = 0; pos < input.size(); pos += 5000) {
        const Bytes block(input.begin() + static_cast<std::ptrdiff_t>(pos),
                          input.begin() + static_cast<std::ptrdiff_t>(std::min(pos + 5000, input.size())));
        const Bytes x = Process(a.s, block, block.size());
        const Bytes y = Process(b.s, block, block.size());
        outA.insert(outA.end(), x.begin(), x.end());
        outB.insert(outB.end(), y.begin(), y.end());
    }
    TimeStretcher classA;
    TimeStretcher classB;
    classA.SetRate(1.5, kRateSpeed);
    classB.SetRate(0.7, kRateSpeed);
    EXPECT_EQ(outA, testing_signals::Stretch(classA, input, {5000}));
    EXPECT_EQ(outB, testing_signals::Stretch(classB, input, {5000}));
}

TEST(StreamApi, RejectedRatesSayNoAndChangeNothing)
{
    Handle h;
    ASSERT_EQ(lentavo_stream_set_rate(h.s, 2.0, RATE_SPEED), LENTAVO_OK);
    EXPECT_EQ(lentavo_stream_set_rate(h.s, 0.0, RATE_SPEED), LENTAVO_ERR_BAD_ARGUMENT);
    // 240 / 200 = 1.2 truncates to 1 byte, less than one sample.
    EXPECT_EQ(lentavo_stream_set_rate(h.s, 200.0, RATE_STRETCH), LENTAVO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(lentavo_stream_set_rate(h.s, 1.0, 9), LENTAVO_ERR_BAD_ARGUMENT);
    // The value is ignored in this mode, so 7.0 is accepted. The call replaces the speed of 2.0,
    // which is why the output below is compared with natural speed.
    EXPECT_EQ(lentavo_stream_set_rate(h.s, 7.0, RATE_NORMAL), LENTAVO_OK);
    EXPECT_EQ(lentavo_stream_set_rate(nullptr, 1.0, RATE_SPEED), LENTAVO_ERR_BAD_ARGUMENT);
    const Bytes input = testing_signals::SpeechLike(4000, 52);
    EXPECT_EQ(Process(h.s, input, input.size()), testing_signals::StretchWhole(1.0, kRateNormal, input));
}

TEST(StreamApi, TooSmallOutputIsRefusedWithoutConsumingInput)
{
    const Bytes input = testing_signals::SpeechLike(4000, 53);
    Handle h;
    ASSERT_EQ(lentavo_stream_set_rate(h.s, 1.5, RATE_SPEED), LENTAVO_OK);
    const std::int64_t room = lentavo_stream_max_output(h.s, 3000);
    // A seventh step would start at 2520 and need input up to 3032, beyond the 3000 given. The
    // total is 1680 bytes.
    ASSERT_EQ(room, 240 * (1 + 6));  // frames at 360, 720, ..., 2160 + 512 <= 3000
    Bytes out(static_cast<std::size_t>(room));
    std::int32_t written = 0;
    EXPECT_EQ(
        lentavo_stream_process(h.s, input.data(), 3000, out.data(), static_cast<std::int32_t>(room - 1), &written),
        LENTAVO_ERR_BUFFER_TOO_SMALL);
    // On this refusal written carries the size needed, so a caller can allocate that much and
    // repeat the call with the same input.
    EXPECT_EQ(written, room);
    EXPECT_EQ(lentavo_stream_latency(h.s), 0);
    // The same input is sent again from its start. Had the refused call kept any of it, those
    // bytes would be doubled and the output would differ.
    EXPECT_EQ(Process(h.s, input, 3000), testing_signals::StretchWhole(1.5, kRateSpeed, input));
}

TEST(StreamApi, LatencyIsTheInputHeldInside)
{
    Handle h;
    const Bytes input = testing_signals::SpeechLike(1000, 54);
    std::int32_t written = 0;
    Bytes out(4096);
    ASSERT_EQ(lentavo_stream_process(h.s, input.data(), 100, out.data(), 4096, &written), LENTAVO_OK);
    EXPECT_EQ(lentavo_stream_latency(h.s), 100);  // held back before priming
    ASSERT_EQ(lentavo_stream_process(h.s, input.data() + 100, 500, out.data(), 4096, &written), LENTAVO_OK);
    // 600 bytes are in by now. The frame at 0 is complete with 512, but the one at 240 needs input
    // up to 752, so the bytes from 240 on are kept: 600 - 240 = 360.
    EXPECT_EQ(lentavo_stream_latency(h.s), 360);  // the frame from 240 to 600
    EXPECT_EQ(lentavo_stream_latency(nullptr), LENTAVO_ERR_BAD_ARGUMENT);
}

TEST(StreamApi, ResetStartsAFreshStreamAtTheSameRate)
{
    const Bytes input = testing_signals::SpeechLike(6000, 55);
    Handle h;
    ASSERT_EQ(lentavo_stream_set_rate(h.s, 2.0, RATE_SPEED), LENTAVO_OK);
    // An odd block size splits 16-bit samples between calls and leaves the stream in mid-flow
    // before the reset.
    Process(h.s, input, 777);
    lentavo_stream_reset(h.s);
    EXPECT_EQ(lentavo_stream_latency(h.s), 0);
    // No rate is set again after the reset, so this matches only if the speed of 2.0 was kept.
    EXPECT_EQ(Process(h.s, input, input.size()), testing_signals::StretchWhole(2.0, kRateSpeed, input));
}

TEST(StreamApi, FlushBringsOutTheTailTrimmedToTheExpectedLength)
{
    const Bytes input = testing_signals::SpeechLike(5001, 56);
    Handle h;
    ASSERT_EQ(lentavo_stream_set_rate(h.s, 1.5, RATE_SPEED), LENTAVO_OK);
    const Bytes body = Process(h.s, input, 4096);
    std::int32_t needed = 0;
    Bytes tail(4096);
    // Zero capacity makes this a size query. The refusal must leave the stream open, or the second
    // flush would find no tail.
    EXPECT_EQ(lentavo_stream_flush(h.s, tail.data(), 0, &needed), LENTAVO_ERR_BUFFER_TOO_SMALL);
    ASSERT_GT(needed, 0);
    std::int32_t written = 0;
    EXPECT_EQ(lentavo_stream_flush(h.s, tail.data(), needed, &written), LENTAVO_OK);
    EXPECT_EQ(written, needed);
    // Body and tail together are the input length times 240 / 360, with the low bit cleared to end
    // on a whole sample. An input of 5003 bytes, for example, would give 3335 and so 3334.
    EXPECT_EQ(body.size() + static_cast<std::size_t>(written), (input.size() * 240 / 360) & ~std::size_t{1});
    EXPECT_EQ(lentavo_stream_flush(h.s, tail.data(), 4096, &written), LENTAVO_OK);  // nothing more to flush
    EXPECT_EQ(written, 0);
}

// Flush ends the stream and leaves the handle as reset does; a refused
// flush ends nothing.
TEST(StreamApi, AfterAFlushTheNextBlockStartsANewStream)
{
    const Bytes first = testing_signals::SpeechLike(3001, 57);
    const Bytes second = testing_signals::SpeechLike(6000, 58);
    Handle h;
    ASSERT_EQ(lentavo_stream_set_rate(h.s, 1.5, RATE_SPEED), LENTAVO_OK);
    Process(h.s, first, 1000);
    std::int32_t written = -1;
    Bytes tail(4096);
    // A null destination is allowed together with zero capacity and counts as a size query; with a
    // capacity above zero it is a bad argument.
    ASSERT_EQ(lentavo_stream_flush(h.s, nullptr, 0, &written), LENTAVO_ERR_BUFFER_TOO_SMALL);
    EXPECT_GT(lentavo_stream_latency(h.s), 0);  // still the first stream
    ASSERT_EQ(lentavo_stream_flush(h.s, tail.data(), 4096, &written), LENTAVO_OK);
    EXPECT_GT(written, 0);
    EXPECT_EQ(lentavo_stream_latency(h.s), 0);
    // The rate is not set again after the flush, so the new stream must have kept 1.5 while
    // dropping all audio of the first.
    EXPECT_EQ(Process(h.s, second, 1234), testing_signals::Stretch(*FreshAt(1.5).get(), second, {1234}));
}

TEST(StreamApi, VersionOfTheLibraryIsTheHeadersAndTheProjects)
{
    // Version 1.2.3 would be 10203. Minor and patch must stay below 100 for the number to be
    // unambiguous and to sort in order.
    EXPECT_EQ(LENTAVO_VERSION, LENTAVO_VERSION_MAJOR * 10000 + LENTAVO_VERSION_MINOR * 100 + LENTAVO_VERSION_PATCH);
    EXPECT_EQ(lentavo_version(), LENTAVO_VERSION);
    const std::string header = std::to_string(LENTAVO_VERSION_MAJOR) + "." + std::to_string(LENTAVO_VERSION_MINOR) +
                               "." + std::to_string(LENTAVO_VERSION_PATCH);
    EXPECT_EQ(std::string(lentavo_version_string()), header);
    EXPECT_EQ(header, LENTAVO_PROJECT_VERSION);  // project(VERSION) in CMakeLists.txt
}

TEST(StreamApi, EveryResultCodeHasItsOwnName)
{
    const std::int32_t codes[] = {LENTAVO_OK, LENTAVO_ERR_BAD_ARGUMENT, LENTAVO_ERR_BUFFER_TOO_SMALL,
                                  LENTAVO_ERR_OUT_OF_MEMORY};
    const std::string unknown = lentavo_strerror(12345);
    // Success is 1 here, so 0 is no result code and gets the same text as any unknown number.
    EXPECT_EQ(unknown, lentavo_strerror(0));
    EXPECT_EQ(LENTAVO_OK, 1);
    for (std::int32_t code : codes) {
        ASSERT_NE(lentavo_strerror(code), nullptr);
        EXPECT_NE(lentavo_strerror(code), unknown) << code;
        EXPECT_TRUE(code == LENTAVO_OK || code < 0) << code;
        for (std::int32_t other : codes) {
            // Compares the texts, not the pointers, for every pair of codes: they may be equal
            // only where a code meets itself.
            EXPECT_EQ(std::string(lentavo_strerror(code)) == lentavo_strerror(other), code == other);
        }
    }
}

// One refused call to lentavo_stream_process. Each null flag swaps that argument for nullptr. The
// speed is set beforehand, as it decides how much room a block needs. The reported value is not
// checked when nullLength is set.
struct BrokenCall {
    const char* what;
    bool nullStream, nullSrc, nullDst, nullLength;
    std::int32_t srcBytes;
    std::int32_t capacity;
    double speed;
    std::int32_t result;
    std::int32_t reported;  // in *pDstBytes; -1: the room the block needs
};

void PrintTo(const BrokenCall& c, std::ostream* os)
{
    *os << c.what;
}

class RefusedProcess : public ::testing::TestWithParam<BrokenCall> {};

// Each refused call says why, reports what its code promises, and leaves
// the stream as it was.
TEST_P(RefusedProcess, SaysWhyAndChangesNothing)
{
    const BrokenCall c = GetParam();
    const Bytes input = testing_signals::SpeechLike(3000, 59);
    Handle h;
    ASSERT_EQ(lentavo_stream_set_rate(h.s, c.speed, RATE_SPEED), LENTAVO_OK);
    // The fill pattern reveals any byte written by a call that should have been refused.
    Bytes out(4096, 0xA5);
    std::int32_t written = 77;
    // The INT_MAX row claims far more input and room than these buffers have, so the call must
    // refuse on the sizes alone, before it touches either buffer.
    const std::int32_t result =
        lentavo_stream_process(c.nullStream ? nullptr : h.s, c.nullSrc ? nullptr : input.data(), c.srcBytes,
                               c.nullDst ? nullptr : out.data(), c.capacity, c.nullLength ? nullptr : &written);
    EXPECT_EQ(result, c.result);
    if (!c.nullLength) {
        // The room is queried after the refused call, which works because the stream must not have
        // moved.
        EXPECT_EQ(written, c.reported == -1 ? lentavo_stream_max_output(h.s, c.srcBytes) : c.reported);
    }
    EXPECT_EQ(out, Bytes(4096, 0xA5));
    EXPECT_EQ(lentavo_stream_latency(h.s), 0);
    EXPECT_EQ(Process(h.s, input, 1000), testing_signals::Stretch(*FreshAt(c.speed).get(), input, {1000}));
}

// The room for 3000 bytes at speed 1.5 is 1680, so 1679 is the closest capacity that must fail. At
// 1/120 speed the advance is 2 bytes and each step gives 240, so the output is about 120 times the
// input and cannot be reported in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Calls, RefusedProcess,
    ::testing::Values(
        BrokenCall{"room one byte short", false, false, false, false, 3000, 1679, 1.5, LENTAVO_ERR_BUFFER_TOO_SMALL,
                   -1},
        BrokenCall{"asks for the room", false, false, true, false, 3000, 0, 1.5, LENTAVO_ERR_BUFFER_TOO_SMALL, -1},
        BrokenCall{"null stream", true, false, false, false, 3000, 4096, 1.5, LENTAVO_ERR_BAD_ARGUMENT, 0},
        BrokenCall{"null length", false, false, false, true, 3000, 4096, 1.5, LENTAVO_ERR_BAD_ARGUMENT, 0},
        BrokenCall{"negative length", false, false, false, false, -2, 4096, 1.5, LENTAVO_ERR_BAD_ARGUMENT, 0},
        BrokenCall{"negative capacity", false, false, false, false, 3000, -1, 1.5, LENTAVO_ERR_BAD_ARGUMENT, 0},
        BrokenCall{"null src", false, true, false, false, 3000, 4096, 1.5, LENTAVO_ERR_BAD_ARGUMENT, 0},
        BrokenCall{"null dst with room", false, false, true, false, 3000, 4096, 1.5, LENTAVO_ERR_BAD_ARGUMENT, 0},
        // At 1/120 speed a block of 2^31 - 1 bytes would give some 2^37.
        BrokenCall{"output past 2^31", false, false, false, false, INT_MAX, INT_MAX, 1.0 / 120.0,
                   LENTAVO_ERR_BAD_ARGUMENT, 0}));

TEST(StreamApi, RefusedFlushSaysWhy)
{
    Handle h;
    const Bytes input = testing_signals::SpeechLike(1000, 60);
    // Leaves input held in the stream, so that the last check can tell a refused flush from one
    // that ended it.
    Process(h.s, input, input.size());
    // Starts at neither zero nor a likely size, so the 0 expected below must have been stored by
    // the call.
    std::int32_t written = 77;
    Bytes tail(4096);
    EXPECT_EQ(lentavo_stream_flush(nullptr, tail.data(), 4096, &written), LENTAVO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(lentavo_stream_flush(h.s, tail.data(), 4096, nullptr), LENTAVO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(lentavo_stream_flush(h.s, tail.data(), -1, &written), LENTAVO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(lentavo_stream_flush(h.s, nullptr, 4096, &written), LENTAVO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(written, 0);
    EXPECT_GT(lentavo_stream_latency(h.s), 0);  // nothing ended
}

}  // namespace
