/*
 * A host program that drives the library through its two exports only,
 * loading it at run time as players do (dlopen on Linux, LoadLibrary on
 * Windows). It checks what a host can see for itself and writes every output
 * byte it receives to a file, so that the output of two builds (the Linux
 * shared object and the Windows DLL under Wine) can be compared byte for byte.
 *
 * Usage: abi_host LIBRARY OUTPUT-FILE
 * Exit status 0 when every check passed.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lentavo.h"
#include "library_loader.h"

typedef void(LENTAVO_CALL* SetRateFn)(double, int32_t);
typedef int32_t(LENTAVO_CALL* CalcFn)(const void*, int32_t, void*, int32_t*);

/* Long enough for the advance probes: 512 + (360 / 2 + 1) * 360 bytes. */
#define INPUT_BYTES 80000

static const char* g_libraryPath;
static Library g_library;
static SetRateFn g_setRate;
static CalcFn g_calc;
static FILE* g_record;
static int g_failures;
static uint8_t g_input[INPUT_BYTES];
static uint8_t g_output[240 * (1 + INPUT_BYTES / 2)];

static void Check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

static int Load(void)
{
    g_library = OpenLibrary(g_libraryPath);
    if (g_library == NULL) {
        fprintf(stderr, "cannot load %s\n", g_libraryPath);
        return 0;
    }
    FindSymbol(g_library, "DllZo_SetRate", &g_setRate);
    FindSymbol(g_library, "DllZo_Calc", &g_calc);
    return g_setRate != NULL && g_calc != NULL;
}

static void Reload(void)
{
    CloseLibrary(g_library);
    if (!Load()) {
        fprintf(stderr, "cannot reload %s\n", g_libraryPath);
        exit(2);
    }
}

/* Voiced-speech-like input from integers only, so that every platform builds
 * the same bytes: a wandering pitch period, a slow envelope and some noise. */
static void MakeInput(void)
{
    uint32_t noise = 12345u;
    size_t j;
    for (j = 0; j < INPUT_BYTES / 2; ++j) {
        const int32_t period = 45 + (int32_t)((j / 700) % 35);
        const int32_t phase = (int32_t)(j % (size_t)period);
        const int32_t triangle = phase < period / 2 ? phase : period - phase; /* 0 .. period/2 */
        const int32_t envelope = 1500 + (int32_t)((j / 50) % 160) * 60;
        int32_t v = (4 * triangle - period) * envelope / period;
        noise = noise * 1664525u + 1013904223u;
        v += (int32_t)(noise >> 23) - 256;
        g_input[2 * j] = (uint8_t)(v & 0xFF);
        g_input[2 * j + 1] = (uint8_t)((v >> 8) & 0xFF);
    }
}

static void Record(const uint8_t* bytes, int32_t count)
{
    const uint8_t length[4] = {(uint8_t)count, (uint8_t)(count >> 8), (uint8_t)(count >> 16), (uint8_t)(count >> 24)};
    fwrite(length, 1, sizeof length, g_record);
    fwrite(bytes, 1, (size_t)count, g_record);
}

/* One call; the output is recorded and its length returned. */
static int32_t Calc(const uint8_t* src, int32_t bytes)
{
    int32_t written = -1;
    Check(g_calc(src, bytes, g_output, &written) == 1, "a valid call returns 1");
    Record(g_output, written);
    return written;
}

/* Feeds the whole input in blocks; returns the total output. */
static int32_t Stream(int32_t block)
{
    int32_t pos = 0;
    int32_t total = 0;
    while (pos < INPUT_BYTES) {
        const int32_t n = block < INPUT_BYTES - pos ? block : INPUT_BYTES - pos;
        total += Calc(g_input + pos, n);
        pos += n;
    }
    return total;
}

static void FreshLoadIsNaturalSpeed(void)
{
    Check(Calc(g_input, 8000) == 7680, "8000 bytes at natural speed give 7680");
    Check(memcmp(g_output, g_input, 240) == 0, "priming passes the first 240 bytes unchanged");
}

/* On a fresh stream one block of 512 + K * A bytes gives 240 * (1 + K)
 * bytes; with K above A / 2 no neighbouring advance gives the same. */
static void AdvanceIs(double value, int32_t mode, int32_t advance, const char* what)
{
    const int32_t k = advance / 2 + 1;
    Reload();
    g_setRate(value, mode);
    Check(Calc(g_input, 512 + k * advance) == 240 * (1 + k), what);
}

static void RateSweep(void)
{
    int i;
    Reload();
    for (i = 0; i < 400; ++i) {
        const double value = 0.3 + i * 0.00731;
        g_setRate(value, i % 3 == 0 ? RATE_STRETCH : RATE_SPEED);
        Calc(g_input + (i % 20) * 2000, 1500);
    }
}

static void StreamsAtRatesAndBlockSizes(void)
{
    static const double speeds[] = {0.5, 0.7, 0.915, 1.0, 1.25, 1.5, 2.0, 3.0};
    static const int32_t blocks[] = {2, 321, 1001, 4096, INPUT_BYTES};
    size_t s;
    size_t b;
    for (s = 0; s < sizeof speeds / sizeof speeds[0]; ++s) {
        for (b = 0; b < sizeof blocks / sizeof blocks[0]; ++b) {
            Reload();
            g_setRate(speeds[s], RATE_SPEED);
            Stream(blocks[b]);
        }
    }
}

static void ReloadStartsAFreshStream(void)
{
    static uint8_t first[7680];
    Reload();
    Calc(g_input, 8000);
    memcpy(first, g_output, sizeof first);
    g_setRate(2.0, RATE_SPEED);
    Calc(g_input, 1000);
    Reload();
    Check(Calc(g_input, 8000) == 7680 && memcmp(g_output, first, sizeof first) == 0,
          "after FreeLibrary and LoadLibrary the stream starts afresh at natural speed");
}

static void ShortStartIsHeldBack(void)
{
    Reload();
    Check(Calc(g_input, 100) == 0, "a 100-byte first block writes nothing");
    Check(Calc(g_input + 100, 220) == 240, "the call that reaches 320 bytes primes");
    Check(memcmp(g_output, g_input, 240) == 0, "priming after a short start uses the held-back bytes");
}

static void BadRatesAreIgnored(void)
{
    static uint8_t expected[240 * 60];
    int32_t n;
    Reload();
    g_setRate(1.5, RATE_SPEED);
    n = Calc(g_input, 15000);
    memcpy(expected, g_output, (size_t)n);
    Reload();
    g_setRate(1.5, RATE_SPEED);
    g_setRate(0.0, RATE_SPEED);
    g_setRate(-2.0, RATE_SPEED);
    g_setRate(NAN, RATE_SPEED);
    g_setRate(INFINITY, RATE_STRETCH);
    g_setRate(500.0, RATE_STRETCH);
    g_setRate(1e300, RATE_SPEED);
    g_setRate(2.0, 7);
    Check(Calc(g_input, 15000) == n && memcmp(g_output, expected, (size_t)n) == 0,
          "rates outside the working range and unknown modes change nothing");
}

static void BrokenCallsReturnZero(void)
{
    int32_t written = 99;
    Reload();
    Check(g_calc(NULL, 400, g_output, &written) == 0 && written == 0, "null src returns 0 and writes 0");
    written = 99;
    Check(g_calc(g_input, -4, g_output, &written) == 0 && written == 0, "negative length returns 0");
    Check(g_calc(g_input, 400, g_output, NULL) == 0, "null pDstBytes returns 0");
    written = 99;
    Check(g_calc(g_input, 400, NULL, &written) == 0 && written == 0, "null dst with output due returns 0");
    Check(Calc(g_input, 8000) == 7680 && memcmp(g_output, g_input, 240) == 0, "broken calls leave the stream unprimed");
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: abi_host LIBRARY OUTPUT-FILE\n");
        return 2;
    }
    g_libraryPath = argv[1];
    g_record = fopen(argv[2], "wb");
    if (g_record == NULL || !Load()) {
        fprintf(stderr, "cannot start: %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    MakeInput();

    FreshLoadIsNaturalSpeed();
    AdvanceIs(1.25, RATE_SPEED, 300, "speed 1.25 gives advance 300");
    AdvanceIs(0.915, RATE_SPEED, 218, "speed 0.915 gives advance 218");
    AdvanceIs(1.1, RATE_STRETCH, 218, "length factor 1.1 gives advance 218");
    AdvanceIs(1.5, RATE_SPEED, 360, "speed 1.5 gives advance 360");
    AdvanceIs(0.8, RATE_SPEED, 192, "speed 0.8 gives advance 192");
    AdvanceIs(2.0, RATE_STRETCH, 120, "length factor 2 gives advance 120");
    RateSweep();
    StreamsAtRatesAndBlockSizes();
    ReloadStartsAFreshStream();
    ShortStartIsHeldBack();
    BadRatesAreIgnored();
    BrokenCallsReturnZero();

    CloseLibrary(g_library);
    fclose(g_record);
    if (g_failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", g_failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
