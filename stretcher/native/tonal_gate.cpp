#include "tonal_gate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tonal_transform.h"

namespace lentavo {

namespace {

constexpr double kThreshold = 0.97;  // normalised correlation of successive spectra
// The frame: the power of two nearest 93 ms, at least 256 samples.
constexpr std::int32_t kFrameMillis = 93;
constexpr std::int32_t kMinFrameLog2 = 8;
constexpr std::int32_t kMaxFrameLog2 = 14;
constexpr std::int32_t kSpectraRate = 8000;

std::int32_t StepFor(std::int32_t sampleRate)
{
    return std::max<std::int32_t>(sampleRate / kSpectraRate, 1);
}

std::int32_t FrameSizeFor(std::int32_t sampleRate)
{
    const std::int64_t samples = static_cast<std::int64_t>(sampleRate / StepFor(sampleRate)) * kFrameMillis / 1000;
    return std::int32_t{1} << detail::NearestPowerOfTwoLog2(samples, kMinFrameLog2, kMaxFrameLog2);
}

}  // namespace

TonalGate::TonalGate(std::int32_t channels, std::int32_t sampleRate)
    : channels_(channels),
      step_(StepFor(sampleRate)),
      size_(FrameSizeFor(sampleRate)),
      hop_(size_ / 2),
      transform_(size_)
{
    const auto size = static_cast<std::size_t>(size_);
    const auto bins = size / 2 + 1;
    mono_ = std::make_unique<double[]>(size);
    re_ = std::make_unique<double[]>(size);
    im_ = std::make_unique<double[]>(size);
    lastMagnitude_ = std::make_unique<double[]>(bins);
    tonal_ = std::make_unique<bool[]>(kKeptBlocks);
    Reset();
}

TonalGate::~TonalGate() = default;

void TonalGate::Reset()
{
    received_ = 0;
    gathered_ = 0;
    partial_ = 0.0;
    summed_ = 0;
    frames_ = 0;
    streak_ = 0;
    markedEnd_ = 0;
    finished_ = false;
    std::fill_n(tonal_.get(), kKeptBlocks, false);
    std::fill_n(lastMagnitude_.get(), size_ / 2 + 1, 0.0);
}

void TonalGate::Feed(const float* src, std::int64_t frames)
{
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int32_t c = 0; c < channels_; ++c) {
            partial_ += static_cast<double>(src[f * channels_ + c]);
        }
        if (++summed_ < step_) {
            continue;
        }
        mono_[gathered_++] = partial_;
        partial_ = 0.0;
        summed_ = 0;
        if (gathered_ == size_) {
            AnalyseFrame();
            std::memmove(mono_.get(), mono_.get() + hop_, static_cast<std::size_t>(size_ - hop_) * sizeof(double));
            gathered_ = size_ - hop_;
        }
    }
    received_ += frames;
}

// Frame frames_ (from block frames_ on): its magnitudes against the
// last frame's; a run of kRun comparisons above the threshold marks the
// blocks its frames cover.
void TonalGate::AnalyseFrame()
{
    const double* window = transform_.Window();
    for (std::int32_t j = 0; j < size_; ++j) {
        re_[j] = window[j] * mono_[j];
        im_[j] = 0.0;
    }
    transform_.Forward(re_.get(), im_.get());
    double dot = 0.0;
    double own = 0.0;
    double last = 0.0;
    for (std::int32_t k = 0; k <= size_ / 2; ++k) {
        const double magnitude = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
        dot += magnitude * lastMagnitude_[k];
        own += magnitude * magnitude;
        last += lastMagnitude_[k] * lastMagnitude_[k];
        lastMagnitude_[k] = magnitude;
    }
    if (frames_ > 0) {
        // Comparison i = frames_ - 1, of frames i and i + 1.
        const bool alike = own > 0.0 && last > 0.0 && dot > kThreshold * std::sqrt(own * last);
        streak_ = alike ? streak_ + 1 : 0;
        if (streak_ >= kRun) {
            // Frames i + 1 - kRun to i + 1: blocks from the first's start to the last's end.
            const std::int64_t first = frames_ - kRun;
            MarkBlocks(first, frames_ + 2);
        }
    }
    ++frames_;
}

void TonalGate::MarkBlocks(std::int64_t from, std::int64_t to)
{
    for (; markedEnd_ < to; ++markedEnd_) {
        tonal_[markedEnd_ % kKeptBlocks] = false;
    }
    for (std::int64_t b = from; b < to; ++b) {
        tonal_[b % kKeptBlocks] = true;
    }
}

std::int64_t TonalGate::DecidedBefore(std::int64_t more) const
{
    if (finished_) {
        return INT64_MAX;
    }
    // Comparison i needs input to (i + 3) blocks; a block is decided once
    // the runs that can start in it are: comparisons up to it + kRun - 1.
    const std::int64_t block = BlockFrames();
    const std::int64_t blocks = (received_ + more) / block - kRun - 1;
    return std::max<std::int64_t>(blocks, 0) * block;
}

bool TonalGate::Tonal(std::int64_t position) const
{
    const std::int64_t block = position / BlockFrames();
    return position >= 0 && block < markedEnd_ && block + kKeptBlocks > markedEnd_ && tonal_[block % kKeptBlocks];
}

}  // namespace lentavo
