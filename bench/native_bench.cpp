// Throughput of the native engine against SoundTouch (tempo change, its
// defaults, through its public header) on the same speech at the same rate
// and channels: 8 kHz mono and 44.1 kHz stereo, speeds 0.7, 1.5 and 2.0. The
// speech is the bundled voicemail, resampled with libsoxr and, for stereo,
// panned (right channel quieter and 0.3 ms later). The runs are interleaved
// at random so that drift of the machine cancels; the closing table gives
// the ratios.
#include <benchmark/benchmark.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "native_stretcher.h"
#include "sample_packing.h"
#include "speech_layouts.h"
#include "time_stretcher.h"

namespace {

// Registers three benchmarks for each pairing of layout and speed, runs them, then prints a table
// worked out from their medians. Each benchmark sends the whole cached speech through one engine
// per iteration and ends in Finish, which sets the x_realtime counter. RatioReporter picks that
// counter out of the median rows as results arrive and stores it under the benchmark's name. Name
// builds this key both at registration and at lookup, so a change to its format reaches both.
// PrintRatios reads the stored map and so has to come after the run.
constexpr std::size_t kBlockFrames = 4096;
const double kSpeeds[] = {0.7, 1.5, 2.0};

using bench_input::Layout;
const Layout kLayouts[] = {{8000, 1}, {44100, 2}};

// The first call for a layout resamples and caches the speech; the benchmarks call it before their
// timed loops to keep that work out of the result.
const std::vector<float>& Speech(const Layout& layout)
{
    return bench_input::SpeechIn(layout);
}

const std::vector<std::uint8_t>& SpeechBytes(const Layout& layout, lentavo::SampleFormat format)
{
    return bench_input::SpeechBytesIn(layout, format);
}

void Finish(benchmark::State& state, const Layout& layout)
{
    // size() counts the samples of all channels together, so 88200 floats at 44.1 kHz stereo are
    // one second.
    const double seconds = static_cast<double>(Speech(layout).size()) / layout.channels / layout.rate;
    // This kind of counter is multiplied by the iterations and divided by the measured time: 180 s
    // of speech in 90 ms per iteration gives 2000.
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void Native(benchmark::State& state, Layout layout, double speed, lentavo::SampleFormat format)
{
    const std::vector<std::uint8_t>& in = SpeechBytes(layout, format);
    // Built once, outside the timed loop. Reset starts each pass afresh, and the speed is not set
    // again after it.
    lentavo::NativeStretcher s({layout.rate, layout.channels, format});
    s.SetRate(speed, lentavo::kRateSpeed);
    // The engine counts bytes, not frames: with 2-byte frames a block is 8192 bytes and the output
    // buffer 98304.
    const std::size_t blockBytes = kBlockFrames * static_cast<std::size_t>(s.FrameBytes());
    std::vector<std::uint8_t> out(blockBytes * 12);
    for (auto _ : state) {
        s.Reset();
        std::int64_t total = 0;
        for (std::size_t pos = 0; pos < in.size(); pos += blockBytes) {
            // The last block may be short: 1440000 mono frames make 351 full blocks and one of
            // 2304 frames.
            const auto n = static_cast<std::int64_t>(std::min(blockBytes, in.size() - pos));
            total += s.Process(in.data() + pos, n, out.data());
        }
        // FlushBytes is asked after the last block and before Flush writes. The maximum keeps the
        // buffer from shrinking below what Process uses in the next iteration.
        out.resize(std::max(out.size(), static_cast<std::size_t>(s.FlushBytes())));
        total += s.Flush(out.data());
        benchmark::DoNotOptimize(total);
    }
    Finish(state, layout);
}

void SoundTouchTempo(benchmark::State& state, Layout layout, double speed)
{
    const std::vector<float>& in = Speech(layout);
    const auto channels = static_cast<std::size_t>(layout.channels);
    std::vector<float> out(kBlockFrames * channels * 8);
    for (auto _ : state) {
        // A new object for each iteration carries nothing over from the last pass; its setup is
        // part of the measured time.
        soundtouch::SoundTouch st;
        st.setSampleRate(static_cast<unsigned>(layout.rate));
        st.setChannels(static_cast<unsigned>(layout.channels));
        st.setTempo(speed);
        std::int64_t total = 0;
        // SoundTouch counts frames while the vectors count floats, hence the divisions by
        // channels. The room is 32768 frames in either layout.
        const unsigned room = static_cast<unsigned>(out.size() / channels);
        for (std::size_t pos = 0; pos < in.size(); pos += kBlockFrames * channels) {
            const auto n = static_cast<unsigned>(std::min(kBlockFrames * channels, in.size() - pos) / channels);
            st.putSamples(in.data() + pos, n);
            unsigned got = 0;
            // Drains until nothing is ready, since one block of input may yield no output, or more
            // than one call returns.
            while ((got = st.receiveSamples(out.data(), room)) > 0) {
                total += got;
            }
        }
        // Pushes out what is still held inside, so the drain is repeated and the tail of the
        // speech counts too.
        st.flush();
        unsigned got = 0;
        while ((got = st.receiveSamples(out.data(), room)) > 0) {
            total += got;
        }
        benchmark::DoNotOptimize(total);
    }
    Finish(state, layout);
}

std::string Name(const char* engine, const Layout& layout, double speed)
{
    // Gives for example "native-float/8000Hz/1ch/0.7". One decimal is enough only while the speeds
    // differ in it; otherwise two benchmarks would share a key.
    char text[96];
    std::snprintf(text, sizeof text, "%s/%dHz/%dch/%.1f", engine, layout.rate, layout.channels, speed);
    return text;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Other aggregates, such as the mean, carry the same function name and would overwrite
            // the median without this test.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                realtime_[run.run_name.function_name] =
                    run.counters.count("x_realtime") ? run.counters.at("x_realtime").value : 0.0;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        std::printf("\nMedian throughput, blocks of %zu frames, in times faster than real time:\n", kBlockFrames);
        std::printf("%-16s %6s %14s %14s %12s %14s %14s\n", "layout", "speed", "native float", "native int16",
                    "SoundTouch", "float / ST", "int16 / ST");
        for (const Layout& layout : kLayouts) {
            for (double speed : kSpeeds) {
                const double f = Get(Name("native-float", layout, speed));
                const double i = Get(Name("native-int16", layout, speed));
                const double t = Get(Name("SoundTouch", layout, speed));
                char label[32];
                std::snprintf(label, sizeof label, "%d Hz %d ch", layout.rate, layout.channels);
                // A missing or zero SoundTouch figure prints a ratio of 0.00 instead of dividing
                // by zero; 600 against 200 prints 3.00.
                std::printf("%-16s %6.1f %14.0f %14.0f %12.0f %14.2f %14.2f\n", label, speed, f, i, t,
                            t > 0 ? f / t : 0.0, t > 0 ? i / t : 0.0);
            }
        }
    }

private:
    // A benchmark that a filter on the command line left out has no entry and reads as 0.
    double Get(const std::string& name) const
    {
        const auto it = realtime_.find(name);
        return it == realtime_.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> realtime_;
};

}  // namespace

int main(int argc, char** argv)
{
    for (const Layout& layout : kLayouts) {
        for (double speed : kSpeeds) {
            benchmark::RegisterBenchmark(Name("native-float", layout, speed).c_str(), Native, layout, speed,
                                         lentavo::SampleFormat::kFloat32)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(Name("native-int16", layout, speed).c_str(), Native, layout, speed,
                                         lentavo::SampleFormat::kInt16)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(Name("SoundTouch", layout, speed).c_str(), SoundTouchTempo, layout, speed)
                ->Unit(benchmark::kMillisecond);
        }
    }
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    // Inserted after the program name and ahead of the user's flags, so a later flag of the same
    // name wins. The vector holds bare pointers, so the three strings must outlive Initialize.
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
