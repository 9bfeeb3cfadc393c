// tonal_stretch SPEED IN.wav OUT.wav: the native engine with the tonal path
// beside it (TonalNativeStream) on one file, for the quality harness's music
// condition. 16-bit WAV in and out at the file's rate and channels. With
// LENTAVO_TONAL_ALONE=1, the tonal path (TonalVocoder) alone on the whole
// file; LENTAVO_TONAL_FRAME_MS then sets its frame (the power of two of
// samples nearest that many ms; 186 by default, 8192 samples at 44.1 kHz).
// Exit 0 on success, 1 for a usage error, 2 when a file fails.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sample_packing.h"
#include "tonal_stream.h"
#include "tonal_vocoder.h"

namespace {

constexpr sf_count_t kBlockFrames = 4096;
constexpr double kDefaultFrameMillis = 186.0;

int Fail(const char* what, const char* path)
{
    std::fprintf(stderr, "tonal_stretch: %s: %s\n", what, path);
    return 2;
}

// The power of two of samples nearest `millis` at `rate` (by ratio).
std::int32_t FrameLog2(double millis, int rate)
{
    const auto samples = static_cast<std::int64_t>(millis * rate / 1000.0);
    return lentavo::detail::NearestPowerOfTwoLog2(samples, lentavo::TonalVocoder::kMinFrameLog2,
                                                  lentavo::TonalVocoder::kMaxFrameLog2);
}

}  // namespace

// The engine with the tonal path: 16-bit samples in and out as they are.
int StretchGated(double speed, SNDFILE* in, const SF_INFO& inInfo, SNDFILE* out)
{
    lentavo::TonalNativeStream stream({inInfo.samplerate, inInfo.channels, lentavo::SampleFormat::kInt16}, speed);
    if (!stream.Valid()) {
        return 1;
    }
    std::vector<short> shorts(static_cast<std::size_t>(kBlockFrames * inInfo.channels));
    std::vector<short> result;
    bool ok = true;
    for (;;) {
        const sf_count_t got = sf_readf_short(in, shorts.data(), kBlockFrames);
        if (got <= 0) {
            break;
        }
        const std::int64_t bytes = got * stream.FrameBytes();
        result.resize(static_cast<std::size_t>(stream.OutputBytesFor(bytes) / 2));
        const std::int64_t written = stream.Process(shorts.data(), bytes, result.data());
        ok = ok && written >= 0 &&
             sf_writef_short(out, result.data(), written / stream.FrameBytes()) == written / stream.FrameBytes();
    }
    result.resize(static_cast<std::size_t>(stream.FlushBytes() / 2));
    const std::int64_t flushed = stream.Flush(result.data());
    ok = ok && flushed >= 0 &&
         sf_writef_short(out, result.data(), flushed / stream.FrameBytes()) == flushed / stream.FrameBytes();
    return ok ? 0 : 2;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tonal_stretch SPEED IN.wav OUT.wav\n");
        return 1;
    }
    char* end = nullptr;
    const double speed = std::strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "tonal_stretch: not a speed: %s\n", argv[1]);
        return 1;
    }
    const char* alone = std::getenv("LENTAVO_TONAL_ALONE");
    double millis = kDefaultFrameMillis;
    if (const char* text = std::getenv("LENTAVO_TONAL_FRAME_MS")) {
        millis = std::strtod(text, nullptr);
    }
    SF_INFO inInfo{};
    SNDFILE* in = sf_open(argv[2], SFM_READ, &inInfo);
    if (in == nullptr) {
        return Fail(sf_strerror(nullptr), argv[2]);
    }
    lentavo::TonalVocoder vocoder(inInfo.channels, FrameLog2(millis, inInfo.samplerate), speed);
    if (!vocoder.Valid()) {
        sf_close(in);
        return Fail("unsupported channels or speed", argv[2]);
    }
    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = inInfo.channels;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(argv[3], SFM_WRITE, &outInfo);
    if (out == nullptr) {
        sf_close(in);
        return Fail(sf_strerror(nullptr), argv[3]);
    }
    if (alone == nullptr || std::strcmp(alone, "1") != 0) {
        const int status = StretchGated(speed, in, inInfo, out);
        sf_close(in);
        if (sf_close(out) != 0 || status != 0) {
            std::remove(argv[3]);
            return status == 1 ? Fail("unsupported rate, channels or speed", argv[2]) : Fail("cannot write", argv[3]);
        }
        return 0;
    }
    const int ch = inInfo.channels;
    std::vector<short> shorts(static_cast<std::size_t>(kBlockFrames * ch));
    std::vector<float> floats(shorts.size());
    std::vector<float> result;
    std::vector<short> packed;
    bool ok = true;
    auto write = [&](std::int64_t frames) {
        packed.resize(static_cast<std::size_t>(frames * ch));
        for (std::size_t i = 0; i < packed.size(); ++i) {
            packed[i] = lentavo::detail::RoundToInt16(result[i] * lentavo::detail::kInt16Scale);
        }
        ok = ok && frames >= 0 && sf_writef_short(out, packed.data(), frames) == frames;
    };
    for (;;) {
        const sf_count_t got = sf_readf_short(in, shorts.data(), kBlockFrames);
        if (got <= 0) {
            break;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got * ch); ++i) {
            floats[i] = static_cast<float>(shorts[i]) / 32768.0f;
        }
        result.resize(static_cast<std::size_t>(vocoder.OutputFramesFor(got) * ch));
        write(vocoder.Process(floats.data(), got, result.data()));
    }
    result.resize(static_cast<std::size_t>(vocoder.FlushFrames() * ch));
    write(vocoder.Flush(result.data()));
    sf_close(in);
    if (sf_close(out) != 0 || !ok) {
        std::remove(argv[3]);
        return Fail("cannot write", argv[3]);
    }
    return 0;
}
