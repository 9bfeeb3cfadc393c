/*
 * A host program that drives native and classic streams through the stream
 * handles, loading the library at run time (dlopen on Linux, LoadLibrary on
 * Windows). It checks each stream's length and writes every output byte to a
 * file, so that two builds (the Linux shared object and the Windows DLL under
 * Wine) can be compared byte for byte.
 *
 * Usage: stream_host LIBRARY OUTPUT-FILE
 * Exit status 0 when every check passed.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lentavo.h"
#include "library_loader.h"

/* Resolves the stream functions by name, then runs a table of cases through one routine that
   synthesises a second of sound, opens a stream, feeds it in uneven blocks, flushes it and appends
   the output to the record file. The cases run one after another and share the input and output
   buffers, so each overwrites what the last one left. A failed check is counted and the run goes
   on; the count decides the exit status at the end. */
typedef lentavo_stream_config(LENTAVO_CALL* ConfigForFn)(int32_t, int32_t, int32_t);
typedef lentavo_stream*(LENTAVO_CALL* OpenFn)(const lentavo_stream_config*, int32_t*);
typedef void(LENTAVO_CALL* DestroyFn)(lentavo_stream*);
typedef int32_t(LENTAVO_CALL* SetRateFn)(lentavo_stream*, double, int32_t);
typedef int64_t(LENTAVO_CALL* MaxOutputFn)(const lentavo_stream*, int32_t);
typedef int32_t(LENTAVO_CALL* ProcessFn)(lentavo_stream*, const void*, int32_t, void*, int32_t, int32_t*);
typedef int32_t(LENTAVO_CALL* FlushFn)(lentavo_stream*, void*, int32_t, int32_t*);
typedef int64_t(LENTAVO_CALL* TotalOutputFn)(const lentavo_stream*, int64_t);

/* Filled in by main, which stops if one is null, so RunCase calls them without testing. */
static ConfigForFn g_configFor;
static OpenFn g_open;
static DestroyFn g_destroy;
static SetRateFn g_setRate;
static MaxOutputFn g_maxOutput;
static ProcessFn g_process;
static FlushFn g_flush;
static TotalOutputFn g_totalOutput;

static FILE* g_record;
static int g_failures;

/* One second of the largest case, 48000 Hz with six 16-bit channels, is 576000 bytes. A case added
   to the table must fit in this. */
#define MAX_INPUT_BYTES (48000 * 6 * 2)
#define MAX_OUTPUT_BYTES (16 * MAX_INPUT_BYTES)
static uint8_t g_input[MAX_INPUT_BYTES];
static uint8_t g_output[MAX_OUTPUT_BYTES];

static void Check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

/* Speech-like input from integers only (no libm, whose last bits differ
 * between platforms): a few triangle partials under a slow envelope, plus
 * noise from a linear congruential generator. Returns the sample in
 * [-32768, 32767]. */
static int32_t Signal(uint32_t* seed, int64_t j, int32_t channel, int32_t rate)
{
    int64_t v = 0;
    int32_t h;
    for (h = 1; h <= 4; ++h) {
        /* The channel number raises the pitch, so channels carry different signals and a mix-up
           between them changes the output. At 8000 Hz, partial 1 of channel 0 has a period of 8000
           / 130 = 61 samples. */
        const int64_t period = (int64_t)rate / (130 * h + 30 * channel);
        const int64_t phase = (j % period) * 4 * 8000 / period; /* 0 .. 32000 */
        /* Rises from -8000 to 8000 over the first half of the period and falls back over the
           second. With period 61, j = 30 gives phase 15737 and a value of 7737. */
        const int64_t tri = phase < 16000 ? phase - 8000 : 24000 - phase;
        v += tri / h;
    }
    {
        const int64_t slow = (j * 3) % (2 * (int64_t)rate);
        const int64_t env = slow < rate ? slow : 2 * (int64_t)rate - slow; /* 0 .. rate */
        /* Scales by 0.25 to 1.25. The four partials sum to at most about 16666, so the result
           stays near 20833 and the clamp below has room to spare. */
        v = v * (rate / 4 + env) / rate;
    }
    *seed = *seed * 1664525u + 1013904223u;
    /* Takes the top byte because the low bits of such a generator repeat after short cycles. The
       seed advances on each call, so the samples depend on the order of the calls. */
    v += (int32_t)(*seed >> 24) - 128;
    return (int32_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

static void PutSample(uint8_t* at, int32_t format, int32_t value)
{
    if (format == LENTAVO_INT16) {
        at[0] = (uint8_t)(value & 0xFF);
        at[1] = (uint8_t)((value >> 8) & 0xFF);
    } else {
        /* A 16-bit value fits a float's 24-bit significand, and dividing by a power of two changes
           only the exponent. */
        const float f = (float)value / 32768.0f; /* exact */
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        /* Written low byte first whatever the host's byte order: 16384 becomes 0.5, stored as 00
           00 00 3F. */
        at[0] = (uint8_t)bits;
        at[1] = (uint8_t)(bits >> 8);
        at[2] = (uint8_t)(bits >> 16);
        at[3] = (uint8_t)(bits >> 24);
    }
}

struct Case {
    int32_t rate, channels, format, engine;
    double speed, laterSpeed; /* laterSpeed 0: no change */
    int32_t block;            /* frames per block, cycled with smaller ones */
};

static void RunCase(const struct Case* c)
{
    lentavo_stream_config config = g_configFor(c->rate, c->channels, c->format);
    const int32_t frameBytes = c->channels * (c->format == LENTAVO_INT16 ? 2 : 4);
    const int64_t frames = c->rate; /* one second */
    const int32_t inputBytes = (int32_t)(frames * frameBytes);
    int32_t error = 0;
    lentavo_stream* s;
    uint32_t seed = 12345u + (uint32_t)c->rate;
    int64_t j;
    int32_t pos = 0;
    int32_t out = 0;
    int32_t blockIndex = 0;
    int32_t written = 0;
    int64_t total;
    char what[160];

    /* config_for takes no engine, so it is set here, before the stream is opened. */
    config.engine = c->engine;
    for (j = 0; j < frames; ++j) {
        int32_t ch;
        for (ch = 0; ch < c->channels; ++ch) {
            PutSample(g_input + j * frameBytes + ch * (frameBytes / c->channels), c->format,
                      Signal(&seed, j, ch, c->rate));
        }
    }
    s = g_open(&config, &error);
    sprintf(what, "open %d Hz, %d channels, format %d, engine %d", (int)c->rate, (int)c->channels, (int)c->format,
            (int)c->engine);
    Check(s != NULL && error == LENTAVO_OK, what);
    /* The calls below need a stream; a case that cannot open adds nothing to the record. */
    if (s == NULL) {
        return;
    }
    Check(g_setRate(s, c->speed, LENTAVO_RATE_SPEED) == LENTAVO_OK, "set rate");
    while (pos < inputBytes) {
        static const int32_t divisors[] = {1, 7, 3, 50};
        /* Whole frames only, and the + 1 keeps a block from being empty, so the loop always
           advances. A block of 4096 gives 4097, 586, 1366 and 82 frames in turn. */
        int32_t n = (c->block / divisors[blockIndex++ % 4] + 1) * frameBytes;
        int64_t room;
        if (n > inputBytes - pos) {
            n = inputBytes - pos;
        }
        if (c->laterSpeed != 0.0 && pos >= inputBytes / 2 && pos - n < inputBytes / 2) {
            Check(g_setRate(s, c->laterSpeed, LENTAVO_RATE_SPEED) == LENTAVO_OK, "later rate");
        }
        /* Asked after any rate change and for exactly the n fed next, because the answer must
           equal what process writes, not just bound it. */
        room = g_maxOutput(s, n);
        Check(room >= 0 && out + room <= MAX_OUTPUT_BYTES, "room");
        /* Leaves the loop before process could be given more room than g_output has left. */
        if (room < 0 || out + room > MAX_OUTPUT_BYTES) {
            break;
        }
        Check(g_process(s, g_input + pos, n, g_output + out, (int32_t)room, &written) == LENTAVO_OK, "process");
        Check(written == room, "process wrote the room it announced");
        out += written;
        pos += n;
    }
    /* Read before the flush, with no further input to come; it has to count the bytes the flush
       will still add. */
    total = g_totalOutput(s, 0);
    Check(g_flush(s, g_output + out, MAX_OUTPUT_BYTES - out, &written) == LENTAVO_OK, "flush");
    out += written;
    sprintf(what, "whole output %d bytes, announced %d", (int)out, (int)total);
    Check(out == total, what);
    /* Only a native stream at one speed is held to this formula; the others are checked against
       the announced total alone. */
    if (c->engine == LENTAVO_ENGINE_NATIVE && c->laterSpeed == 0.0) {
        /* floor(frames / speed + 0.5) frames, the length factor formed in double. */
        const double factor = 1.0 / c->speed;
        /* For 16000 frames at speed 1.5 this is 10666.67 + 0.5, cut to 10667 frames, or 21334
           bytes of 16-bit mono. */
        const int64_t expected = (int64_t)((double)frames * factor + 0.5);
        sprintf(what, "length at %d Hz: %d bytes, expected %d", (int)c->rate, (int)out, (int)(expected * frameBytes));
        Check(out == expected * frameBytes, what);
    }
    /* The cases follow one another with no header or length between them, so a case of a different
       length shifts all that comes after it. */
    fwrite(g_output, 1, (size_t)out, g_record);
    g_destroy(s);
}

int main(int argc, char** argv)
{
    static const struct Case cases[] = {
        {16000, 1, LENTAVO_INT16, LENTAVO_ENGINE_NATIVE, 1.5, 0.0, 4096},
        {44100, 2, LENTAVO_FLOAT32, LENTAVO_ENGINE_NATIVE, 0.7, 0.0, 1000},
        {8000, 1, LENTAVO_FLOAT32, LENTAVO_ENGINE_NATIVE, 2.5, 0.0, 160},
        {48000, 6, LENTAVO_INT16, LENTAVO_ENGINE_NATIVE, 1.25, 0.0, 2000},
        {22050, 1, LENTAVO_INT16, LENTAVO_ENGINE_NATIVE, 0.5, 3.0, 777},
        {8000, 1, LENTAVO_INT16, LENTAVO_ENGINE_CLASSIC, 1.5, 0.7, 4096},
    };
    Library lib;
    size_t i;
    if (argc != 3) {
        fprintf(stderr, "usage: stream_host LIBRARY OUTPUT-FILE\n");
        return 2;
    }
    lib = OpenLibrary(argv[1]);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    /* FindSymbol stores null for a name the library lacks, so a single test after all the lookups
       is enough. */
    FindSymbol(lib, "lentavo_stream_config_for", &g_configFor);
    FindSymbol(lib, "lentavo_stream_open", &g_open);
    FindSymbol(lib, "lentavo_stream_destroy", &g_destroy);
    FindSymbol(lib, "lentavo_stream_set_rate", &g_setRate);
    FindSymbol(lib, "lentavo_stream_max_output", &g_maxOutput);
    FindSymbol(lib, "lentavo_stream_process", &g_process);
    FindSymbol(lib, "lentavo_stream_flush", &g_flush);
    FindSymbol(lib, "lentavo_stream_total_output", &g_totalOutput);
    if (!g_configFor || !g_open || !g_destroy || !g_setRate || !g_maxOutput || !g_process || !g_flush ||
        !g_totalOutput) {
        fprintf(stderr, "%s lacks the stream functions\n", argv[1]);
        return 1;
    }
    g_record = fopen(argv[2], "wb");
    if (g_record == NULL) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        RunCase(&cases[i]);
    }
    /* Comes after the last case, since the function pointers are no longer valid once the library
       is unloaded. */
    CloseLibrary(lib);
    /* Buffered bytes may reach the disk only here, so a full disk can first show up as a failed
       close. */
    if (fclose(g_record) != 0) {
        fprintf(stderr, "cannot finish %s\n", argv[2]);
        return 1;
    }
    if (g_failures == 0) {
        printf("stream_host: every check passed\n");
    }
    return g_failures == 0 ? 0 : 1;
}
