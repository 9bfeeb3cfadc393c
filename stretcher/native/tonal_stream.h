// TonalNativeStream: the native engine with the tonal path beside it, for
// streams that may hold music. Both run on the whole input at one speed;
// where TonalGate finds the input sustained and tonal, the output fades
// (30 ms) from the engine's splices to TonalVocoder's, and back where it is
// not. Elsewhere the output is the engine's, byte for byte.
//
// The output waits for the gate's decision: about half a second of input
// more than the engine alone, and the vocoder's frame. The vocoder works
// only where its output will sound, so speech costs little more than the
// engine and the gate. Lengths are the engine's (exact, as in
// native_stretcher.h); block sizes never change the output; nothing is
// allocated after construction. The speed is fixed for the stream.
#pragma once

#include <cstdint>
#include <memory>

#include "held_frames.h"
#include "native_stretcher.h"
#include "tonal_gate.h"
#include "tonal_vocoder.h"

namespace lentavo {

class TonalNativeStream : private TonalVocoder::FrameFilter {
public:
    static constexpr double kMinSpeed = 0.5;
    static constexpr double kMaxSpeed = 4.0;

    // A config the engine does not take or a speed out of range gives an
    // instance that accepts no input.
    TonalNativeStream(const NativeConfig& config, double speed);
    virtual ~TonalNativeStream();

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
    bool Needed(std::int64_t from, std::int64_t to) const final;
    std::int64_t VocoderInputLimit(std::int64_t more) const;
    void FeedVocoder();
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

    // The output of each not yet released, from output frame released_ on,
    // and the input as samples that the vocoder has not yet taken (from
    // pendingStart_), which waits until the gate has decided where it sounds.
    detail::HeldFrames<std::uint8_t> engineOut_;
    detail::HeldFrames<float> vocoderOut_;
    detail::HeldFrames<float> pending_;
    std::int64_t pendingStart_ = 0;
    std::int64_t received_ = 0;
    std::int64_t released_ = 0;
    double gain_ = 0.0;  // the tonal path's share of the output
};

}  // namespace lentavo
