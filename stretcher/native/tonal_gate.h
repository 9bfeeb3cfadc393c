// TonalGate: tells sustained tonal input (held chords, pads) from everything
// else (speech, speech over music, noise, music with a beat). Spectra of
// about 93 ms, half overlapped, are compared frame to frame (normalised
// correlation of their magnitudes); where eight comparisons in a row exceed
// 0.97 the input the frames cover is tonal. Speech changes its spectrum
// within a syllable and never passes; a chord passes throughout, a chord
// change breaks it for a frame or two.
//
// The spectra are of the channels' sum taken in sums of a few frames, about
// 11 kHz (every frame up to 16 kHz): the partials that decide lie below 5
// kHz, and the transform costs the same at every rate.
//
// Decisions depend on the input alone: input position p is decided once
// the input runs (kRun + 3) blocks of half a frame past p's block.
#pragma once

#include <cstdint>
#include <memory>

#include "tonal_transform.h"

namespace lentavo {

class TonalGate {
public:
    static constexpr std::int32_t kRun = 8;
    // Blocks whose flags are kept: decisions older than this are forgotten
    // (read as not tonal); far more than any reader lags behind.
    static constexpr std::int32_t kKeptBlocks = 512;

    TonalGate(std::int32_t channels, std::int32_t sampleRate);
    ~TonalGate();

    TonalGate(const TonalGate&) = delete;
    TonalGate& operator=(const TonalGate&) = delete;

    std::int32_t BlockFrames() const { return hop_ * step_; }

    // Takes interleaved input frames.
    void Feed(const float* src, std::int64_t frames);
    // The stream has ended: every position is decided as it stands.
    void Finish() { finished_ = true; }
    void Reset();

    // Input positions below this are decided (after `more` further frames).
    std::int64_t DecidedBefore(std::int64_t more = 0) const;
    // Whether input position p (below DecidedBefore()) is tonal.
    bool Tonal(std::int64_t position) const;

private:
    void AnalyseFrame();
    void MarkBlocks(std::int64_t from, std::int64_t to);

    std::int32_t channels_ = 1;
    std::int32_t step_ = 1;  // input frames a sample of the spectra sums
    std::int32_t size_ = 0;  // frame, a power of two of those samples
    std::int32_t hop_ = 0;   // block: half a frame
    detail::FrameTransform transform_;
    std::unique_ptr<double[]> mono_;  // the frame being gathered
    std::unique_ptr<double[]> re_;
    std::unique_ptr<double[]> im_;
    std::unique_ptr<double[]> lastMagnitude_;
    std::unique_ptr<bool[]> tonal_;  // a ring of block flags

    std::int64_t received_ = 0;
    std::int32_t gathered_ = 0;   // samples of mono_ filled
    double partial_ = 0.0;        // the sample being summed
    std::int32_t summed_ = 0;     // frames in it
    std::int64_t frames_ = 0;     // frames analysed
    std::int32_t streak_ = 0;     // comparisons in a row above the threshold
    std::int64_t markedEnd_ = 0;  // blocks at or past this are cleared as they come
    bool finished_ = false;
};

}  // namespace lentavo
