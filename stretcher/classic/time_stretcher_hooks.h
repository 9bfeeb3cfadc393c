// The tests' and benchmarks' way in to TimeStretcher's set-up and its two
// signal kernels, which are private to the class. Part of the source tree
// only, never installed. Each hook checks the sizes of the buffers it is
// given, so that a test with a short fixture fails instead of reading past it.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "frame_geometry.h"
#include "time_stretcher.h"
#include "wave_format.h"

namespace lentavo {

struct TimeStretcherHooks {
    static constexpr std::size_t kOverlapBytes = ClassicGeometry::kOverlapBytes;
    static constexpr std::size_t kFrameBytes = ClassicGeometry::kFrameBytes;  // seek window plus body
    static constexpr std::int32_t kFadeSamples = ClassicGeometry::kOverlapSamples;

    static void Configure(TimeStretcher& s) { s.Configure(); }

    static std::int32_t FindSplice(const TimeStretcher& s, std::span<const std::uint8_t> overlap,
                                   std::span<const std::uint8_t> frame)
    {
        RequireBytes(overlap.size(), kOverlapBytes, "FindSplice overlap");
        RequireBytes(frame.size(), kFrameBytes, "FindSplice frame");
        return s.FindSplice(overlap.data(), frame.data());
    }

    static void CrossFade(const TimeStretcher& s, std::span<const std::uint8_t> overlap,
                          std::span<std::uint8_t> segment)
    {
        RequireBytes(overlap.size(), kOverlapBytes, "CrossFade overlap");
        RequireBytes(segment.size(), kOverlapBytes, "CrossFade segment");
        s.CrossFade(overlap.data(), segment.data());
    }

    static double FadeIn(const TimeStretcher& s, std::int32_t i) { return s.m_pFadeIn[CheckedFadeIndex(i)]; }
    static double FadeOut(const TimeStretcher& s, std::int32_t i) { return s.m_pFadeOut[CheckedFadeIndex(i)]; }
    static const WaveFormat& Format(const TimeStretcher& s) { return s.m_wfx; }

private:
    static void RequireBytes(std::size_t given, std::size_t needed, const char* what)
    {
        if (given < needed) {
            throw std::length_error(what);
        }
    }

    static std::int32_t CheckedFadeIndex(std::int32_t i)
    {
        if (i < 0 || i >= kFadeSamples) {
            throw std::out_of_range("cross-fade weight index");
        }
        return i;
    }
};

// The hooks as free functions, so that a test reads FindSplice(s, overlap, frame).
inline void Configure(TimeStretcher& s)
{
    TimeStretcherHooks::Configure(s);
}
inline std::int32_t FindSplice(const TimeStretcher& s, std::span<const std::uint8_t> overlap,
                               std::span<const std::uint8_t> frame)
{
    return TimeStretcherHooks::FindSplice(s, overlap, frame);
}
inline void CrossFade(const TimeStretcher& s, std::span<const std::uint8_t> overlap, std::span<std::uint8_t> segment)
{
    TimeStretcherHooks::CrossFade(s, overlap, segment);
}
inline double FadeIn(const TimeStretcher& s, std::int32_t i)
{
    return TimeStretcherHooks::FadeIn(s, i);
}
inline double FadeOut(const TimeStretcher& s, std::int32_t i)
{
    return TimeStretcherHooks::FadeOut(s, i);
}
inline const WaveFormat& Format(const TimeStretcher& s)
{
    return TimeStretcherHooks::Format(s);
}

}  // namespace lentavo
