// The stream-handle C API: one TimeStretcher per handle.
#include <new>

#include "lentavo.h"
#include "time_stretcher.h"

struct lentavo_stream {
    lentavo::TimeStretcher stretcher;
};

extern "C" {

lentavo_stream* lentavo_stream_create(void)
{
    return new (std::nothrow) lentavo_stream;
}

void lentavo_stream_destroy(lentavo_stream* stream)
{
    delete stream;
}

void lentavo_stream_reset(lentavo_stream* stream)
{
    if (stream != nullptr) {
        stream->stretcher.Reset();
    }
}

int32_t lentavo_stream_set_rate(lentavo_stream* stream, double value, int32_t mode)
{
    if (stream == nullptr || !stream->stretcher.AcceptsRate(value, mode)) {
        return 0;
    }
    stream->stretcher.SetRate(value, mode);
    return 1;
}

int64_t lentavo_stream_max_output(const lentavo_stream* stream, int32_t srcBytes)
{
    return stream == nullptr ? -1 : stream->stretcher.OutputBytesFor(srcBytes);
}

int32_t lentavo_stream_process(lentavo_stream* stream, const void* src, int32_t srcBytes, void* dst,
                               int32_t dstCapacity, int32_t* pDstBytes)
{
    if (stream == nullptr) {
        if (pDstBytes != nullptr) {
            *pDstBytes = 0;
        }
        return 0;
    }
    const int64_t room = stream->stretcher.OutputBytesFor(srcBytes);
    if (pDstBytes != nullptr && srcBytes >= 0 && room > dstCapacity) {
        *pDstBytes = room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room);
        return 0;
    }
    return stream->stretcher.Calc(static_cast<const std::uint8_t*>(src), srcBytes, static_cast<std::uint8_t*>(dst),
                                  pDstBytes);
}

int32_t lentavo_stream_latency(const lentavo_stream* stream)
{
    if (stream == nullptr) {
        return -1;
    }
    return stream->stretcher.Primed() ? stream->stretcher.Fill() : stream->stretcher.HeldBytes();
}

int32_t lentavo_stream_flush(lentavo_stream* stream, void* dst, int32_t dstCapacity, int32_t* pDstBytes)
{
    if (stream == nullptr || pDstBytes == nullptr) {
        if (pDstBytes != nullptr) {
            *pDstBytes = 0;
        }
        return 0;
    }
    const int64_t due = stream->stretcher.FlushBytes();
    if (due > dstCapacity) {
        *pDstBytes = due > INT32_MAX ? INT32_MAX : static_cast<int32_t>(due);
        return 0;
    }
    return stream->stretcher.Flush(static_cast<std::uint8_t*>(dst), pDstBytes);
}

}  // extern "C"
