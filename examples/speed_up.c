/* Plays one second of a 16 kHz mono tone 1.5 times as fast with the C API
 * (lentavo.h, linked with -llentavo), in blocks as a live stream would come.
 *   cc speed_up.c -llentavo -lm && ./a.out */
#include <lentavo.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

enum { kRate = 16000, kBlockFrames = 320 };

int main(void)
{
    static int16_t in[kRate];
    static int16_t out[kRate];
    int32_t error = 0;
    int32_t produced = 0;
    int32_t written = 0;
    lentavo_stream_config config = lentavo_stream_config_for(kRate, 1, LENTAVO_INT16);
    lentavo_stream* stream = lentavo_stream_open(&config, &error);
    int i;
    for (i = 0; i < kRate; ++i) {
        in[i] = (int16_t)(8000.0 * sin(2.0 * 3.14159265358979 * 220.0 * i / kRate));
    }
    if (stream == NULL || lentavo_stream_set_rate(stream, 1.5, LENTAVO_RATE_SPEED) != LENTAVO_OK) {
        fprintf(stderr, "speed_up: %s\n", lentavo_strerror(error));
        return 1;
    }
    for (i = 0; i < kRate; i += kBlockFrames) {
        const int32_t room = (int32_t)(sizeof out - (size_t)produced * 2);
        if (lentavo_stream_process(stream, in + i, kBlockFrames * 2, out + produced, room, &written) != LENTAVO_OK) {
            return 1;
        }
        produced += written / 2;
    }
    if (lentavo_stream_flush(stream, out + produced, (int32_t)(sizeof out - (size_t)produced * 2), &written) !=
        LENTAVO_OK) {
        return 1;
    }
    produced += written / 2;
    lentavo_stream_destroy(stream);
    printf("speed_up: %d frames in, %d out at speed 1.5 (lentavo %s)\n", kRate, produced, lentavo_version_string());
    /* The native engine's output is exactly floor(frames / speed + 0.5) long. */
    return produced == (int32_t)floor(kRate / 1.5 + 0.5) ? 0 : 1;
}
