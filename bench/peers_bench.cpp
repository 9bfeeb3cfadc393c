// Lentavo against the libraries people use today for the same job, on the
// same 8 kHz mono speech at the same speeds and block sizes: sonic and
// SoundTouch (tempo change only), each through its public header. Blocks of
// 4096 bytes, as file tools hand them, and of 160 bytes (10 ms), as
// telephony hosts do. The runs are interleaved at random so that drift of
// the machine cancels, and the closing table gives each peer's throughput
// and the ratio Lentavo / peer.
#include <benchmark/benchmark.h>
#include <sonic.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "speech_input.h"
#include "time_stretcher.h"

namespace {

// Times three libraries on the same speech for each block size and speed, then prints their
// medians side by side. A Case travels from main into each benchmark function, which feeds the
// speech block by block, collects the output and reports through Finish. All three give Finish the
// input size as 16-bit bytes, whatever sample type they take, so their figures compare directly.
// RatioReporter keeps the medians under the strings Name built at registration, and PrintRatios
// looks them up again once the run is over.
constexpr double kAudioBytesPerSecond = 16000.0;
const double kSpeeds[] = {0.5, 0.7, 1.0, 1.5, 2.0, 3.0};
const std::size_t kBlockSizes[] = {4096, 160};  // bytes

// The block size is in bytes of 16-bit audio for every library; those that count samples halve it,
// so 160 bytes are 80 samples.
struct Case {
    double speed;
    std::size_t blockBytes;
};

const std::vector<float>& SpeechFloats()
{
    // Converted once, on the first call, and shared by later runs. Dividing by 32768 maps -32768
    // to -1.0 and 16384 to 0.5.
    static const std::vector<float> samples = [] {
        std::vector<float> f;
        for (short s : bench_input::SpeechSamples()) {
            f.push_back(static_cast<float>(s) / 32768.0f);
        }
        return f;
    }();
    return samples;
}

void Finish(benchmark::State& state, std::size_t inputBytes)
{
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(inputBytes));
    // Seconds of speech per iteration, which the counter turns into a rate: 3200000 bytes are 200
    // s, and 100 ms per iteration then gives 2000.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(inputBytes) / kAudioBytesPerSecond,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void Lentavo(benchmark::State& state, Case run)
{
    const std::vector<std::uint8_t>& in = bench_input::Speech();
    const std::size_t blockBytes = run.blockBytes;
    // The output size grows with the block: 19440 bytes for blocks of 160 and 491760 for blocks of
    // 4096. Each call writes from the start again, as only the count is kept.
    std::vector<std::uint8_t> out(240 * (1 + blockBytes / 2));
    for (auto _ : state) {
        // Built inside the loop so that no pass continues the stream of the one before;
        // construction and SetRate are therefore timed, as the setup of the other two libraries
        // is.
        lentavo::TimeStretcher s;
        s.SetRate(run.speed, lentavo::kRateSpeed);
        std::int64_t total = 0;
        for (std::size_t pos = 0; pos < in.size(); pos += blockBytes) {
            const auto n = static_cast<std::int32_t>(std::min(blockBytes, in.size() - pos));
            std::int32_t written = 0;
            s.Calc(in.data() + pos, n, out.data(), &written);
            total += written;
        }
        // Uses the sum, so that the compiler cannot drop the work as having no effect.
        benchmark::DoNotOptimize(total);
    }
    Finish(state, in.size());
}

void Sonic(benchmark::State& state, Case run)
{
    const std::vector<short>& in = bench_input::SpeechSamples();
    const std::size_t blockSamples = run.blockBytes / 2;
    // Eight times the block, but at least 4096 samples: blocks of 80 samples get 4096, blocks of
    // 2048 get 16384.
    std::vector<short> out(std::max<std::size_t>(blockSamples * 8, 4096));
    for (auto _ : state) {
        sonicStream stream = sonicCreateStream(8000, 1);
        sonicSetSpeed(stream, static_cast<float>(run.speed));
        std::int64_t total = 0;
        for (std::size_t pos = 0; pos < in.size(); pos += blockSamples) {
            const auto n = static_cast<int>(std::min(blockSamples, in.size() - pos));
            // The cast drops the const of a vector that all runs share, so the call must only read
            // the samples.
            sonicWriteShortToStream(stream, const_cast<short*>(in.data() + pos), n);
            int got = 0;
            // Reads until the stream has nothing ready, so output does not pile up inside it from
            // block to block.
            while ((got = sonicReadShortFromStream(stream, out.data(), static_cast<int>(out.size()))) > 0) {
                total += got;
            }
        }
        // The stream comes from a C interface and has no destructor; without this call each
        // iteration would leak one.
        sonicDestroyStream(stream);
        benchmark::DoNotOptimize(total);
    }
    // Two bytes for each sample, to match the byte count that Lentavo reports.
    Finish(state, in.size() * 2);
}

void SoundTouchTempo(benchmark::State& state, Case run)
{
    const std::vector<float>& in = SpeechFloats();
    const std::size_t blockSamples = run.blockBytes / 2;
    std::vector<float> out(std::max<std::size_t>(blockSamples * 8, 4096));
    for (auto _ : state) {
        soundtouch::SoundTouch st;
        st.setSampleRate(8000);
        st.setChannels(1);
        st.setTempo(run.speed);
        std::int64_t total = 0;
        for (std::size_t pos = 0; pos < in.size(); pos += blockSamples) {
            const auto n = static_cast<unsigned>(std::min(blockSamples, in.size() - pos));
            // With one channel a frame is a single float, so the sample count needs no division by
            // channels here.
            st.putSamples(in.data() + pos, n);
            unsigned got = 0;
            while ((got = st.receiveSamples(out.data(), static_cast<unsigned>(out.size()))) > 0) {
                total += got;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    // Counted as 16-bit bytes although the input is float; using the size of a float would double
    // the reported speed.
    Finish(state, in.size() * 2);
}

// Collects the median of every benchmark for the closing ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain tables: the output is meant for files and READMEs.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Only the median row is stored; the mean and the other aggregates share its function
            // name and would replace it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const std::string name = run.run_name.function_name;
                realtime_[name] = run.counters.count("x_realtime") ? run.counters.at("x_realtime").value : 0.0;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        std::printf("\nMedian throughput in times faster than real time, and ratios:\n");
        std::printf("%-6s %-6s %10s %10s %11s %14s %19s\n", "block", "speed", "Lentavo", "sonic", "SoundTouch",
                    "Lentavo/sonic", "Lentavo/SoundTouch");
        for (std::size_t block : kBlockSizes) {
            for (double speed : kSpeeds) {
                const Case run{speed, block};
                // These labels must match the ones main registers letter for letter, or the lookup
                // finds nothing and the column shows 0.
                const double l = Realtime(Name("Lentavo", run));
                const double s = Realtime(Name("sonic", run));
                const double t = Realtime(Name("SoundTouch", run));
                // A peer without a result gives a ratio of 0 rather than a division by zero; 900
                // against 300 gives 3.00.
                std::printf("%-6zu %-6.1f %10.0f %10.0f %11.0f %14.2f %19.1f\n", block, speed, l, s, t,
                            s > 0 ? l / s : 0.0, t > 0 ? l / t : 0.0);
            }
        }
    }

    // "sonic/1.5/4096": the benchmark's name for a library at a speed and block size.
    static std::string Name(const char* library, Case run)
    {
        // The speed keeps one decimal, so speeds that differ only in the second would collide. The
        // longest name in use, "SoundTouch/0.5/4096", fits well within the buffer.
        char text[64];
        std::snprintf(text, sizeof text, "%s/%.1f/%zu", library, run.speed, run.blockBytes);
        return text;
    }

private:
    double Realtime(const std::string& name) const
    {
        // Uses find because operator[] would insert an entry and cannot be called in a const
        // method.
        const auto it = realtime_.find(name);
        return it == realtime_.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> realtime_;
};

}  // namespace

int main(int argc, char** argv)
{
    // Two block sizes, six speeds and three libraries make 36 benchmarks, or 252 runs at seven
    // repetitions each.
    for (std::size_t block : kBlockSizes) {
        for (double speed : kSpeeds) {
            const Case run{speed, block};
            benchmark::RegisterBenchmark(RatioReporter::Name("Lentavo", run).c_str(), Lentavo, run)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(RatioReporter::Name("sonic", run).c_str(), Sonic, run)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(RatioReporter::Name("SoundTouch", run).c_str(), SoundTouchTempo, run)
                ->Unit(benchmark::kMillisecond);
        }
    }
    // Defaults that make the comparison fair; flags on the command line win.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::string minTime = "--benchmark_min_time=0.2";
    // The new flags go right after the program name, ahead of the user's, because the last value
    // given for a flag counts. Only pointers are stored, so the strings must stay alive and
    // unchanged until Initialize has read them.
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data(), minTime.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    // Calls ReportRuns as results come in, which fills the map that PrintRatios reads next.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
