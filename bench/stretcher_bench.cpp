// Throughput of the stretcher on speech, its two kernels alone in every
// variant the machine runs, and the floor: copying the same input and output
// bytes with memcpy. LENTAVO_KERNELS=scalar (or sse2, sse4.1) sets Calc's
// kernels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kernels/splice_kernels.h"
#include "speech_input.h"
#include "time_stretcher.h"
#include "time_stretcher_hooks.h"

namespace {

constexpr double kBytesPerSecondOfAudio = 16000.0;

std::int64_t StretchAll(lentavo::TimeStretcher& s, const std::vector<std::uint8_t>& in, std::int32_t block,
                        std::vector<std::uint8_t>& out)
{
    std::int64_t total = 0;
    for (std::size_t pos = 0; pos < in.size(); pos += static_cast<std::size_t>(block)) {
        const auto n =
            static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - pos));
        std::int32_t written = 0;
        s.Calc(in.data() + pos, n, out.data(), &written);
        total += written;
    }
    return total;
}

void Calc(benchmark::State& state)
{
    const double speed = static_cast<double>(state.range(0)) / 10.0;
    const auto block = static_cast<std::int32_t>(state.range(1));
    const std::vector<std::uint8_t>& in = bench_input::Speech();
    lentavo::TimeStretcher probe;
    probe.SetRate(speed, lentavo::kRateSpeed);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(240 * (1 + block / probe.SkipBytes())));
    for (auto _ : state) {
        lentavo::TimeStretcher s;
        s.SetRate(speed, lentavo::kRateSpeed);
        benchmark::DoNotOptimize(StretchAll(s, in, block, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(in.size()) / kBytesPerSecondOfAudio,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel("speed " + std::to_string(speed).substr(0, 3));
}
BENCHMARK(Calc)->ArgsProduct({{5, 7, 10, 15, 20, 30}, {320, 4096, 65536}})->Unit(benchmark::kMillisecond);

// Processing time against input length: bytes per second should stay the
// same from 1 s to 1 h of audio.
void CalcGrowth(benchmark::State& state)
{
    const std::vector<std::uint8_t>& speech = bench_input::Speech();
    const auto bytes = static_cast<std::size_t>(state.range(0) * kBytesPerSecondOfAudio);
    std::vector<std::uint8_t> in(bytes);
    for (std::size_t pos = 0; pos < bytes; pos += speech.size()) {
        std::memcpy(in.data() + pos, speech.data(), std::min(speech.size(), bytes - pos));
    }
    std::vector<std::uint8_t> out(240 * (1 + 4096 / 360));
    for (auto _ : state) {
        lentavo::TimeStretcher s;
        s.SetRate(1.5, lentavo::kRateSpeed);
        benchmark::DoNotOptimize(StretchAll(s, in, 4096, out));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(CalcGrowth)->Arg(1)->Arg(60)->Arg(3600)->Unit(benchmark::kMillisecond);

// The floor at each speed: one memcpy of the input and one of the output.
void MemcpyFloor(benchmark::State& state)
{
    const double speed = static_cast<double>(state.range(0)) / 10.0;
    const std::vector<std::uint8_t>& in = bench_input::Speech();
    const auto outBytes = static_cast<std::size_t>(static_cast<double>(in.size()) / speed);
    std::vector<std::uint8_t> inCopy(in.size());
    std::vector<std::uint8_t> outCopy(outBytes);
    for (auto _ : state) {
        std::memcpy(inCopy.data(), in.data(), in.size());
        std::memcpy(outCopy.data(), in.data(), std::min(outBytes, in.size()));
        if (outBytes > in.size()) {
            std::memcpy(outCopy.data() + in.size(), in.data(), outBytes - in.size());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}
BENCHMARK(MemcpyFloor)->Arg(5)->Arg(7)->Arg(10)->Arg(15)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);

// Steps through the speech for the kernel benchmarks, without a division
// that would cost as much as a kernel.
std::size_t NextPosition(std::size_t pos, std::size_t size)
{
    pos += 4444;
    return pos + 2000 > size ? pos - (size - 6000) : pos;
}

// The kernels alone, every compiled variant this machine can run.
void FindSplice(benchmark::State& state, lentavo::detail::FindSpliceFn findSplice)
{
    const std::vector<std::uint8_t>& in = bench_input::Speech();
    std::size_t pos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(findSplice(in.data() + pos, in.data() + pos + 1000));
        pos = NextPosition(pos, in.size());
    }
}

// The stretcher's own cross-fade weights, as its set-up makes them.
struct FadeWeights {
    double out[40];
    double in[40];

    FadeWeights()
    {
        lentavo::TimeStretcher s;
        for (std::int32_t i = 0; i < 40; ++i) {
            out[i] = lentavo::FadeOut(s, i);
            in[i] = lentavo::FadeIn(s, i);
        }
    }
};

void CrossFade(benchmark::State& state, lentavo::detail::CrossFadeFn crossFade)
{
    const std::vector<std::uint8_t>& in = bench_input::Speech();
    const FadeWeights fade;
    std::uint8_t segment[80];
    std::size_t pos = 0;
    for (auto _ : state) {
        crossFade(in.data() + pos, in.data() + pos + 500, fade.out, fade.in, segment);
        benchmark::DoNotOptimize(segment);
        pos = NextPosition(pos, in.size());
    }
}

// The cross-fade where the segment continues the input, so that its samples
// equal the overlap's (a copy, as a gathered frame holds them).
void CrossFadeOfEqualSamples(benchmark::State& state, lentavo::detail::CrossFadeFn crossFade)
{
    const std::vector<std::uint8_t>& in = bench_input::Speech();
    const FadeWeights fade;
    std::uint8_t segment[80];
    std::size_t pos = 0;
    for (auto _ : state) {
        std::copy(in.data() + pos, in.data() + pos + 80, segment);
        crossFade(in.data() + pos, segment, fade.out, fade.in, segment);
        benchmark::DoNotOptimize(segment);
        pos = NextPosition(pos, in.size());
    }
}

// One sequence that continues the input: the self-blend and the copy.
void Seamless(benchmark::State& state, lentavo::detail::SeamlessFn seamless)
{
    const std::vector<std::uint8_t>& in = bench_input::Speech();
    std::uint8_t sequence[240];
    std::size_t pos = 0;
    for (auto _ : state) {
        seamless(in.data() + pos, 1, sequence);
        benchmark::DoNotOptimize(sequence);
        pos = NextPosition(pos, in.size());
    }
}

// Registers each kernel of every level this machine runs, except where a
// level repeats the variant below it, and, for Calc, the level in use.
const bool kRegistered = [] {
    using lentavo::detail::kSpliceKernelTable;
    const lentavo::detail::SpliceKernels* below = nullptr;
    for (const lentavo::detail::CpuLevel level : lentavo::detail::kCpuLevels) {
        if (static_cast<std::int32_t>(level) > static_cast<std::int32_t>(lentavo::detail::DetectedCpuLevel())) {
            break;
        }
        const lentavo::detail::SpliceKernels& row = kSpliceKernelTable.At(level);
        const std::string name = lentavo::detail::CpuLevelName(level);
        if (below == nullptr || row.findSplice != below->findSplice) {
            benchmark::RegisterBenchmark(("FindSplice/" + name).c_str(), FindSplice, row.findSplice);
        }
        if (below == nullptr || row.crossFade != below->crossFade) {
            benchmark::RegisterBenchmark(("CrossFade/" + name).c_str(), CrossFade, row.crossFade);
            benchmark::RegisterBenchmark(("CrossFadeOfEqualSamples/" + name).c_str(), CrossFadeOfEqualSamples,
                                         row.crossFade);
        }
        if (below == nullptr || row.seamless != below->seamless) {
            benchmark::RegisterBenchmark(("Seamless/" + name).c_str(), Seamless, row.seamless);
        }
        below = &row;
    }
    benchmark::AddCustomContext("kernels", lentavo::detail::CpuLevelName(lentavo::detail::ActiveCpuLevel()));
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
