/*
 * stream_hashes VOICEMAIL CASES: prints each case of CASES with the byte
 * count and FNV-1a hash of what the library writes for it, in the format of
 * CASES itself, so that the x86-64 library's lines can be compared with the
 * recorded ones and with the WebAssembly module's. The inputs are derived
 * from the 8 kHz recording with integer arithmetic only, exactly as
 * test/stream-input.js derives them.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lentavo.h"
#include "voicemail_clip.h"

/* The most BlockFrames can return, since a remainder modulo 3001 ends at 3000; Feed sizes its
   input buffer by it, so the two must change together. */
enum { kLongestBlock = 200 + 3000 };

/* Uneven but repeatable block sizes: k = 0, 1, 2, 3 give 200, 1437, 2674 and 910 frames (3711 %
   3001 = 710). */
static int64_t BlockFrames(int64_t k)
{
    return 200 + (k * 1237) % 3001;
}

/* The text arrays hold the sscanf widths in main, 15 and 31 characters, plus the terminator. */
typedef struct {
    char engine[16];
    char format[16];
    char speed[32];
    /* The rate to switch to halfway through, written like speed, or "-" to keep the first one. */
    char change[32];
    int32_t rate;
    int32_t channels;
    int32_t seconds;
} Case;

/* A leading t selects a stretch factor and is skipped before atof: "t1.5" sets stretch 1.5, "1.5"
   sets speed 1.5. */
static int SetRate(lentavo_stream* s, const char* text)
{
    const int stretch = text[0] == 't';
    return lentavo_stream_set_rate(s, atof(text + stretch), stretch ? LENTAVO_RATE_STRETCH : LENTAVO_RATE_SPEED);
}

typedef struct {
    uint32_t hash;
    int64_t bytes;
    /* Scratch space that each process or flush call overwrites, so its bytes must be added to the
       hash before the next call. */
    unsigned char* out;
    int32_t capacity;
} Digest;

/* FNV-1a, wrapping modulo 2^32; the hash carries over between calls, so only the bytes and their
   order count, not how they were split into writes. */
static void Add(Digest* d, const unsigned char* bytes, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        d->hash = (d->hash ^ bytes[i]) * 16777619u;
    }
    d->bytes += n;
}

/* Feeds frames [from, to) in the case's blocks, continuing its block count. */
static int Feed(lentavo_stream* s, const Case* c, const Mono* mono, int64_t from, int64_t to, int64_t* k, Digest* d)
{
    const int32_t sampleBytes = strcmp(c->format, "float32") == 0 ? 4 : 2;
    /* Four bytes per sample fit float32, and int16 with room to spare. */
    unsigned char* in = malloc((size_t)kLongestBlock * (size_t)c->channels * 4);
    int ok = in != NULL;
    while (ok && from < to) {
        int64_t n = BlockFrames((*k)++);
        /* The last block is cut at to, yet still uses up one step of k. */
        n = n < to - from ? n : to - from;
        unsigned char* p = in;
        for (int64_t j = from; j < from + n; ++j) {
            for (int32_t ch = 0; ch < c->channels; ++ch) {
                const int16_t v = SampleAt(mono, c->rate, ch, j);
                if (sampleBytes == 2) {
                    memcpy(p, &v, 2);
                } else {
                    /* Dividing by a power of two is exact here, so -32768 becomes -1.0 with no
                       rounding. */
                    const float f = (float)v / 32768.0f;
                    memcpy(p, &f, 4);
                }
                p += sampleBytes;
            }
        }
        int32_t written = 0;
        ok = lentavo_stream_process(s, in, (int32_t)(p - in), d->out, d->capacity, &written) == LENTAVO_OK;
        Add(d, d->out, written);
        from += n;
    }
    free(in);
    return ok;
}

static int Run(const Case* c, const Mono* mono, Digest* d)
{
    lentavo_stream_config config = lentavo_stream_config_for(
        c->rate, c->channels, strcmp(c->format, "float32") == 0 ? LENTAVO_FLOAT32 : LENTAVO_INT16);
    /* Any engine name other than "classic" selects the native one. */
    config.engine = strcmp(c->engine, "classic") == 0 ? LENTAVO_ENGINE_CLASSIC : LENTAVO_ENGINE_NATIVE;
    int32_t error = 0;
    lentavo_stream* s = lentavo_stream_open(&config, &error);
    if (s == NULL || SetRate(s, c->speed) != LENTAVO_OK) {
        return 0;
    }
    const int64_t frames = (int64_t)c->seconds * c->rate;
    int64_t k = 0;
    /* Blocks never straddle the midpoint, so a rate change lands exactly on frame frames / 2. */
    int ok = Feed(s, c, mono, 0, frames / 2, &k, d);
    if (ok && strcmp(c->change, "-") != 0) {
        ok = SetRate(s, c->change) == LENTAVO_OK;
    }
    ok = ok && Feed(s, c, mono, frames / 2, frames, &k, d);
    int32_t written = 0;
    /* The flushed tail belongs to the hash and byte count too. */
    ok = ok && lentavo_stream_flush(s, d->out, d->capacity, &written) == LENTAVO_OK;
    Add(d, d->out, written);
    lentavo_stream_destroy(s);
    return ok;
}

int main(int argc, char** argv)
{
    Mono mono = {NULL, 0};
    FILE* cases = argc == 3 ? fopen(argv[2], "r") : NULL;
    if (cases == NULL || !ReadWav(argv[1], &mono)) {
        fprintf(stderr, "usage: stream_hashes VOICEMAIL.wav CASES (both readable)\n");
        return 2;
    }
    Digest d = {0, 0, NULL, 1 << 22};
    d.out = malloc((size_t)d.capacity);
    char line[256];
    int status = 0;
    while (d.out != NULL && fgets(line, sizeof line, cases) != NULL) {
        Case c;
        /* Fields past the seventh are ignored, so recorded lines can keep their byte count and
           hash. */
        if (line[0] == '#' || sscanf(line, "%15s %d %d %15s %d %31s %31s", c.engine, &c.rate, &c.channels, c.format,
                                     &c.seconds, c.speed, c.change) != 7) {
            continue;
        }
        /* The FNV-1a starting value, set anew so that no case depends on the one before. */
        d.hash = 2166136261u;
        d.bytes = 0;
        if (!Run(&c, &mono, &d)) {
            fprintf(stderr, "stream_hashes: the library refused %s", line);
            status = 1;
            continue;
        }
        printf("%s %d %d %s %d %s %s %lld %08x\n", c.engine, c.rate, c.channels, c.format, c.seconds, c.speed, c.change,
               (long long)d.bytes, (unsigned)d.hash);
    }
    free(d.out);
    free(mono.samples);
    fclose(cases);
    return status;
}
