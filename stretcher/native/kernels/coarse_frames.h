// The coarse frames of several interleaved channels, as the vector forms of
// the coarseFrames kernel build them: each frame's block of step * channels
// samples is summed in chunks of eight 16-bit samples into eight 32-bit
// lanes, and the lanes are folded per channel. Integer sums, so the result
// is the plain loop's in any order. Part of the source tree only.
#pragma once

#include <cstdint>

namespace lentavo::detail {

// Chunk m of a block adds to accumulator m % Accumulators(channels): then
// lane l of accumulator a always holds samples of channel (8 a + l) %
// channels, since eight times the accumulators is a whole number of frames.
constexpr std::int32_t CoarseAccumulators(std::int32_t channels)
{
    std::int32_t common = 8;  // the greatest power of two dividing both
    while (channels % common != 0) {
        common /= 2;
    }
    return channels / common;
}

static_assert(CoarseAccumulators(2) == 1 && CoarseAccumulators(4) == 1 && CoarseAccumulators(8) == 1);
static_assert(CoarseAccumulators(3) == 3 && CoarseAccumulators(6) == 3 && CoarseAccumulators(7) == 7);

inline constexpr std::int32_t kMaxCoarseAccumulators = 7;

// The plain loop with the channel count known at compile time, so that the
// sums of a frame stay in registers.
template <int Channels>
inline void CoarseFramesOf(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t shift,
                           std::int16_t* out)
{
    for (std::int32_t f = 0; f < frames; ++f) {
        std::int32_t sums[Channels] = {};
        for (std::int32_t k = 0; k < step; ++k) {
            for (int c = 0; c < Channels; ++c) {
                sums[c] += in[k * Channels + c];
            }
        }
        for (int c = 0; c < Channels; ++c) {
            out[c] = static_cast<std::int16_t>(sums[c] >> shift);
        }
        in += static_cast<std::int64_t>(step) * Channels;
        out += Channels;
    }
}

// The same for any count from 2 to 8.
inline void CoarseFramesOfAnyChannels(const std::int16_t* in, std::int32_t frames, std::int32_t step,
                                      std::int32_t channels, std::int32_t shift, std::int16_t* out)
{
    switch (channels) {
    case 2:
        return CoarseFramesOf<2>(in, frames, step, shift, out);
    case 3:
        return CoarseFramesOf<3>(in, frames, step, shift, out);
    case 4:
        return CoarseFramesOf<4>(in, frames, step, shift, out);
    case 5:
        return CoarseFramesOf<5>(in, frames, step, shift, out);
    case 6:
        return CoarseFramesOf<6>(in, frames, step, shift, out);
    case 7:
        return CoarseFramesOf<7>(in, frames, step, shift, out);
    default:
        return CoarseFramesOf<8>(in, frames, step, shift, out);
    }
}

// Coarse frames of two channels, out[2 f + c] as CoarseFramesOf<2> gives
// them, from sumFrame(block, samples, sums), which writes the sums of the
// block's even samples (the first channel) and odd ones to sums[0] and
// sums[1] for a multiple of four samples; a frame left over is added here.
// sumFrame is a function object, so that it is taken in.
template <typename SumFrame>
inline void CoarseStereoBy(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t shift,
                           std::int16_t* out, SumFrame sumFrame)
{
    const std::int32_t block = 2 * step;
    const std::int32_t whole = block - block % 4;
    for (std::int32_t f = 0; f < frames; ++f) {
        std::int32_t sums[2];
        sumFrame(in, whole, sums);
        if (whole < block) {
            sums[0] += in[block - 2];
            sums[1] += in[block - 1];
        }
        out[0] = static_cast<std::int16_t>(sums[0] >> shift);
        out[1] = static_cast<std::int16_t>(sums[1] >> shift);
        in += block;
        out += 2;
    }
}

// Below this step a two-channel frame's block is too short for the vectors
// to gain on the plain loop.
inline constexpr std::int32_t kCoarseStereoMinStep = 4;

// out[c] of each of `frames` frames = (sum over k < step of in[k * channels
// + c]) >> shift, for 2 to 8 channels; addChunks(block, chunks, accumulators,
// lanes) writes to lanes[8 * a + l] the sums of the chunks m of the block
// with m % accumulators == a. Blocks of fewer than two chunks gain nothing
// from the vectors and take the plain loop.
template <typename AddChunks>
inline void CoarseFramesBy(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                           std::int32_t shift, std::int16_t* out, AddChunks addChunks)
{
    const std::int32_t block = step * channels;
    const std::int32_t chunks = block / 8;
    if (chunks < 2) {
        CoarseFramesOfAnyChannels(in, frames, step, channels, shift, out);
        return;
    }
    const std::int32_t accumulators = CoarseAccumulators(channels);
    const std::int32_t lanesUsed = 8 * accumulators;
    std::int32_t channelOf[8 * kMaxCoarseAccumulators];
    for (std::int32_t i = 0; i < lanesUsed; ++i) {
        channelOf[i] = i % channels;
    }
    const std::int32_t tailFrom = 8 * chunks;
    const std::int32_t tailChannel = tailFrom % channels;
    for (std::int32_t f = 0; f < frames; ++f) {
        std::int32_t lanes[8 * kMaxCoarseAccumulators];
        addChunks(in, chunks, accumulators, lanes);
        std::int32_t sums[8] = {};
        for (std::int32_t i = 0; i < lanesUsed; ++i) {
            sums[channelOf[i]] += lanes[i];
        }
        for (std::int32_t i = tailFrom, c = tailChannel; i < block; ++i) {
            sums[c] += in[i];
            c = c + 1 == channels ? 0 : c + 1;
        }
        for (std::int32_t c = 0; c < channels; ++c) {
            out[c] = static_cast<std::int16_t>(sums[c] >> shift);
        }
        in += block;
        out += channels;
    }
}

}  // namespace lentavo::detail
