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

}  // namespace

void CoarseFramesWasm(const std::int16_t* in, std::int32_t frames, std::int32_t step, std::int32_t channels,
                      std::int32_t shift, std::int16_t* out)
{
    CoarseFramesBy(in, frames, step, channels, shift, out, AddCoarseChunksWasm);
}

}  // namespace lentavo::detail

#endif  // LENTAVO_WASM_SIMD_KERNELS
