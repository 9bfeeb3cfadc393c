// Many streams at once: sixteen threads, each with its own stream handle
// (classic ones and native 16 kHz stereo ones), beside a thread that drives the process-wide stream through the
// exported pair. Every thread must get what its stream gives on its own; the ThreadSanitizer build
// (scripts/test-tsan.sh) checks that the streams share no state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lentavo.h"
#include "test_signals.h"

namespace {

using testing_signals::Bytes;

constexpr int kHandleThreads = 16;
constexpr int kRounds = 3;  // streams per thread, so that the threads overlap

double SpeedOf(int thread)
{
    return 0.6 + 0.1 * thread;
}

std::size_t BlockOf(int thread)
{
    return 1000 + 37 * static_cast<std::size_t>(thread);
}

// Odd threads run native streams.
bool NativeOn(int thread)
{
    return thread % 2 == 1;
}

lentavo_stream* Open(bool native)
{
    if (!native) {
        return lentavo_stream_create();
    }
    const lentavo_stream_config config = lentavo_stream_config_for(16000, 2, LENTAVO_INT16);
    return lentavo_stream_open(&config, nullptr);
}

// One whole stream through a handle, flushed; empty if any call failed.
Bytes ThroughHandle(double speed, const Bytes& input, std::size_t block, bool native)
{
    lentavo_stream* s = Open(native);
    Bytes all;
    bool ok = s != nullptr && lentavo_stream_set_rate(s, speed, LENTAVO_RATE_SPEED) == LENTAVO_OK;
    if (native) {
        block -= block % 4;  // whole stereo 16-bit frames
    }
    // Room for any block's output, the native engine's included (at most one
    // sequence more than the block / speed).
    Bytes out(240 * (1 + block / 2) + 4 * block + 65536);
    std::int32_t written = 0;
    for (std::size_t pos = 0; ok && pos < input.size(); pos += block) {
        const auto n = static_cast<std::int32_t>(std::min(block, input.size() - pos));
        ok = lentavo_stream_process(s, input.data() + pos, n, out.data(), static_cast<std::int32_t>(out.size()),
                                    &written) == LENTAVO_OK;
        all.insert(all.end(), out.begin(), out.begin() + written);
    }
    ok = ok && lentavo_stream_flush(s, out.data(), static_cast<std::int32_t>(out.size()), &written) == LENTAVO_OK;
    all.insert(all.end(), out.begin(), out.begin() + (ok ? written : 0));
    lentavo_stream_destroy(s);
    return ok ? all : Bytes{};
}

Bytes ThroughTheExportedPair(const Bytes& input, std::size_t block)
{
    Bytes all;
    Bytes out(240 * (1 + block / 2));
    for (std::size_t pos = 0; pos < input.size(); pos += block) {
        const auto n = static_cast<std::int32_t>(std::min(block, input.size() - pos));
        std::int32_t written = 0;
        if (DllZo_Calc(input.data() + pos, n, out.data(), &written) != 1) {
            return {};
        }
        all.insert(all.end(), out.begin(), out.begin() + written);
    }
    return all;
}

TEST(Threads, HandlesOnTheirOwnThreadsBesideTheProcessWideStream)
{
    const Bytes input = testing_signals::SpeechLike(30000, 70);
    std::vector<Bytes> expected(kHandleThreads);
    for (int t = 0; t < kHandleThreads; ++t) {
        expected[t] = ThroughHandle(SpeedOf(t), input, BlockOf(t), NativeOn(t));
        ASSERT_FALSE(expected[t].empty()) << t;
    }
    TimeStretcher single;
    single.SetRate(1.5, kRateSpeed);
    const Bytes pairExpected = testing_signals::Stretch(single, input, {2048});

    // Everyone waits at the gate so that the streams really run together.
    std::atomic<int> waiting{kHandleThreads + 1};
    auto gate = [&waiting] {
        --waiting;
        while (waiting.load() > 0) {
            std::this_thread::yield();
        }
    };
    std::vector<std::vector<Bytes>> got(kHandleThreads, std::vector<Bytes>(kRounds));
    Bytes pairGot;
    std::vector<std::thread> threads;
    for (int t = 0; t < kHandleThreads; ++t) {
        threads.emplace_back([&, t] {
            gate();
            for (int round = 0; round < kRounds; ++round) {
                got[t][round] = ThroughHandle(SpeedOf(t), input, BlockOf(t), NativeOn(t));
            }
        });
    }
    threads.emplace_back([&] {
        DllZo_SetRate(1.5, LENTAVO_RATE_SPEED);
        gate();
        pairGot = ThroughTheExportedPair(input, 2048);
    });
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (int t = 0; t < kHandleThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(got[t][round], expected[t]) << "thread " << t << " round " << round;
        }
    }
    EXPECT_EQ(pairGot, pairExpected);
}

}  // namespace
