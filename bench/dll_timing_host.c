/*
 * Times DllZo_Calc in a Windows build of Lentavo.dll, loaded at run time as
 * a host loads it. Built for 32-bit and 64-bit Windows by bench/run-wine.sh,
 * which runs both builds under Wine, interleaved, and compares them.
 *
 * Usage: dll_timing_host LENTAVO.DLL SPEECH.WAV PASSES
 * Reads the WAV's 16-bit samples, repeats them to three minutes, and for
 * each speed and block size prints one line:
 *   speed block best_ms times_real_time
 * where best_ms is the fastest of PASSES passes over the whole input.
 * Exit status 0 on success.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "lentavo.h"

typedef void(LENTAVO_CALL* SetRateFn)(double, int32_t);
typedef int32_t(LENTAVO_CALL* CalcFn)(const void*, int32_t, void*, int32_t*);

#define SECONDS 180
#define BYTES_PER_SECOND 16000

static const double kSpeeds[] = {0.5, 0.7, 1.0, 1.5, 2.0, 3.0};
static const int32_t kBlocks[] = {4096, 160};

static uint32_t Le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* The bytes of the WAV's data chunk, or NULL. */
static uint8_t* ReadWavData(const char* path, uint32_t* size)
{
    FILE* f = fopen(path, "rb");
    uint8_t header[12];
    uint8_t* data = NULL;
    if (f == NULL) {
        return NULL;
    }
    if (fread(header, 1, 12, f) == 12 && memcmp(header, "RIFF", 4) == 0 && memcmp(header + 8, "WAVE", 4) == 0) {
        uint8_t chunk[8];
        while (fread(chunk, 1, 8, f) == 8) {
            const uint32_t length = Le32(chunk + 4);
            if (memcmp(chunk, "data", 4) == 0) {
                data = (uint8_t*)malloc(length);
                if (data != NULL && fread(data, 1, length, f) != length) {
                    free(data);
                    data = NULL;
                }
                *size = length & ~1u;
                break;
            }
            if (fseek(f, (long)(length + (length & 1)), SEEK_CUR) != 0) {
                break;
            }
        }
    }
    fclose(f);
    return data;
}

int main(int argc, char** argv)
{
    HMODULE library;
    SetRateFn setRate;
    CalcFn calc;
    FARPROC p;
    uint8_t* speech;
    uint8_t* input;
    uint8_t* output;
    uint32_t speechBytes = 0;
    const uint32_t inputBytes = SECONDS * BYTES_PER_SECOND;
    uint32_t pos;
    int passes;
    size_t s;
    size_t b;
    LARGE_INTEGER frequency;

    if (argc != 4 || (passes = atoi(argv[3])) < 1) {
        fprintf(stderr, "usage: dll_timing_host LENTAVO.DLL SPEECH.WAV PASSES\n");
        return 1;
    }
    library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    p = GetProcAddress(library, "DllZo_SetRate");
    memcpy(&setRate, &p, sizeof p);
    p = GetProcAddress(library, "DllZo_Calc");
    memcpy(&calc, &p, sizeof p);
    speech = ReadWavData(argv[2], &speechBytes);
    if (setRate == NULL || calc == NULL || speech == NULL || speechBytes == 0) {
        fprintf(stderr, "cannot find the exports or read %s\n", argv[2]);
        return 1;
    }
    input = (uint8_t*)malloc(inputBytes);
    output = (uint8_t*)malloc(240 * (1 + 4096 / 2));
    if (input == NULL || output == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    for (pos = 0; pos < inputBytes; pos += speechBytes) {
        memcpy(input + pos, speech, inputBytes - pos < speechBytes ? inputBytes - pos : speechBytes);
    }
    QueryPerformanceFrequency(&frequency);

    /* The library holds one stream for its lifetime; it simply continues. */
    for (b = 0; b < sizeof kBlocks / sizeof kBlocks[0]; ++b) {
        for (s = 0; s < sizeof kSpeeds / sizeof kSpeeds[0]; ++s) {
            double best = 1e30;
            int pass;
            setRate(kSpeeds[s], 0);
            for (pass = 0; pass < passes; ++pass) {
                LARGE_INTEGER start;
                LARGE_INTEGER stop;
                int64_t total = 0;
                double ms;
                QueryPerformanceCounter(&start);
                for (pos = 0; pos < inputBytes; pos += (uint32_t)kBlocks[b]) {
                    const uint32_t left = inputBytes - pos;
                    int32_t written = 0;
                    if (calc(input + pos, (int32_t)(left < (uint32_t)kBlocks[b] ? left : (uint32_t)kBlocks[b]), output,
                             &written) != 1) {
                        fprintf(stderr, "DllZo_Calc failed\n");
                        return 1;
                    }
                    total += written;
                }
                QueryPerformanceCounter(&stop);
                ms = 1000.0 * (double)(stop.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
                if (total <= 0) {
                    fprintf(stderr, "no output\n");
                    return 1;
                }
                if (ms < best) {
                    best = ms;
                }
            }
            printf("%.1f %ld %.4f %.0f\n", kSpeeds[s], (long)kBlocks[b], best, SECONDS * 1000.0 / best);
        }
    }
    FreeLibrary(library);
    return 0;
}
