// native_output_dump OUT: writes the native engine's output for fixed inputs
// (every format, a few rates, channel counts and speeds, odd block sizes and a
// rate change, pause shortening) to OUT. Builds that must agree byte for byte (the plain and the
// vectorised kernels, -O0 and -O3, Linux and 32-bit Windows) each write the
// file, and the files are compared. The inputs come from an integer generator,
// so they are the same everywhere too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "native_stretcher.h"
#include "sample_packing.h"
#include "tonal_stream.h"
#include "tonal_vocoder.h"
#include "time_stretcher.h"

namespace {

// Writes all of `samples` to `out` (an empty vector's data() may be null,
// which fwrite must not be given).
template <typename T>
bool WriteAll(const std::vector<T>& samples, std::FILE* out)
{
    return samples.empty() || std::fwrite(samples.data(), sizeof(T), samples.size(), out) == samples.size();
}

// Voiced-speech-like samples from integer arithmetic only: a sawtooth whose
// period wanders, under a triangular envelope, with some noise.
std::vector<std::int16_t> Signal(std::int32_t rate, std::int32_t channels, std::int64_t frames, std::uint32_t seed)
{
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames * channels));
    std::uint32_t state = seed;
    for (std::int32_t c = 0; c < channels; ++c) {
        std::int64_t phase = 0;
        for (std::int64_t j = 0; j < frames; ++j) {
            const std::int64_t period = rate / (100 + 20 * c + (j / (rate / 10)) % 7 * 15);
            phase = (phase + 1) % period;
            const std::int64_t saw = phase * 16000 / period - 8000;
            const std::int64_t envelope = 1000 - (j % (rate / 2)) * 2000 / rate;  // 1000 down to 0
            state = state * 1664525u + 1013904223u;
            const std::int64_t noise = static_cast<std::int64_t>(state >> 24) - 128;
            out[static_cast<std::size_t>(j * channels + c)] =
                static_cast<std::int16_t>(saw * (envelope < 0 ? -envelope : envelope) / 1000 + noise);
        }
    }
    return out;
}

// The engine with the tonal path beside it: the signal, then a held tone
// the gate lets through, in 16-bit samples.
bool DumpTonalStream(std::FILE* out)
{
    bool ok = true;
    const std::vector<std::int16_t> speech = Signal(16000, 1, 16000, 3);
    std::vector<std::uint8_t> bytes;
    for (std::int64_t j = 0; j < 16000 * 3; ++j) {
        const std::int64_t phase = j % 80;  // 200 Hz, a triangle
        const std::int64_t v =
            j < 16000 ? speech[static_cast<std::size_t>(j)] : (phase < 40 ? phase : 80 - phase) * 300 - 6000;
        const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    lentavo::TonalNativeStream stream({16000, 1, lentavo::SampleFormat::kInt16}, 1.5);
    std::vector<std::uint8_t> result;
    std::int64_t frames = 1;
    for (std::int64_t pos = 0; pos < static_cast<std::int64_t>(bytes.size()); pos += 2 * frames) {
        frames = frames * 7 % 3001 + 1;
        const std::int64_t n = std::min<std::int64_t>(2 * frames, static_cast<std::int64_t>(bytes.size()) - pos);
        result.resize(static_cast<std::size_t>(stream.OutputBytesFor(n)));
        ok = ok && stream.Process(bytes.data() + pos, n, result.data()) == static_cast<std::int64_t>(result.size());
        ok = ok && WriteAll(result, out);
    }
    result.resize(static_cast<std::size_t>(stream.FlushBytes()));
    ok = ok && stream.Flush(result.data()) == static_cast<std::int64_t>(result.size());
    ok = ok && WriteAll(result, out);
    return ok;
}

// The tonal path's output for the same kind of input, in odd blocks, as
// float samples.
bool DumpTonal(std::FILE* out)
{
    const struct {
        std::int32_t rate;
        std::int32_t channels;
        std::int32_t frameLog2;
        double speed;
    } cases[] = {{44100, 2, 13, 0.7}, {22050, 1, 11, 1.5}, {8000, 3, 9, 2.0}};
    bool ok = true;
    for (const auto& c : cases) {
        const std::vector<std::int16_t> samples = Signal(c.rate, c.channels, c.rate, 11);
        std::vector<float> input(samples.size());
        std::transform(samples.begin(), samples.end(), input.begin(),
                       [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
        lentavo::TonalVocoder v(c.channels, c.frameLog2, c.speed);
        const std::int64_t frames = static_cast<std::int64_t>(input.size()) / c.channels;
        std::vector<float> result;
        std::int64_t block = 1;
        for (std::int64_t pos = 0; pos < frames; pos += block, block = block * 7 % 3001 + 1) {
            const std::int64_t n = std::min(block, frames - pos);
            result.resize(static_cast<std::size_t>(v.OutputFramesFor(n) * c.channels));
            ok = ok && v.Process(input.data() + pos * c.channels, n, result.data()) * c.channels ==
                           static_cast<std::int64_t>(result.size());
            ok = ok && WriteAll(result, out);
        }
        result.resize(static_cast<std::size_t>(v.FlushFrames() * c.channels));
        ok = ok && v.Flush(result.data()) * c.channels == static_cast<std::int64_t>(result.size());
        ok = ok && WriteAll(result, out);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: native_output_dump OUT\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    struct Case {
        std::int32_t rate;
        std::int32_t channels;
        lentavo::SampleFormat format;
        double speed;
        lentavo::NativeLatency latency = lentavo::NativeLatency::kDefault;
        lentavo::NativePauses pauses{};
    };
    constexpr lentavo::NativeLatency kDefault = lentavo::NativeLatency::kDefault;
    constexpr lentavo::NativeLatency kLow = lentavo::NativeLatency::kLow;
    const Case cases[] = {
        {8000, 1, lentavo::SampleFormat::kInt16, 0.5},
        {8000, 1, lentavo::SampleFormat::kInt16, 1.5},
        {8000, 1, lentavo::SampleFormat::kFloat32, 2.5},
        {16000, 1, lentavo::SampleFormat::kInt16, 0.7},
        {16000, 2, lentavo::SampleFormat::kFloat32, 2.0},
        {44100, 2, lentavo::SampleFormat::kInt16, 1.25},
        {48000, 6, lentavo::SampleFormat::kFloat32, 0.8},
        {96000, 1, lentavo::SampleFormat::kInt16, 3.0},
        {8000, 1, lentavo::SampleFormat::kInt16, 0.7, kLow},
        {16000, 2, lentavo::SampleFormat::kFloat32, 1.5, kLow},
        {48000, 2, lentavo::SampleFormat::kInt16, 4.0, kLow},
        {8000, 1, lentavo::SampleFormat::kInt16, 1.25, kDefault, {200, 2.0}},
        {22050, 2, lentavo::SampleFormat::kFloat32, 0.9, kDefault, {300, 0.0}},
        {44100, 1, lentavo::SampleFormat::kInt16, 1.5, kDefault, {0, 3.0}},
    };
    bool ok = true;
    for (const Case& c : cases) {
        const std::int64_t frames = c.rate * 2;
        std::vector<std::int16_t> samples = Signal(c.rate, c.channels, frames, 7);
        if (c.pauses.maxPauseMillis > 0 || c.pauses.pauseSpeed > 0.0) {
            // A pause of 0.8 s, its noise left in.
            for (std::int64_t i = c.rate * 6 / 10 * c.channels; i < c.rate * 14 / 10 * c.channels; ++i) {
                samples[static_cast<std::size_t>(i)] =
                    static_cast<std::int16_t>(samples[static_cast<std::size_t>(i)] / 64);
            }
        }
        std::vector<std::uint8_t> input;
        for (std::int16_t v : samples) {
            if (c.format == lentavo::SampleFormat::kInt16) {
                const auto u = static_cast<std::uint16_t>(v);
                input.push_back(static_cast<std::uint8_t>(u & 0xFF));
                input.push_back(static_cast<std::uint8_t>(u >> 8));
            } else {
                std::uint8_t bytes[4];
                lentavo::detail::WriteFloat32(bytes, static_cast<float>(v) / 32768.0f);
                input.insert(input.end(), bytes, bytes + 4);
            }
        }
        lentavo::NativeStretcher s({c.rate, c.channels, c.format}, c.pauses, c.latency);
        s.SetRate(c.speed, lentavo::kRateSpeed);
        const std::int64_t frameBytes = s.FrameBytes();
        std::int64_t pos = 0;
        std::int64_t block = 1;
        std::vector<std::uint8_t> result;
        while (pos < static_cast<std::int64_t>(input.size())) {
            if (pos > static_cast<std::int64_t>(input.size()) / 2 && s.Factor() == 1.0 / c.speed) {
                s.SetRate(1.0 / c.speed, lentavo::kRateSpeed);  // a rate change half-way
            }
            const std::int64_t n =
                std::min<std::int64_t>(block * frameBytes, static_cast<std::int64_t>(input.size()) - pos);
            result.resize(static_cast<std::size_t>(s.OutputBytesFor(n)));
            const std::int64_t written = s.Process(input.data() + pos, n, result.data());
            // Exact, or with pause shortening at most the bound.
            ok = ok && (s.ShortensPauses() ? written >= 0 : written == static_cast<std::int64_t>(result.size()));
            result.resize(static_cast<std::size_t>(std::max<std::int64_t>(written, 0)));
            ok = ok && WriteAll(result, out);
            pos += n;
            block = block * 5 % 4099 + 1;
        }
        result.resize(static_cast<std::size_t>(s.FlushBytes()));
        ok = ok && s.Flush(result.data()) == static_cast<std::int64_t>(result.size());
        ok = ok && WriteAll(result, out);
    }
    ok = ok && DumpTonal(out) && DumpTonalStream(out);
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "native_output_dump: failed\n");
        return 2;
    }
    return 0;
}
