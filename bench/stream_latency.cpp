// Algorithmic latency of Lentavo's engines and of the peers (sonic, and
// SoundTouch with its speech settings), measured the same way in one run: a
// stream fed 10 ms blocks of silence and then a tone that starts with a
// block; the latency is the input past the onset when the first block whose
// output is not silent has gone in. The onset comes after 30 to 59 blocks of
// silence, so that it meets each engine's own steps at every place they
// allow; the table gives the worst of these, in milliseconds, for every rate
// and speed (the classic engine at 8 kHz only).
//
// A second table measures the same right after a rate change: a stream at
// one speed, changed to another at a block's start, and the onset 0 to
// 200 ms of input later. Before the onset the faintest 82 Hz hum plays, so
// that the periods the native engine follows are the longest it takes (the
// case that reads furthest ahead); the onset counts as heard once the output
// rises above the hum.
#include <sonic.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lentavo.h"

namespace {

const int kRates[] = {8000, 16000, 44100, 48000};
const double kSpeeds[] = {0.1, 0.5, 0.7, 0.9, 1.0, 1.1, 1.5, 2.0, 3.0, 10.0};
constexpr int kFirstSilentBlocks = 30;
constexpr int kSilentBlockCounts = 30;
constexpr int kGiveUpBlocks = 50;  // 500 ms past the onset: "more than"

// The hum before the onset: a sample of one step either way at most, so
// that anything louder is the onset, as soon as a fade lets the least of it
// through (as after silence), while the periods the engine follows are the
// hum's.
constexpr int kHumAmplitude = 1;
constexpr int kHeardAbove = kHumAmplitude;

// Whether any output sample lies above `above` in magnitude.
template <typename T>
bool AnyAbove(const T* begin, const T* end, double above)
{
    return std::any_of(begin, end, [above](T v) { return std::fabs(static_cast<double>(v)) > above; });
}

// One stream of one engine: takes a block of 16-bit mono frames and says
// whether the output it gave back holds a sample above the given magnitude
// (0: anything but silence); the speed can change between blocks.
struct Feed {
    std::function<bool(const std::vector<short>&, double above)> process;
    std::function<void(double speed)> setSpeed;
    explicit operator bool() const { return static_cast<bool>(process); }
};
// A fresh stream at a rate and speed, or an empty one where the engine has
// none.
using Opener = std::function<Feed(int rate, double speed)>;

Feed LentavoStream(int rate, double speed, int32_t engine, int32_t latency)
{
    lentavo_stream_config config = lentavo_stream_config_for(rate, 1, LENTAVO_INT16);
    config.engine = engine;
    config.latency = latency;
    std::shared_ptr<lentavo_stream> s(lentavo_stream_open(&config, nullptr), lentavo_stream_destroy);
    if (!s || lentavo_stream_set_rate(s.get(), speed, LENTAVO_RATE_SPEED) != LENTAVO_OK) {
        return {};
    }
    auto out = std::make_shared<std::vector<short>>(1 << 18);
    auto process = [s, out](const std::vector<short>& block, double above) {
        int32_t written = 0;
        const auto bytes = static_cast<int32_t>(block.size() * 2);
        if (lentavo_stream_process(s.get(), block.data(), bytes, out->data(), static_cast<int32_t>(out->size() * 2),
                                   &written) != LENTAVO_OK) {
            return false;
        }
        return AnyAbove(out->data(), out->data() + written / 2, above);
    };
    return {process, [s](double v) {
                if (lentavo_stream_set_rate(s.get(), v, LENTAVO_RATE_SPEED) != LENTAVO_OK) {
                    std::abort();
                }
            }};
}

Feed SonicStream(int rate, double speed)
{
    std::shared_ptr<sonicStreamStruct> s(sonicCreateStream(rate, 1), sonicDestroyStream);
    sonicSetSpeed(s.get(), static_cast<float>(speed));
    auto out = std::make_shared<std::vector<short>>(1 << 16);
    auto process = [s, out](const std::vector<short>& block, double above) {
        sonicWriteShortToStream(s.get(), const_cast<short*>(block.data()), static_cast<int>(block.size()));
        bool heard = false;
        int got = 0;
        while ((got = sonicReadShortFromStream(s.get(), out->data(), static_cast<int>(out->size()))) > 0) {
            heard = heard || AnyAbove(out->data(), out->data() + got, above);
        }
        return heard;
    };
    return {process, [s](double v) { sonicSetSpeed(s.get(), static_cast<float>(v)); }};
}

Feed SoundTouchSpeechStream(int rate, double speed)
{
    auto st = std::make_shared<soundtouch::SoundTouch>();
    st->setSampleRate(static_cast<unsigned>(rate));
    st->setChannels(1);
    st->setTempo(speed);
    // The settings its command-line tool takes for speech (-speech).
    st->setSetting(SETTING_SEQUENCE_MS, 40);
    st->setSetting(SETTING_SEEKWINDOW_MS, 15);
    st->setSetting(SETTING_OVERLAP_MS, 8);
    auto in = std::make_shared<std::vector<float>>();
    auto out = std::make_shared<std::vector<float>>(1 << 16);
    auto process = [st, in, out](const std::vector<short>& block, double above) {
        in->resize(block.size());
        std::transform(block.begin(), block.end(), in->begin(),
                       [](short v) { return static_cast<float>(v) / 32768.0f; });
        st->putSamples(in->data(), static_cast<unsigned>(in->size()));
        bool heard = false;
        unsigned got = 0;
        while ((got = st->receiveSamples(out->data(), static_cast<unsigned>(out->size()))) > 0) {
            heard = heard || AnyAbove(out->data(), out->data() + got, above / 32768.0);
        }
        return heard;
    };
    return {process, [st](double v) { st->setTempo(v); }};
}

// Input from a block's first frame on: before the onset the hum (or
// silence), from it a loud 220 Hz tone.
void FillBlock(long first, long onset, int rate, bool hum, std::vector<short>& samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const long f = first + static_cast<long>(i);
        const double t = static_cast<double>(f - onset) / rate;
        const double v = f >= onset ? 16383.0 * std::sin(2.0 * M_PI * 220.0 * t + 0.3)
                         : hum      ? kHumAmplitude * std::sin(2.0 * M_PI * 82.0 * f / rate)
                                    : 0.0;
        samples[i] = static_cast<short>(std::lround(v));
    }
}

// One stream at `from`, set to `to` at block `change` (the same speed where
// the two are equal), its onset at block `onset`: the input past the onset,
// in ms, when the first output above the hum came out.
double OnsetMillis(const Feed& feed, int rate, double to, int change, int onset, bool hum)
{
    const int block = rate / 100;
    std::vector<short> samples(static_cast<std::size_t>(block));
    for (int b = 0;; ++b) {
        if (b == change) {
            feed.setSpeed(to);
        }
        FillBlock(static_cast<long>(b) * block, static_cast<long>(onset) * block, rate, hum, samples);
        const bool heard = feed.process(samples, hum ? kHeardAbove : 0.0);
        const int after = b + 1 - onset;
        if (after > 0 && (heard || after >= kGiveUpBlocks)) {
            return after * 10.0;
        }
    }
}

// The worst latency over the onset positions, in ms; -1 where the engine
// takes no such stream, above kGiveUpBlocks * 10 ms as that figure.
double WorstOnsetMillis(const Opener& open, int rate, double speed)
{
    double worst = 0.0;
    for (int silent = kFirstSilentBlocks; silent < kFirstSilentBlocks + kSilentBlockCounts; ++silent) {
        Feed feed = open(rate, speed);
        if (!feed) {
            return -1.0;
        }
        worst = std::max(worst, OnsetMillis(feed, rate, speed, -1, silent, false));
    }
    return worst;
}

// The same with the speed changed from `from` to `to` `delayBlocks` blocks
// before the onset, the change after 30 to 39 blocks of the hum.
double WorstOnsetAfterChangeMillis(const Opener& open, int rate, double from, double to, int delayBlocks)
{
    constexpr int kChangePositions = 10;
    double worst = 0.0;
    for (int change = kFirstSilentBlocks; change < kFirstSilentBlocks + kChangePositions; ++change) {
        Feed feed = open(rate, from);
        if (!feed) {
            return -1.0;
        }
        worst = std::max(worst, OnsetMillis(feed, rate, to, change, change + delayBlocks, true));
    }
    return worst;
}

void PrintMillis(double ms)
{
    if (ms < 0) {
        std::printf(" - |");
    } else if (ms >= kGiveUpBlocks * 10.0) {
        std::printf(" > %d |", kGiveUpBlocks * 10);
    } else {
        std::printf(" %g |", ms);
    }
}

// The first three keep their speed: the hum's own figures, for reference.
const double kChangePairs[][2] = {{0.5, 0.5},  {1.0, 1.0},  {2.0, 2.0}, {1.0, 0.5}, {0.5, 1.0},
                                  {1.1, 0.1},  {1.5, 0.5},  {0.5, 2.0}, {2.0, 0.7}, {3.0, 0.5},
                                  {0.1, 10.0}, {10.0, 0.1}, {0.7, 1.5}, {2.0, 10.0}};
const int kChangeDelays[] = {0, 1, 2, 3, 5, 7, 10, 15, 20};  // blocks from the change to the onset

// The table after a rate change: the low-latency stream at every rate, the
// default stream and sonic at 8 and 48 kHz beside it.
void PrintAfterChange(const Opener& low, const Opener& native, const Opener& sonic)
{
    std::printf(
        "\nAfter a rate change, ms: the same latency for an onset 0 to 200 ms of input after the speed changed "
        "(at a block's start, worst of 10 positions; an 82 Hz hum before the onset)\n\n| engine | rate | speeds |");
    for (int d : kChangeDelays) {
        std::printf(" %d ms |", d * 10);
    }
    std::printf("\n|---|---|---|");
    for (std::size_t i = 0; i < std::size(kChangeDelays); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    const struct {
        const char* name;
        const Opener& open;
        std::vector<int> rates;
    } rows[] = {{"native low", low, {8000, 16000, 44100, 48000}},
                {"native", native, {8000, 48000}},
                {"sonic", sonic, {8000, 48000}}};
    for (const auto& engine : rows) {
        for (int rate : engine.rates) {
            for (const auto& pair : kChangePairs) {
                std::printf("| %s | %g kHz | %g to %g |", engine.name, rate / 1000.0, pair[0], pair[1]);
                for (int d : kChangeDelays) {
                    PrintMillis(WorstOnsetAfterChangeMillis(engine.open, rate, pair[0], pair[1], d));
                }
                std::printf("\n");
            }
        }
    }
}

}  // namespace

int main()
{
    struct Engine {
        const char* name;
        Opener open;
    };
    const Engine engines[] = {
        {"native", [](int r, double s) { return LentavoStream(r, s, LENTAVO_ENGINE_NATIVE, LENTAVO_LATENCY_DEFAULT); }},
        {"native low", [](int r, double s) { return LentavoStream(r, s, LENTAVO_ENGINE_NATIVE, LENTAVO_LATENCY_LOW); }},
        {"classic",
         [](int r, double s) {
             return r == 8000 ? LentavoStream(r, s, LENTAVO_ENGINE_CLASSIC, LENTAVO_LATENCY_DEFAULT) : Feed{};
         }},
        {"sonic", SonicStream},
        {"SoundTouch speech", SoundTouchSpeechStream},
    };
    std::printf(
        "Algorithmic latency, ms: input past an onset at a block's start before the output holds it, "
        "10 ms blocks, worst of %d onset positions\n\n",
        kSilentBlockCounts);
    std::printf("| engine | rate |");
    for (double speed : kSpeeds) {
        std::printf(" %g |", speed);
    }
    std::printf("\n|---|---|");
    for (std::size_t i = 0; i < std::size(kSpeeds); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    for (const Engine& engine : engines) {
        for (int rate : kRates) {
            std::vector<double> row;
            for (double speed : kSpeeds) {
                row.push_back(WorstOnsetMillis(engine.open, rate, speed));
            }
            if (row.front() < 0) {
                continue;
            }
            std::printf("| %s | %g kHz |", engine.name, rate / 1000.0);
            for (double ms : row) {
                PrintMillis(ms);
            }
            std::printf("\n");
        }
    }
    PrintAfterChange(engines[1].open, engines[0].open, engines[3].open);
    return 0;
}
