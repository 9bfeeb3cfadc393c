// The stream-handle C API: one TimeStretcher per handle. Only creation
// allocates, and it catches what the allocation throws, so no exception
// leaves these functions.
#include <cstdint>
#include <new>

#include "lentavo.h"
#include "time_stretcher.h"

struct lentavo_stream {
    lentavo::TimeStretcher stretcher;
};

namespace {

// A refused call writes 0 as its length where it can.
int32_t Refuse(int32_t* pDstBytes)
{
    if (pDstBytes != nullptr) {
        *pDstBytes = 0;
    }
    return LENTAVO_ERR_BAD_ARGUMENT;
}

}  // namespace

extern "C" {

lentavo_stream* lentavo_stream_create(void)
{
    // The stretcher's constructor releases its own arrays when one of them
    // cannot be had, and the new-expression then frees the handle.
    try {
        return new lentavo_stream;
    } catch (...) {
        return nullptr;
    }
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
        return LENTAVO_ERR_BAD_ARGUMENT;
    }
    stream->stretcher.SetRate(value, mode);
    return LENTAVO_OK;
}

int64_t lentavo_stream_max_output(const lentavo_stream* stream, int32_t srcBytes)
{
    return stream == nullptr ? LENTAVO_ERR_BAD_ARGUMENT : stream->stretcher.OutputBytesFor(srcBytes);
}

int32_t lentavo_stream_process(lentavo_stream* stream, const void* src, int32_t srcBytes, void* dst,
                               int32_t dstCapacity, int32_t* pDstBytes)
{
    if (stream == nullptr || pDstBytes == nullptr || srcBytes < 0 || dstCapacity < 0 ||
        (src == nullptr && srcBytes > 0)) {
        return Refuse(pDstBytes);
    }
    const int64_t room = stream->stretcher.OutputBytesFor(srcBytes);
    if (room > INT32_MAX) {
        return Refuse(pDstBytes);
    }
    if (room > dstCapacity) {
        *pDstBytes = static_cast<int32_t>(room);
        return LENTAVO_ERR_BUFFER_TOO_SMALL;
    }
    if (dst == nullptr && room > 0) {
        return Refuse(pDstBytes);
    }
    // Every way Calc can refuse a call has been ruled out above.
    return stream->stretcher.Calc(static_cast<const std::uint8_t*>(src), srcBytes, static_cast<std::uint8_t*>(dst),
                                  pDstBytes) == 1
               ? LENTAVO_OK
               : Refuse(pDstBytes);
}

int32_t lentavo_stream_latency(const lentavo_stream* stream)
{
    if (stream == nullptr) {
        return LENTAVO_ERR_BAD_ARGUMENT;
    }
    return stream->stretcher.Primed() ? stream->stretcher.Fill() : stream->stretcher.HeldBytes();
}

int32_t lentavo_stream_flush(lentavo_stream* stream, void* dst, int32_t dstCapacity, int32_t* pDstBytes)
{
    if (stream == nullptr || pDstBytes == nullptr || dstCapacity < 0) {
        return Refuse(pDstBytes);
    }
    const int64_t due = stream->stretcher.FlushBytes();
    if (due > dstCapacity) {
        *pDstBytes = due > INT32_MAX ? INT32_MAX : static_cast<int32_t>(due);
        return LENTAVO_ERR_BUFFER_TOO_SMALL;
    }
    if (dst == nullptr && due > 0) {
        return Refuse(pDstBytes);
    }
    return stream->stretcher.Flush(static_cast<std::uint8_t*>(dst), pDstBytes) == 1 ? LENTAVO_OK
                                                                                      : Refuse(pDstBytes);
}

}  // extern "C"
