// native_stretch SPEED IN.wav OUT.wav: the native engine on one file, at the
// file's own rate and channels, for the quality harness. 16-bit input gives
// 16-bit output; float input gives float output. Exit 0 on success, 1 for a
// usage error, 2 when a file fails.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "native_design.h"
#include "native_stretcher.h"
#include "native_stretcher_hooks.h"
#include "time_stretcher.h"

namespace {

constexpr sf_count_t kBlockFrames = 4096;

int Fail(const char* what, const char* path)
{
    std::fprintf(stderr, "native_stretch: %s: %s\n", what, path);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: native_stretch SPEED IN.wav OUT.wav\n");
        return 1;
    }
    char* end = nullptr;
    const double speed = std::strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "native_stretch: not a speed: %s\n", argv[1]);
        return 1;
    }
    SF_INFO inInfo{};
    SNDFILE* in = sf_open(argv[2], SFM_READ, &inInfo);
    if (in == nullptr) {
        return Fail(sf_strerror(nullptr), argv[2]);
    }
    const int subtype = inInfo.format & SF_FORMAT_SUBMASK;
    const bool useFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    const lentavo::NativeConfig config{inInfo.samplerate, inInfo.channels,
                                       useFloat ? lentavo::SampleFormat::kFloat32 : lentavo::SampleFormat::kInt16};
    if (!lentavo::NativeStretcher::IsValid(config)) {
        sf_close(in);
        return Fail("unsupported rate or channels", argv[2]);
    }
    // Tuning hook: LENTAVO_NATIVE_DESIGN="sequence,overlap,seek,match,coarseRate[,nearPercent]"
    // (microseconds, Hz for the coarse pass, per cent) replaces the built-in
    // design; without the sixth number the built-in one stays.
    // LENTAVO_NATIVE_LATENCY=low starts from the low-latency design (the
    // hooks below then change it as they change the default one).
    const char* latency = std::getenv("LENTAVO_NATIVE_LATENCY");
    lentavo::NativeDesign design = latency != nullptr && std::strcmp(latency, "low") == 0
                                       ? lentavo::LowLatencyNativeDesign()
                                       : lentavo::NativeDesign{};
    if (const char* text = std::getenv("LENTAVO_NATIVE_DESIGN")) {
        if (std::sscanf(text, "%d,%d,%d,%d,%d,%d", &design.sequenceMicros, &design.overlapMicros, &design.seekMicros,
                        &design.matchMicros, &design.coarseRate, &design.nearPercent) < 5 ||
            design.coarseRate <= 0) {
            sf_close(in);
            std::fprintf(stderr, "native_stretch: LENTAVO_NATIVE_DESIGN needs five to seven numbers\n");
            return 1;
        }
    }
    // LENTAVO_NATIVE_PERIOD="mode,minPeriod,maxPeriod,longPeriod,percent[,match[,seeds]]"
    // (microseconds, per cent) sets how the engine follows periods; the mode is
    // 0 to splice only, 1 to follow periods below speed 1, 2 up to 2.5 as well,
    // 3 at every speed but 1.
    if (const char* text = std::getenv("LENTAVO_NATIVE_PERIOD")) {
        int mode = 0;
        if (std::sscanf(text, "%d,%d,%d,%d,%d,%d,%d", &mode, &design.periodMinMicros, &design.periodMaxMicros,
                        &design.periodLongMicros, &design.periodPercent, &design.periodMatchMicros,
                        &design.periodSeeds) < 5 ||
            mode < 0 || mode > 3) {
            sf_close(in);
            std::fprintf(stderr,
                         "native_stretch: LENTAVO_NATIVE_PERIOD needs five to seven numbers, "
                         "the first 0, 1, 2 or 3\n");
            return 1;
        }
        design.periodMode = static_cast<lentavo::NativePeriodMode>(mode);
    }
    // LENTAVO_NATIVE_PERIOD_FAR="micros": the shortest period at speed 2 or
    // more, or 0.5 or less.
    if (const char* text = std::getenv("LENTAVO_NATIVE_PERIOD_FAR")) {
        if (std::sscanf(text, "%d", &design.periodMinFarMicros) != 1) {
            sf_close(in);
            std::fprintf(stderr, "native_stretch: LENTAVO_NATIVE_PERIOD_FAR needs a number\n");
            return 1;
        }
    }
    // LENTAVO_NATIVE_PERIOD_SLOW="seeds,rate": the coarse seeds of a period
    // put in between 0.5 and 1, up to that sample rate.
    if (const char* text = std::getenv("LENTAVO_NATIVE_PERIOD_SLOW")) {
        if (std::sscanf(text, "%d,%d", &design.periodSeedsSlow, &design.periodSlowSeedsMaxRate) != 2) {
            sf_close(in);
            std::fprintf(stderr, "native_stretch: LENTAVO_NATIVE_PERIOD_SLOW needs two numbers\n");
            return 1;
        }
    }
    lentavo::NativeStretcher stretcher = lentavo::NativeStretcherHooks::WithDesign(config, design);
    if (!stretcher.SetRate(speed, lentavo::kRateSpeed)) {
        sf_close(in);
        std::fprintf(stderr, "native_stretch: speed out of range: %s\n", argv[1]);
        return 1;
    }
    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = inInfo.channels;
    outInfo.format = SF_FORMAT_WAV | (useFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE* out = sf_open(argv[3], SFM_WRITE, &outInfo);
    if (out == nullptr) {
        sf_close(in);
        return Fail(sf_strerror(nullptr), argv[3]);
    }

    const int ch = inInfo.channels;
    const std::int32_t frameBytes = stretcher.FrameBytes();
    std::vector<float> floats(static_cast<std::size_t>(kBlockFrames * ch));
    std::vector<short> shorts(static_cast<std::size_t>(kBlockFrames * ch));
    std::vector<std::uint8_t> result;
    bool ok = true;
    auto write = [&](std::int64_t bytes) {
        const sf_count_t frames = bytes / frameBytes;
        // The host is little-endian: the engine's bytes are native samples.
        const sf_count_t done = useFloat ? sf_writef_float(out, reinterpret_cast<const float*>(result.data()), frames)
                                         : sf_writef_short(out, reinterpret_cast<const short*>(result.data()), frames);
        ok = ok && done == frames;
    };
    for (;;) {
        const sf_count_t got = useFloat ? sf_readf_float(in, floats.data(), kBlockFrames)
                                        : sf_readf_short(in, shorts.data(), kBlockFrames);
        if (got <= 0) {
            break;
        }
        const std::int64_t bytes = got * frameBytes;
        result.resize(static_cast<std::size_t>(stretcher.OutputBytesFor(bytes)));
        const void* src = useFloat ? static_cast<const void*>(floats.data()) : static_cast<const void*>(shorts.data());
        const std::int64_t written = stretcher.Process(src, bytes, result.data());
        ok = ok && written >= 0;
        write(written);
    }
    result.resize(static_cast<std::size_t>(stretcher.FlushBytes()));
    const std::int64_t flushed = stretcher.Flush(result.data());
    ok = ok && flushed >= 0;
    write(flushed);
    sf_close(in);
    if (sf_close(out) != 0 || !ok) {
        std::remove(argv[3]);
        return Fail("cannot write", argv[3]);
    }
    return 0;
}
