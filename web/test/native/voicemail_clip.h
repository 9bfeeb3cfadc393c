/*
 * The recorded voicemail and the streams derived from it with integer
 * arithmetic only (as test/stream-input.js derives them in JavaScript), for
 * the programs that compare or time the builds.
 */
#ifndef LENTAVO_WEB_VOICEMAIL_CLIP_H
#define LENTAVO_WEB_VOICEMAIL_CLIP_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    int16_t* samples;
    int64_t count;
} Mono;

/* The 16-bit samples of a canonical mono WAV file's data chunk. */
static inline int ReadWav(const char* path, Mono* mono)
{
    FILE* f = fopen(path, "rb");
    if (f == NULL) {
        return 0;
    }
    unsigned char header[12];
    unsigned char chunk[8];
    int ok = fread(header, 1, 12, f) == 12 && memcmp(header, "RIFF", 4) == 0;
    while (ok && fread(chunk, 1, 8, f) == 8) {
        const uint32_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | (uint32_t)chunk[7] << 24;
        if (memcmp(chunk, "data", 4) != 0) {
            ok = fseek(f, (long)(size + (size & 1)), SEEK_CUR) == 0;
            continue;
        }
        mono->count = size / 2;
        mono->samples = malloc((size_t)mono->count * sizeof(int16_t));
        for (int64_t i = 0; ok && i < mono->count; ++i) {
            unsigned char b[2];
            ok = mono->samples != NULL && fread(b, 1, 2, f) == 2;
            if (ok) {
                mono->samples[i] = (int16_t)(uint16_t)(b[0] | b[1] << 8);
            }
        }
        fclose(f);
        return ok;
    }
    fclose(f);
    return 0;
}

static inline int64_t MonoAt(const Mono* mono, int64_t i)
{
    return i >= 0 && i < mono->count ? mono->samples[i] : 0;
}

/* Channel c of frame j at `rate`: linear interpolation of the recording,
 * delayed 23 frames and scaled by (8 - c) / 8 per further channel. */
static inline int16_t SampleAt(const Mono* mono, int32_t rate, int32_t c, int64_t j)
{
    const int64_t frame = j - 23 * (int64_t)c;
    if (frame < 0) {
        return 0;
    }
    const int64_t position = frame * 8000;
    const int64_t i = position / rate;
    const int64_t fraction = position % rate;
    const int64_t v = (MonoAt(mono, i) * (rate - fraction) + MonoAt(mono, i + 1) * fraction) / rate;
    return (int16_t)(v * (8 - c) / 8);
}

#endif
