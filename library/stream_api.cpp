// The stream-handle C API: each handle holds one engine, the classic
// TimeStretcher or a NativeStretcher. Only opening allocates, and it catches
// what the allocation throws, so no exception leaves these functions.
#include <cstdint>
#include <memory>
#include <new>

#include "lentavo.h"
#include "native_stretcher.h"
#include "time_stretcher.h"

// Exactly one of the two is set.
struct lentavo_stream {
    // Set only by lentavo_stream_open, before it hands the handle out. WithEngine tests classic
    // alone and dereferences native otherwise, so a handle with neither set would dereference
    // null.
    std::unique_ptr<lentavo::TimeStretcher> classic;
    std::unique_ptr<lentavo::NativeStretcher> native;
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

bool ReservedZero(const lentavo_stream_config& config)
{
    for (const int32_t field : config.reserved) {
        if (field != 0) {
            return false;
        }
    }
    return true;
}

lentavo::NativePauses PausesOf(const lentavo_stream_config& config)
{
    // The speed comes in thousandths, so 1500 becomes 1.5; dividing by the integer 1000 would drop
    // the fraction and give 1.
    return lentavo::NativePauses{config.max_pause_ms, config.pause_speed_milli / 1000.0};
}

lentavo::NativeLatency LatencyOf(const lentavo_stream_config& config)
{
    // Any value but LOW reads as the default, so Check has to refuse unknown latencies before this
    // runs.
    return config.latency == LENTAVO_LATENCY_LOW ? lentavo::NativeLatency::kLow : lentavo::NativeLatency::kDefault;
}

bool ToNativeConfig(const lentavo_stream_config& config, lentavo::NativeConfig* native)
{
    // Must come before the conversion below, which takes whatever is not INT16 for float.
    if (config.sample_format != LENTAVO_INT16 && config.sample_format != LENTAVO_FLOAT32) {
        return false;
    }
    native->sampleRate = config.sample_rate;
    native->channels = config.channels;
    native->format =
        config.sample_format == LENTAVO_INT16 ? lentavo::SampleFormat::kInt16 : lentavo::SampleFormat::kFloat32;
    return lentavo::NativeStretcher::IsValid(*native) &&
           lentavo::NativeStretcher::IsValid(PausesOf(config), LatencyOf(config));
}

// The one gate for both lentavo_stream_config_check and lentavo_stream_open, so a config the first
// accepts is refused by the second only when construction throws.
int32_t Check(const lentavo_stream_config* config)
{
    if (config == nullptr) {
        return LENTAVO_ERR_BAD_ARGUMENT;
    }
    if (!ReservedZero(*config) ||
        (config->latency != LENTAVO_LATENCY_DEFAULT && config->latency != LENTAVO_LATENCY_LOW)) {
        return LENTAVO_ERR_UNSUPPORTED;
    }
    lentavo::NativeConfig native{};
    switch (config->engine) {
    case LENTAVO_ENGINE_CLASSIC:
        // The classic engine is built without arguments, so nothing here could be passed on to it:
        // any other format, and any latency or pause request, is refused instead of silently
        // dropped.
        return config->sample_rate == 8000 && config->channels == 1 && config->sample_format == LENTAVO_INT16 &&
                       config->latency == LENTAVO_LATENCY_DEFAULT && config->max_pause_ms == 0 &&
                       config->pause_speed_milli == 0
                   ? LENTAVO_OK
                   : LENTAVO_ERR_UNSUPPORTED;
    case LENTAVO_ENGINE_NATIVE:
        return ToNativeConfig(*config, &native) ? LENTAVO_OK : LENTAVO_ERR_UNSUPPORTED;
    default:
        return LENTAVO_ERR_UNSUPPORTED;
    }
}

int32_t ClampToInt32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Calls f with the stream's engine. Both engines offer the same members with
// the same meanings, so each function below is written once for both.
template <typename Stream, typename F>
auto WithEngine(Stream& stream, F&& f)
{
    // Dereferencing a const unique_ptr still gives a non-const engine, so for a const stream it is
    // the const auto& parameter of the lambda that keeps the call read-only.
    return stream.classic ? f(*stream.classic) : f(*stream.native);
}

int64_t OutputBytesFor(const lentavo_stream& stream, int32_t srcBytes)
{
    // Zero and negative lengths give 0 without asking the engine, so lentavo_stream_max_output
    // answers 0 for them, and lentavo_stream_process has to refuse negative lengths itself.
    return srcBytes <= 0
               ? 0
               : WithEngine(stream, [srcBytes](const auto& engine) { return engine.OutputBytesFor(srcBytes); });
}

}  // namespace

extern "C" {

lentavo_stream_config lentavo_stream_config_for(int32_t sample_rate, int32_t channels, int32_t sample_format)
{
    // Value-initialised, so the reserved fields are zero, as Check demands.
    lentavo_stream_config config{};
    config.sample_rate = sample_rate;
    config.channels = channels;
    config.sample_format = sample_format;
    config.engine = LENTAVO_ENGINE_NATIVE;
    return config;
}

int32_t lentavo_stream_config_check(const lentavo_stream_config* config)
{
    return Check(config);
}

lentavo_stream* lentavo_stream_open(const lentavo_stream_config* config, int32_t* error)
{
    int32_t result = Check(config);
    lentavo_stream* stream = nullptr;
    if (result == LENTAVO_OK) {
        // The engines' constructors release what they had acquired when an
        // allocation fails; the unique_ptrs and the handle do the rest.
        try {
            auto made = std::make_unique<lentavo_stream>();
            if (config->engine == LENTAVO_ENGINE_CLASSIC) {
                made->classic = std::make_unique<lentavo::TimeStretcher>();
            } else {
                lentavo::NativeConfig native{};
                ToNativeConfig(*config, &native);
                made->native =
                    std::make_unique<lentavo::NativeStretcher>(native, PausesOf(*config), LatencyOf(*config));
            }
            // Released only once an engine is in place, so no handle without one gets out.
            stream = made.release();
        } catch (...) {
            result = LENTAVO_ERR_OUT_OF_MEMORY;
        }
    }
    if (error != nullptr) {
        *error = result;
    }
    return stream;
}

lentavo_stream* lentavo_stream_create(void)
{
    lentavo_stream_config config = lentavo_stream_config_for(8000, 1, LENTAVO_INT16);
    // lentavo_stream_config_for chooses the native engine, so this must follow it. 8000 Hz mono
    // INT16 is the one format Check allows for classic.
    config.engine = LENTAVO_ENGINE_CLASSIC;
    return lentavo_stream_open(&config, nullptr);
}

void lentavo_stream_destroy(lentavo_stream* stream)
{
    delete stream;
}

void lentavo_stream_reset(lentavo_stream* stream)
{
    if (stream == nullptr) {
        return;
    }
    WithEngine(*stream, [](auto& engine) { engine.Reset(); });
}

int32_t lentavo_stream_set_rate(lentavo_stream* stream, double value, int32_t mode)
{
    if (stream == nullptr) {
        return LENTAVO_ERR_BAD_ARGUMENT;
    }
    // An unknown mode stays unknown as a RateMode, and is refused.
    const auto rateMode = static_cast<lentavo::RateMode>(mode);
    const bool accepted =
        WithEngine(*stream, [value, rateMode](auto& engine) { return engine.SetRate(value, rateMode); });
    return accepted ? LENTAVO_OK : LENTAVO_ERR_BAD_ARGUMENT;
}

int64_t lentavo_stream_max_output(const lentavo_stream* stream, int32_t srcBytes)
{
    if (stream == nullptr) {
        return LENTAVO_ERR_BAD_ARGUMENT;
    }
    // For the classic engine the length depends on the bytes already gathered, so an answer can go
    // stale with the next processed block. It may exceed INT32_MAX, which lentavo_stream_process
    // refuses.
    const int64_t room = OutputBytesFor(*stream, srcBytes);
    return room < 0 ? LENTAVO_ERR_BAD_ARGUMENT : room;
}

int32_t lentavo_stream_process(lentavo_stream* stream, const void* src, int32_t srcBytes, void* dst,
                               int32_t dstCapacity, int32_t* pDstBytes)
{
    if (stream == nullptr || pDstBytes == nullptr || srcBytes < 0 || dstCapacity < 0 ||
        (src == nullptr && srcBytes > 0)) {
        return Refuse(pDstBytes);
    }
    const int64_t room = OutputBytesFor(*stream, srcBytes);
    if (room < 0 || room > INT32_MAX) {
        return Refuse(pDstBytes);
    }
    // Tested before dst, so a null dst with capacity 0 asks for the size: a fresh classic stream
    // given 512 bytes answers BUFFER_TOO_SMALL with 240. The input is not consumed, so the same
    // block must be sent again.
    if (room > dstCapacity) {
        *pDstBytes = static_cast<int32_t>(room);
        return LENTAVO_ERR_BUFFER_TOO_SMALL;
    }
    // A null dst is accepted while nothing is due, as when a classic stream is still holding back
    // its first bytes.
    if (dst == nullptr && room > 0) {
        return Refuse(pDstBytes);
    }
    // Every way either engine can refuse a call has been ruled out above. An
    // empty block changes nothing.
    if (srcBytes == 0) {
        *pDstBytes = 0;
        return LENTAVO_OK;
    }
    const int64_t written =
        WithEngine(*stream, [src, srcBytes, dst](auto& engine) { return engine.Process(src, srcBytes, dst); });
    if (written < 0) {
        return Refuse(pDstBytes);
    }
    *pDstBytes = static_cast<int32_t>(written);
    return LENTAVO_OK;
}

int32_t lentavo_stream_latency(const lentavo_stream* stream)
{
    if (stream == nullptr) {
        return LENTAVO_ERR_BAD_ARGUMENT;
    }
    return ClampToInt32(WithEngine(*stream, [](const auto& engine) { return engine.LatencyBytes(); }));
}

int32_t lentavo_stream_flush(lentavo_stream* stream, void* dst, int32_t dstCapacity, int32_t* pDstBytes)
{
    if (stream == nullptr || pDstBytes == nullptr || dstCapacity < 0) {
        return Refuse(pDstBytes);
    }
    const int64_t due = WithEngine(*stream, [](const auto& engine) { return engine.FlushBytes(); });
    // Unlike in lentavo_stream_process, a length beyond INT32_MAX is clamped here, not refused.
    // Passing this test proves that it fits, since dstCapacity is itself 32-bit.
    if (due > dstCapacity) {
        *pDstBytes = ClampToInt32(due);
        return LENTAVO_ERR_BUFFER_TOO_SMALL;
    }
    if (dst == nullptr && due > 0) {
        return Refuse(pDstBytes);
    }
    const int64_t written = WithEngine(*stream, [dst](auto& engine) { return engine.Flush(dst); });
    if (written < 0) {
        return Refuse(pDstBytes);
    }
    *pDstBytes = static_cast<int32_t>(written);
    return LENTAVO_OK;
}

// The result may be shorter or longer than wanted. On a fresh classic stream that skips input with
// an advance of 600 bytes, 2000 gives 600 + 2 * 600 = 1800, while 500 gives 600.
int32_t lentavo_stream_safe_block(const lentavo_stream* stream, int32_t wanted_bytes)
{
    // The classic engine's -1 for lengths under 1 would not be translated below, so they must be
    // stopped here.
    if (stream == nullptr || wanted_bytes < 1) {
        return LENTAVO_ERR_BAD_ARGUMENT;
    }
    // Never above 2^31 - 1: a longer length is only ever the next frame
    // start, less than one advance away.
    return static_cast<int32_t>(
        WithEngine(*stream, [wanted_bytes](const auto& engine) { return engine.SafeBlockBytes(wanted_bytes); }));
}

int64_t lentavo_stream_total_output(const lentavo_stream* stream, int64_t more_bytes)
{
    if (stream == nullptr) {
        return LENTAVO_ERR_BAD_ARGUMENT;
    }
    // more_bytes goes to the engine unchecked; a negative answer becomes the error code.
    const int64_t total =
        WithEngine(*stream, [more_bytes](const auto& engine) { return engine.TotalOutputBytes(more_bytes); });
    return total < 0 ? LENTAVO_ERR_BAD_ARGUMENT : total;
}

}  // extern "C"
