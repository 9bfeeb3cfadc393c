// The benchmarks' speech at any rate and channel count: the bundled
// voicemail (speech_input.h) resampled with libsoxr and, beyond one channel,
// panned (every further channel quieter and 0.3 ms later), as float samples
// at full scale 1.0 or as the engine's bytes.
#pragma once

#include <soxr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "sample_format.h"
#include "sample_packing.h"
#include "speech_input.h"

namespace bench_input {

struct Layout {
    int rate;
    int channels;
};

// The first `seconds` (at most three minutes) of the speech in the layout.
inline const std::vector<float>& SpeechIn(const Layout& layout, double seconds = 180.0)
{
    static std::map<std::pair<long long, double>, std::vector<float>> cache;
    std::vector<float>& out = cache[{layout.rate * 16LL + layout.channels, seconds}];
    if (!out.empty()) {
        return out;
    }
    const std::vector<short>& source = SpeechSamples();
    const std::size_t taken = std::min(source.size(), static_cast<std::size_t>(seconds * 8000.0));
    std::vector<float> mono(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        mono[i] = static_cast<float>(source[i]) / 32768.0f;
    }
    std::vector<float> resampled = mono;
    if (layout.rate != 8000) {
        resampled.resize(mono.size() * static_cast<std::size_t>(layout.rate) / 8000 + 64);
        std::size_t done = 0;
        const soxr_error_t error = soxr_oneshot(8000, layout.rate, 1, mono.data(), mono.size(), nullptr,
                                                resampled.data(), resampled.size(), &done, nullptr, nullptr, nullptr);
        if (error != nullptr) {
            std::fprintf(stderr, "resampling failed: %s\n", error);
            std::exit(1);
        }
        resampled.resize(done);
    }
    const std::size_t delay = static_cast<std::size_t>(layout.rate) * 3 / 10000;
    out.resize(resampled.size() * static_cast<std::size_t>(layout.channels));
    for (std::size_t i = 0; i < resampled.size(); ++i) {
        for (int c = 0; c < layout.channels; ++c) {
            const float v = c == 0 ? resampled[i] : (i >= delay ? 0.7f * resampled[i - delay] : 0.0f);
            out[i * static_cast<std::size_t>(layout.channels) + static_cast<std::size_t>(c)] = v;
        }
    }
    return out;
}

// The same as the engine's bytes in `format`.
inline const std::vector<std::uint8_t>& SpeechBytesIn(const Layout& layout, lentavo::SampleFormat format,
                                                      double seconds = 180.0)
{
    static std::map<std::pair<long long, double>, std::vector<std::uint8_t>> cache;
    std::vector<std::uint8_t>& out =
        cache[{(layout.rate * 16LL + layout.channels) * 2 + static_cast<int>(format), seconds}];
    if (out.empty()) {
        const std::vector<float>& samples = SpeechIn(layout, seconds);
        out.resize(samples.size() * static_cast<std::size_t>(lentavo::BytesPerSample(format)));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (format == lentavo::SampleFormat::kInt16) {
                lentavo::detail::WriteInt16(out.data() + 2 * i,
                                            lentavo::detail::RoundToInt16(samples[i] * lentavo::detail::kInt16Scale));
            } else {
                lentavo::detail::WriteFloat32(out.data() + 4 * i, samples[i]);
            }
        }
    }
    return out;
}

}  // namespace bench_input
