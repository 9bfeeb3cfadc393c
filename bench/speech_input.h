// The benchmarks' input: the bundled voicemail, repeated to a few minutes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sndfile.h>

namespace bench_input {

// At least `seconds` of speech as 16-bit samples.
inline const std::vector<short>& SpeechSamples(double seconds = 180.0)
{
    static const std::vector<short> samples = [seconds] {
        SF_INFO info{};
        SNDFILE* f = sf_open(LENTAVO_SAMPLE_PATH, SFM_READ, &info);
        if (f == nullptr || info.samplerate != 8000 || info.channels != 1) {
            std::fprintf(stderr, "cannot read %s as 8 kHz mono\n", LENTAVO_SAMPLE_PATH);
            std::exit(1);
        }
        std::vector<short> once(static_cast<std::size_t>(info.frames));
        sf_read_short(f, once.data(), info.frames);
        sf_close(f);
        std::vector<short> out;
        const auto wanted = static_cast<std::size_t>(seconds * 8000.0);
        while (out.size() < wanted) {
            out.insert(out.end(), once.begin(), once.end());
        }
        return out;
    }();
    return samples;
}

// The same speech as 16-bit little-endian bytes, as the stretcher takes it.
inline const std::vector<std::uint8_t>& Speech()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out;
        for (short s : SpeechSamples()) {
            const auto u = static_cast<std::uint16_t>(s);
            out.push_back(static_cast<std::uint8_t>(u & 0xFF));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        return out;
    }();
    return bytes;
}

}  // namespace bench_input
