// TonalVocoder: changes the playing speed of sustained tonal material (held
// chords, pads, music beds) by a phase-locked phase vocoder, where splicing
// in the time domain makes rich chords warble: no one splice lines up the
// partials of several notes at once, while a spectrum can advance each
// partial's phase on its own.
//
// Frames of 2^frameLog2 samples under a Hann window, one every quarter frame
// of output; frame k reads the input around k * hop * speed. Each bin's phase
// advance over one output hop comes from two analysis frames one hop apart,
// as the ratio of their spectra, so no angle is ever taken or unwrapped.
// Only the spectral peaks advance that way; every other bin keeps its phase
// relative to the peak whose region it lies in, which keeps each partial's
// window shape and so its level. An onset (spectral flux well above its
// recent level) takes the input's own phases.
//
// Exactness: plain double arithmetic (+ - * / and the correctly rounded
// square root), the transform's twiddles and the window from tables built
// with the same operations, so every build gives the same samples. Block
// sizes never change the output. After Flush the output holds exactly
// floor(inputFrames / speed + 0.5) frames. Nothing is allocated after
// construction.
#pragma once

#include <cstdint>
#include <memory>

#include "tonal_transform.h"

namespace lentavo {

class TonalVocoder {
public:
    // Which frames to synthesise: a frame that adds to output frames
    // [from, to) only where Needed says so. A frame left out adds nothing,
    // and the next one taken starts from the input's own phases, as at the
    // stream's start. Answers must depend on the input alone.
    struct FrameFilter {
        virtual bool Needed(std::int64_t from, std::int64_t to) const = 0;

    protected:
        ~FrameFilter() = default;
    };

    static constexpr std::int32_t kMinFrameLog2 = 8;
    static constexpr std::int32_t kMaxFrameLog2 = 14;
    static constexpr std::int32_t kOverlap = 4;  // frames over each output sample
    static constexpr std::int32_t kMaxChannels = 8;
    static constexpr double kMinSpeed = 0.1;
    static constexpr double kMaxSpeed = 10.0;

    // A channel count, frame size or speed out of range gives an instance
    // that accepts no input (Valid() false, every call returns -1).
    TonalVocoder(std::int32_t channels, std::int32_t frameLog2, double speed);
    ~TonalVocoder();

    TonalVocoder(const TonalVocoder&) = delete;
    TonalVocoder& operator=(const TonalVocoder&) = delete;

    bool Valid() const { return valid_; }
    // Every frame by default; the filter must outlive the stream.
    void SetFrameFilter(const FrameFilter* filter) { filter_ = filter; }
    std::int32_t FrameSize() const { return size_; }

    // Exact number of frames the next Process of `frames` input frames
    // writes; -1 for a negative count.
    std::int64_t OutputFramesFor(std::int64_t frames) const;
    // Takes `frames` interleaved input frames and writes the output due to
    // dst (room for OutputFramesFor(frames)); returns the frames written,
    // or -1 for a null src with input or a null dst with output due.
    std::int64_t Process(const float* src, std::int64_t frames, float* dst);
    // Frames Flush writes now.
    std::int64_t FlushFrames() const;
    // Ends the stream: the rest of the output, the input continued by
    // silence, to the exact length; afterwards as after Reset.
    std::int64_t Flush(float* dst);
    void Reset();

private:
    struct Channel;

    std::int64_t TotalFrames() const;
    std::int64_t Centre(std::int64_t frame) const;
    bool FrameDue(std::int64_t frame, std::int64_t received) const;
    std::int64_t HopFrames(std::int64_t frame, std::int64_t limit) const;
    std::int64_t Append(const float* src, std::int64_t frames);
    float Sample(std::int64_t position, std::int32_t c) const;
    std::int64_t RunFrames(bool ending, float* dst);
    void Analyse(std::int32_t c, std::int64_t centre);
    void Synthesise(Channel& ch);
    bool Wanted(std::int64_t frame) const;
    bool Onset(Channel& ch) const;
    void FindPeakOwners();
    std::int64_t EmitHop(std::int64_t limit, float* dst);

    bool valid_ = false;
    std::int32_t channels_ = 1;
    std::int32_t size_ = 0;  // frame size, a power of two
    std::int32_t hop_ = 0;
    std::int32_t bins_ = 0;
    double speed_ = 1.0;
    double factor_ = 1.0;

    std::unique_ptr<detail::FrameTransform> transform_;

    // The input, interleaved, stream frames bufStart_ to bufEnd_.
    std::unique_ptr<float[]> input_;
    std::int64_t capacity_ = 0;
    std::int64_t bufStart_ = 0;
    std::int64_t bufEnd_ = 0;

    // One transform's scratch: the two analysis frames as one complex
    // signal, then the synthesised frame; the current frame's magnitudes,
    // its unit spectrum and each bin's peak.
    std::unique_ptr<double[]> re_;
    std::unique_ptr<double[]> im_;
    std::unique_ptr<double[]> magnitude_;
    std::unique_ptr<double[]> unitRe_;
    std::unique_ptr<double[]> unitIm_;
    std::unique_ptr<double[]> advanceRe_;
    std::unique_ptr<double[]> advanceIm_;
    std::unique_ptr<std::int32_t[]> peaks_;
    std::unique_ptr<std::int32_t[]> owner_;
    std::unique_ptr<Channel[]> channel_;

    const FrameFilter* filter_ = nullptr;
    std::int64_t nextFrame_ = 0;  // the next frame to synthesise
    std::int64_t emitted_ = 0;    // output frames of this stream
};

}  // namespace lentavo
