// Names of the stream-handle functions' result codes.
#include "lentavo.h"

// Each path returns a string literal, so the result is never null, even for unknown codes, and the
// caller must not free or modify it.
extern "C" const char* lentavo_strerror(int32_t code)
{
    switch (code) {
    case LENTAVO_OK:
        return "success";
    case LENTAVO_ERR_BAD_ARGUMENT:
        return "bad argument";
    case LENTAVO_ERR_BUFFER_TOO_SMALL:
        return "output buffer too small";
    case LENTAVO_ERR_OUT_OF_MEMORY:
        return "out of memory";
    case LENTAVO_ERR_UNSUPPORTED:
        return "unsupported stream configuration";
    default:
        return "unknown result code";
    }
}
