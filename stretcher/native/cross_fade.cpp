// NativeStretcher: the cross-fade from the input at one position into the
// input at another, for a splice and for a period alike, and the sample
// conversions it works through.
#include <algorithm>
#include <bit>
#include <cstring>

#include "kernels/native_kernels.h"
#include "native_stretcher.h"
#include "sample_packing.h"

namespace lentavo {

// Blends `frames` frames of the input at tail into those at head, weighing
// frame f by fadeOut[f] and fadeIn[f], into dst.
void NativeStretcher::CrossFadeInput(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut,
                                     const float* fadeIn, std::int32_t frames, std::uint8_t* dst)
{
    if (channels_ == 1) {  // the same arithmetic in one pass over the bytes
        detail::ActiveNativeKernels().crossFadeMono(tail, head, fadeOut, fadeIn, frames, frameBytes_, dst);
        return;
    }
    if (const auto stereo = detail::ActiveNativeKernels().crossFadeStereo; channels_ == 2 && stereo != nullptr) {
        stereo(tail, head, fadeOut, fadeIn, frames, frameBytes_ / 2, dst);
        return;
    }
    // A few frames at a time through rows on the stack: each frame's blend
    // is its own, so the rows need not hold the whole fade, and a stream
    // keeps no room for them.
    constexpr std::int32_t kRowFrames = 64;
    float tailRow[kRowFrames * kMaxChannels];
    float headRow[kRowFrames * kMaxChannels];
    float blendRow[kRowFrames * kMaxChannels];
    for (std::int32_t done = 0; done < frames; done += kRowFrames) {
        const std::int32_t n = std::min(kRowFrames, frames - done);
        const std::int64_t at = static_cast<std::int64_t>(done) * frameBytes_;
        Decode(tail + at, n, tailRow);
        Decode(head + at, n, headRow);
        detail::CrossFade(tailRow, headRow, fadeOut + done, fadeIn + done, n, channels_, blendRow);
        Encode(blendRow, n, dst + at);
    }
}

// Converts through a small native array on little-endian hosts, so that the
// loop vectorises; the values are the same either way.
constexpr std::size_t kChunk = 256;

void NativeStretcher::Decode(const std::uint8_t* raw, std::int32_t frames, float* out) const
{
    const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    if (config_.format == SampleFormat::kInt16) {
        if constexpr (std::endian::native == std::endian::little) {
            std::int16_t chunk[kChunk];
            for (std::size_t done = 0; done < count; done += kChunk) {
                const std::size_t m = std::min(kChunk, count - done);
                std::memcpy(chunk, raw + 2 * done, m * sizeof(std::int16_t));
                for (std::size_t i = 0; i < m; ++i) {
                    out[done + i] = static_cast<float>(chunk[i]);
                }
            }
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = static_cast<float>(detail::ReadInt16(raw + 2 * i));
            }
        }
    } else if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, raw, count * sizeof(float));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = detail::ReadFloat32(raw + 4 * i);
        }
    }
}

void NativeStretcher::Encode(const float* samples, std::int32_t frames, std::uint8_t* dst) const
{
    const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    if (config_.format == SampleFormat::kInt16) {
        detail::ActiveNativeKernels().encodeInt16(samples, static_cast<std::int32_t>(count), dst);
    } else if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, samples, count * sizeof(float));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            detail::WriteFloat32(dst + 4 * i, samples[i]);
        }
    }
}

}  // namespace lentavo
