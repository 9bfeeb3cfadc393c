/*
 * native_throughput VOICEMAIL SPEED...: seconds of 44.1 kHz stereo float32
 * speech the x86-64 library stretches per second of wall time at each speed,
 * for the browser benchmark's ratio against the WebAssembly module (whose
 * page can only read a wall clock, so both are timed alike). The clip is
 * the recording interpolated to 44.1 kHz, the second channel delayed (as in
 * the recorded streams' cases), processed in blocks of 4096 frames; the best
 * of five runs is printed.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lentavo.h"
#include "voicemail_clip.h"

enum { kRate = 44100, kChannels = 2, kBlockFrames = 4096, kRuns = 5 };

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static float* StereoClip(const Mono* mono, int64_t* frames)
{
    *frames = mono->count * kRate / 8000;
    float* clip = malloc((size_t)*frames * kChannels * sizeof(float));
    for (int64_t j = 0; clip != NULL && j < *frames; ++j) {
        for (int c = 0; c < kChannels; ++c) {
            clip[j * kChannels + c] = (float)SampleAt(mono, kRate, c, j) / 32768.0f;
        }
    }
    return clip;
}

static double StretchSeconds(const float* clip, int64_t frames, double speed, unsigned char* out, int32_t capacity)
{
    lentavo_stream_config config = lentavo_stream_config_for(kRate, kChannels, LENTAVO_FLOAT32);
    lentavo_stream* s = lentavo_stream_open(&config, NULL);
    if (s == NULL || lentavo_stream_set_rate(s, speed, LENTAVO_RATE_SPEED) != LENTAVO_OK) {
        return -1;
    }
    const double start = Now();
    int32_t written = 0;
    for (int64_t j = 0; j < frames; j += kBlockFrames) {
        const int64_t n = frames - j < kBlockFrames ? frames - j : kBlockFrames;
        if (lentavo_stream_process(s, clip + j * kChannels, (int32_t)(n * kChannels * 4), out, capacity, &written) !=
            LENTAVO_OK) {
            return -1;
        }
    }
    const int flushed = lentavo_stream_flush(s, out, capacity, &written) == LENTAVO_OK;
    const double elapsed = Now() - start;
    lentavo_stream_destroy(s);
    return flushed ? elapsed : -1;
}

int main(int argc, char** argv)
{
    Mono mono = {NULL, 0};
    int64_t frames = 0;
    float* clip = argc > 2 && ReadWav(argv[1], &mono) ? StereoClip(&mono, &frames) : NULL;
    const int32_t capacity = 1 << 24;
    unsigned char* out = malloc(capacity);
    if (clip == NULL || out == NULL) {
        fprintf(stderr, "usage: native_throughput VOICEMAIL.wav SPEED...\n");
        return 2;
    }
    for (int a = 2; a < argc; ++a) {
        double best = 1e30;
        for (int run = 0; run < kRuns; ++run) {
            const double t = StretchSeconds(clip, frames, atof(argv[a]), out, capacity);
            if (t < 0) {
                fprintf(stderr, "native_throughput: the library refused speed %s\n", argv[a]);
                return 1;
            }
            best = t < best ? t : best;
        }
        printf("%s %.1f\n", argv[a], (double)frames / kRate / best);
    }
    free(out);
    free(clip);
    free(mono.samples);
    return 0;
}
