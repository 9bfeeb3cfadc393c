// Algorithmic latency of Lentavo's engines and of the peers (sonic, and
// SoundTouch with its speech settings), measured the same way in one run: a
// stream fed 10 ms blocks of silence and then a tone that starts with a
// block; the latency is the input past the onset when the first block whose
// output is not silent has gone in. The onset comes after 30 to 59 blocks of
// silence, so that it meets each engine's own steps at every place they
// allow; the table gives the worst of these, in milliseconds, for every rate
// and speed (the classic engine at 8 kHz only).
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

// One stream of one engine: takes a block of 16-bit mono frames and says
// whether the output it gave back holds anything but silence.
using Feed = std::function<bool(const std::vector<short>&)>;
// A fresh stream at a rate and speed, or an empty function where the engine
// has none.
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
    return [s, out](const std::vector<short>& block) {
        int32_t written = 0;
        const auto bytes = static_cast<int32_t>(block.size() * 2);
        if (lentavo_stream_process(s.get(), block.data(), bytes, out->data(), static_cast<int32_t>(out->size() * 2),
                                   &written) != LENTAVO_OK) {
            return false;
        }
        return std::any_of(out->begin(), out->begin() + written / 2, [](short v) { return v != 0; });
    };
}

Feed SonicStream(int rate, double speed)
{
    std::shared_ptr<sonicStreamStruct> s(sonicCreateStream(rate, 1), sonicDestroyStream);
    sonicSetSpeed(s.get(), static_cast<float>(speed));
    auto out = std::make_shared<std::vector<short>>(1 << 16);
    return [s, out](const std::vector<short>& block) {
        sonicWriteShortToStream(s.get(), const_cast<short*>(block.data()), static_cast<int>(block.size()));
        bool heard = false;
        int got = 0;
        while ((got = sonicReadShortFromStream(s.get(), out->data(), static_cast<int>(out->size()))) > 0) {
            heard = heard || std::any_of(out->begin(), out->begin() + got, [](short v) { return v != 0; });
        }
        return heard;
    };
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
    return [st, in, out](const std::vector<short>& block) {
        in->resize(block.size());
        std::transform(block.begin(), block.end(), in->begin(),
                       [](short v) { return static_cast<float>(v) / 32768.0f; });
        st->putSamples(in->data(), static_cast<unsigned>(in->size()));
        bool heard = false;
        unsigned got = 0;
        while ((got = st->receiveSamples(out->data(), static_cast<unsigned>(out->size()))) > 0) {
            heard = heard || std::any_of(out->begin(), out->begin() + got, [](float v) { return v != 0.0f; });
        }
        return heard;
    };
}

// The worst latency over the onset positions, in ms; -1 where the engine
// takes no such stream, above kGiveUpBlocks * 10 ms as that figure.
double WorstOnsetMillis(const Opener& open, int rate, double speed)
{
    const int block = rate / 100;
    double worst = 0.0;
    for (int silent = kFirstSilentBlocks; silent < kFirstSilentBlocks + kSilentBlockCounts; ++silent) {
        Feed feed = open(rate, speed);
        if (!feed) {
            return -1.0;
        }
        std::vector<short> samples(static_cast<std::size_t>(block));
        int after = 0;
        for (int b = 0;; ++b) {
            const long first = static_cast<long>(b) * block;
            const long onset = static_cast<long>(silent) * block;
            for (int i = 0; i < block; ++i) {
                const long f = first + i;
                const double t = static_cast<double>(f - onset) / rate;
                samples[static_cast<std::size_t>(i)] =
                    f < onset ? 0 : static_cast<short>(std::lround(16383.0 * std::sin(2.0 * M_PI * 220.0 * t + 0.3)));
            }
            const bool heard = feed(samples);
            if (b >= silent) {
                ++after;
                if (heard || after >= kGiveUpBlocks) {
                    break;
                }
            }
        }
        worst = std::max(worst, after * 10.0);
    }
    return worst;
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
                if (ms < 0) {
                    std::printf(" - |");
                } else if (ms >= kGiveUpBlocks * 10.0) {
                    std::printf(" > %d |", kGiveUpBlocks * 10);
                } else {
                    std::printf(" %g |", ms);
                }
            }
            std::printf("\n");
        }
    }
    return 0;
}
