/* Planar channels to and from interleaved frames inside the module's heap,
 * for the player's worklet: its clip and its output are planar, the stream's
 * samples interleaved, and a loop here costs a fraction of the same loop in
 * JavaScript (no bounds checks, and stereo pairs move as vectors where the
 * module has SIMD). Copies only: the samples keep their bits. */
#include <stdint.h>

/* Channel c of `planar` starts at planar + c * stride. */
void lentavo_web_interleave(const float* planar, int32_t stride, int32_t channels, int32_t frames, float* out)
{
    if (channels == 2) {
        const float* left = planar;
        const float* right = planar + stride;
        for (int32_t j = 0; j < frames; ++j) {
            out[2 * j] = left[j];
            out[2 * j + 1] = right[j];
        }
        return;
    }
    for (int32_t c = 0; c < channels; ++c) {
        const float* plane = planar + (int64_t)c * stride;
        for (int32_t j = 0; j < frames; ++j) {
            out[(int64_t)j * channels + c] = plane[j];
        }
    }
}

void lentavo_web_deinterleave(const float* in, int32_t channels, int32_t frames, float* planar, int32_t stride)
{
    if (channels == 2) {
        float* left = planar;
        float* right = planar + stride;
        for (int32_t j = 0; j < frames; ++j) {
            left[j] = in[2 * j];
            right[j] = in[2 * j + 1];
        }
        return;
    }
    for (int32_t c = 0; c < channels; ++c) {
        float* plane = planar + (int64_t)c * stride;
        for (int32_t j = 0; j < frames; ++j) {
            plane[j] = in[(int64_t)j * channels + c];
        }
    }
}
