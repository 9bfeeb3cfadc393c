/* Drops the result of a call whose result must be checked; the compiler
 * must say so. */
#include "lentavo.h"

int main(void)
{
    lentavo_stream* s = lentavo_stream_create();
    int32_t written = 0;
    lentavo_stream_flush(s, 0, 0, &written);
    lentavo_stream_destroy(s);
    return 0;
}
