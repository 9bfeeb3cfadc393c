// TonalNativeStream: the native engine with the tonal path beside it, for
// streams that may hold music. Both run on the whole input at one speed;
// where TonalGate finds the input sustained and tonal, the output fades
// (30 ms) from the engine's splices to TonalVocoder's, and back where it is
// not. Elsewhere the output is the engine's, byte for byte.
//
// The output waits for the gate's decision: about half a second of input
// more than the engine alone. Lengths are the engine's (exact, as in
// native_stretcher.h); block sizes never change the output; nothing is
// allocated after construction. The speed is fixed for the stream.
#pragma once

#include <cstdint>
#include <memory>

#include "native_stretcher.h"
#include "tonal_gate.h"
#include "tonal_vocoder.h"

namespace lentavo {

class TonalNativeStream {
public:
    static constexpr double kMinSpeed = 0.5;
    static constexpr double kMaxSpeed = NativeStretcher::kMaxSpeed;

    // A config the engine does not take or a speed out of range gives an
    // instance that accepts no input.
    TonalNativeStream(const NativeConfig& config, double speed);
    ~TonalNativeStream();

    TonalNativeStream(const TonalNativeStream&) = delete;
    TonalNativeStream& operator=(const TonalNativeStream&) = delete;

    bool Valid() const { return valid_; }
    std::int32_t FrameBytes() const { return frameBytes_; }

    // As NativeStretcher's: the exact bytes the next Process of srcBytes
    // writes (-1 for a count that is not whole frames), the call itself,
    // the bytes Flush writes and Flush, after which the stream starts anew.
    std::int64_t OutputBytesFor(std::int64_t srcBytes) const;
    std::int64_t Process(const void* src, std::int64_t srcBytes, void* dst);
    std::int64_t FlushBytes() const;
    std::int64_t Flush(void* dst);

private:
    static std::int32_t VocoderFrameLog2(std::int32_t sampleRate);
    std::int64_t InputAt(std::int64_t output) const;
    std::int64_t OutputsBefore(std::int64_t input) const;
    void Decode(const std::uint8_t* raw, std::int64_t frames, float* out) const;
    std::int64_t Release(bool ending, std::uint8_t* dst);
    void MixFrame(std::int64_t i, double gain, std::uint8_t* dst) const;

    NativeConfig config_;
    double speed_;
    bool valid_ = false;
    std::int32_t channels_ = 1;
    std::int32_t frameBytes_ = 0;
    std::int32_t fadeFrames_ = 1;
    NativeStretcher engine_;
    TonalVocoder vocoder_;
    TonalGate gate_;

    // The output of each not yet released, from output frame released_ on.
    std::int64_t capacityFrames_ = 0;
    std::unique_ptr<std::uint8_t[]> engineOut_;
    std::unique_ptr<float[]> vocoderOut_;
    std::unique_ptr<float[]> decoded_;  // one chunk of input as samples
    std::int64_t engineHeld_ = 0;
    std::int64_t vocoderHeld_ = 0;
    std::int64_t released_ = 0;
    double gain_ = 0.0;  // the tonal path's share of the output
};

}  // namespace lentavo
