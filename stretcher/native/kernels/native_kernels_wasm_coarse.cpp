// The coarse frames of several channels with WebAssembly's 128-bit SIMD, in
// a file of their own beside the other WebAssembly forms.
#include "native_kernels.h"

#if defined(LENTAVO_WASM_SIMD_KERNELS)

#  include <wasm_simd128.h>

#  include "coarse_frames.h"

namespace lentavo::detail {

namespace {

// Chunk m of the block to accumulator m % accumulators: its eight samples
// sign-extended into two vectors of four 32-bit lanes.
void AddCoarseChunksWasm(const std::int16_t* block, std::int32_t chunks, std::int32_t accumulators, std::int32_t* lanes)
{
    v128_t low[kMaxCoarseAccumulators];
    v128_t high[kMaxCoarseAccumulators];
    for (std::int32_t a = 0; a < accumulators; ++a) {
        low[a] = wasm_i32x4_splat(0);
        high[a] = wasm_i32x4_splat(0);
    }
    for (std::int32_t m = 0, a = 0; m < chunks; ++m) {
        const v128_t x = wasm_v128_load(block + 8 * m);
        low[a] = wasm_i32x4_add(low[a], wasm_i32x4_extend_low_i16x8(x));
        high[a] = wasm_i32x4_add(high[a], wasm_i32x4_extend_high_i16x8(x));
        a = a + 1 == accumulators ? 0 : a + 1;
    }
    for (std::int32_t a = 0; a < accumulators; ++a) {
        wasm_v128_store(lanes + 8 * a, low[a]);
        wasm_v128_store(lanes + 8 * a + 4, high[a]);
    }
}

// The two channels' sums of one stereo block (a multiple of four samples),
// in 32-bit lanes that alternate between the channels: chunks of eight
// samples, then four.
inline void SumStereoBlockWasm(const std::int16_t* block, std::int32_t samples, std::int32_t* sums)
{
    v128_t sum = wasm_i32x4_splat(0);
    std::int32_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        const v128_t x = wasm_v128_load(block + i);
        sum = wasm_i32x4_add(sum, wasm_i32x4_extend_low_i16x8(x));
        sum = wasm_i32x4_add(sum, wasm_i32x4_extend_high_i16x8(x));
    }
    if (i + 4 <= samples) {
        sum = wasm_i32x4_add(sum, wasm_i32x4_extend_low_i16x8(wasm_v128_load64_zero(block + i)));
    }
    sum = wasm_i32x4_add(sum, wasm_i32x4_shuffle(sum, sum, 2, 3, 0, 1));
    sums[0] = wasm_i32x4_extract_lane(sum, 0);
    sums[1] = wasm_i32x4_extract_lane(sum, 1);
}

}  // namespace

void CoarseFramesWasm(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                      std::int32_t shift, std::int16_t* out)
{
    // Two channels a frame at a time in one vector (44.1 kHz stereo makes
    // blocks of 22 samples, which the chunks of eight would leave a third
    // of to the plain loop).
    if (channels == 2 && step >= kCoarseStereoMinStep) {
        CoarseStereoBy(in, frames, step, shift, out,
                       [](const std::int16_t* block, std::int32_t samples, std::int32_t* sums) {
                           SumStereoBlockWasm(block, samples, sums);
                       });
        return;
    }
    CoarseFramesBy(in, frames, step, channels, shift, out, AddCoarseChunksWasm);
}

}  // namespace lentavo::detail

#endif  // LENTAVO_WASM_SIMD_KERNELS
