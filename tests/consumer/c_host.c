/* Uses both C interfaces of the installed library. */
#include <lentavo.h>
#include <stdio.h>

/* Runs one 16000-byte buffer through a stream handle and then the exported pair, and exits 0 only
   if both byte counts match. */
int main(void)
{
    static uint8_t in[16000];
    /* 240 bytes per 360 of input at speed 1.5, plus one block: 240 * 45 = 10800. */
    static uint8_t out[240 * (1 + sizeof in / 360)];
    int32_t written = 0;
    int32_t total = 0;
    lentavo_stream* stream = lentavo_stream_create();
    size_t i;
    for (i = 0; i < sizeof in; ++i) {
        in[i] = (uint8_t)(i * 37 % 251);
    }
    if (stream == NULL || lentavo_stream_set_rate(stream, 1.5, RATE_SPEED) != 1) {
        return 1;
    }
    if (lentavo_stream_process(stream, in, (int32_t)sizeof in, out, (int32_t)sizeof out, &written) != 1) {
        return 1;
    }
    /* Flush overwrites written, so the count is saved first. */
    total = written;
    if (lentavo_stream_flush(stream, out, (int32_t)sizeof out, &written) != 1) {
        return 1;
    }
    total += written;
    lentavo_stream_destroy(stream);

    DllZo_SetRate(1.5, RATE_SPEED);
    if (DllZo_Calc(in, (int32_t)sizeof in, out, &written) != 1) {
        return 1;
    }
    printf("c_host: %d bytes from the stream handle, %d from the exported pair\n", (int)total, (int)written);
    /* 16000 / 1.5 rounds down to 10666, a whole number of 16-bit samples; the unflushed pair stops
       at 44 * 240 = 10560. */
    return total == 10666 && written == 10560 ? 0 : 1;
}
