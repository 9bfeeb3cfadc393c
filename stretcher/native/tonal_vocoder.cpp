#include "tonal_vocoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tonal_transform.h"

namespace lentavo {

namespace {

// Below this a bin has no phase worth keeping: it takes phase zero.
constexpr double kTiny = 1e-30;
// The squared Hann window summed over four frames a quarter frame apart.
constexpr double kWindowSquaresSum = 1.5;
// An onset: spectral flux above this share of the frame's magnitudes and
// above twice its running average (weights of the average below).
constexpr double kOnsetShare = 0.3;
constexpr double kOnsetOverAverage = 2.0;
constexpr double kAverageKept = 0.9;
constexpr double kAverageAdded = 0.1;

// re + i im scaled to length one (phase zero for a vanishing one).
void ToUnit(double re, double im, double& outRe, double& outIm)
{
    const double length = std::sqrt(re * re + im * im);
    if (length > kTiny) {
        outRe = re / length;
        outIm = im / length;
    } else {
        outRe = 1.0;
        outIm = 0.0;
    }
}

}  // namespace

struct TonalVocoder::Channel {
    std::unique_ptr<double[]> phaseRe;  // the last frame's unit phasors
    std::unique_ptr<double[]> phaseIm;
    std::unique_ptr<double[]> lastMagnitude;
    // The overlap-add: sum[i] is output position nextFrame_ * hop - size / 2 + i.
    std::unique_ptr<double[]> sum;
    double fluxAverage = 0.0;
    bool started = false;
};

TonalVocoder::TonalVocoder(std::int32_t channels, std::int32_t frameLog2, double speed)
{
    if (channels < 1 || channels > kMaxChannels || frameLog2 < kMinFrameLog2 || frameLog2 > kMaxFrameLog2 ||
        !(speed >= kMinSpeed && speed <= kMaxSpeed)) {
        return;
    }
    valid_ = true;
    channels_ = channels;
    size_ = std::int32_t{1} << frameLog2;
    hop_ = size_ / kOverlap;
    bins_ = size_ / 2 + 1;
    speed_ = speed;
    factor_ = 1.0 / speed;
    const auto size = static_cast<std::size_t>(size_);
    const auto bins = static_cast<std::size_t>(bins_);
    transform_ = std::make_unique<detail::FrameTransform>(size_);
    // A frame and its partner a hop before it, then the input up to the
    // next frame at the highest speed, and a frame's worth of room to append.
    capacity_ = 2 * static_cast<std::int64_t>(size_) + 12 * static_cast<std::int64_t>(hop_);
    input_ = std::make_unique<float[]>(static_cast<std::size_t>(capacity_ * channels_));
    re_ = std::make_unique<double[]>(size);
    im_ = std::make_unique<double[]>(size);
    magnitude_ = std::make_unique<double[]>(bins);
    unitRe_ = std::make_unique<double[]>(bins);
    unitIm_ = std::make_unique<double[]>(bins);
    advanceRe_ = std::make_unique<double[]>(bins);
    advanceIm_ = std::make_unique<double[]>(bins);
    peaks_ = std::make_unique<std::int32_t[]>(bins);
    owner_ = std::make_unique<std::int32_t[]>(bins);
    channel_ = std::make_unique<Channel[]>(static_cast<std::size_t>(channels_));
    for (std::int32_t c = 0; c < channels_; ++c) {
        Channel& ch = channel_[static_cast<std::size_t>(c)];
        ch.phaseRe = std::make_unique<double[]>(bins);
        ch.phaseIm = std::make_unique<double[]>(bins);
        ch.lastMagnitude = std::make_unique<double[]>(bins);
        ch.sum = std::make_unique<double[]>(size);
    }
    Reset();
}

TonalVocoder::~TonalVocoder() = default;

void TonalVocoder::Reset()
{
    if (!valid_) {
        return;
    }
    bufStart_ = 0;
    bufEnd_ = 0;
    emitted_ = 0;
    // The first frame whose window reaches output position 0.
    nextFrame_ = 1 - kOverlap / 2;
    for (std::int32_t c = 0; c < channels_; ++c) {
        Channel& ch = channel_[static_cast<std::size_t>(c)];
        std::fill_n(ch.sum.get(), size_, 0.0);
        std::fill_n(ch.lastMagnitude.get(), bins_, 0.0);
        ch.fluxAverage = 0.0;
        ch.started = false;
    }
}

std::int64_t TonalVocoder::TotalFrames() const
{
    return detail::RoundHalfUp(static_cast<double>(bufEnd_) * factor_);
}

std::int64_t TonalVocoder::Centre(std::int64_t frame) const
{
    return detail::RoundHalfUp(static_cast<double>(frame) * static_cast<double>(hop_) * speed_);
}

bool TonalVocoder::FrameDue(std::int64_t frame, std::int64_t received) const
{
    return Centre(frame) + size_ / 2 <= received;
}

// The output frame `frame` completes (its first hop), below `limit`.
std::int64_t TonalVocoder::HopFrames(std::int64_t frame, std::int64_t limit) const
{
    const std::int64_t base = frame * hop_ - size_ / 2;
    const std::int64_t from = std::max<std::int64_t>(base, 0);
    const std::int64_t to = std::min<std::int64_t>(base + hop_, limit);
    return std::max<std::int64_t>(to - from, 0);
}

std::int64_t TonalVocoder::OutputFramesFor(std::int64_t frames) const
{
    if (!valid_ || frames < 0) {
        return -1;
    }
    std::int64_t count = 0;
    for (std::int64_t k = nextFrame_; FrameDue(k, bufEnd_ + frames); ++k) {
        count += HopFrames(k, INT64_MAX);
    }
    return count;
}

std::int64_t TonalVocoder::FlushFrames() const
{
    return valid_ ? TotalFrames() - emitted_ : -1;
}

// Appends as much of src as the buffer holds, dropping the input no later
// frame reads when the rest would not fit.
std::int64_t TonalVocoder::Append(const float* src, std::int64_t frames)
{
    const std::int64_t keep = std::clamp<std::int64_t>(Centre(nextFrame_) - size_ / 2 - hop_, bufStart_, bufEnd_);
    if (keep > bufStart_ && bufEnd_ - bufStart_ + frames > capacity_) {
        const std::int64_t held = bufEnd_ - keep;
        std::memmove(input_.get(), input_.get() + (keep - bufStart_) * channels_,
                     static_cast<std::size_t>(held * channels_) * sizeof(float));
        bufStart_ = keep;
    }
    const std::int64_t taken = std::min(frames, capacity_ - (bufEnd_ - bufStart_));
    std::memcpy(input_.get() + (bufEnd_ - bufStart_) * channels_, src,
                static_cast<std::size_t>(taken * channels_) * sizeof(float));
    bufEnd_ += taken;
    return taken;
}

std::int64_t TonalVocoder::Process(const float* src, std::int64_t frames, float* dst)
{
    if (!valid_ || frames < 0 || (frames > 0 && src == nullptr) || (dst == nullptr && OutputFramesFor(frames) > 0)) {
        return -1;
    }
    std::int64_t written = 0;
    while (frames > 0) {
        const std::int64_t taken = Append(src, frames);
        src += taken * channels_;
        frames -= taken;
        written += RunFrames(false, dst + written * channels_);
    }
    return written;
}

std::int64_t TonalVocoder::Flush(float* dst)
{
    if (!valid_) {
        return -1;
    }
    const std::int64_t due = FlushFrames();
    if (due > 0 && dst == nullptr) {
        return -1;
    }
    const std::int64_t written = RunFrames(true, dst);
    Reset();
    return written;
}

float TonalVocoder::Sample(std::int64_t position, std::int32_t c) const
{
    if (position < bufStart_ || position >= bufEnd_) {
        return 0.0f;  // before the stream, or past its end while flushing
    }
    return input_[static_cast<std::size_t>((position - bufStart_) * channels_ + c)];
}

// Synthesises the frames due (ending: until the output is whole) and writes
// what each completes.
std::int64_t TonalVocoder::RunFrames(bool ending, float* dst)
{
    const std::int64_t total = ending ? TotalFrames() : INT64_MAX;
    std::int64_t written = 0;
    while (ending ? emitted_ < total : FrameDue(nextFrame_, bufEnd_)) {
        const std::int64_t centre = Centre(nextFrame_);
        const bool wanted = Wanted(nextFrame_);
        for (std::int32_t c = 0; c < channels_; ++c) {
            Channel& ch = channel_[static_cast<std::size_t>(c)];
            if (wanted) {
                Analyse(c, centre);
                Synthesise(ch);
            } else {
                ch.started = false;
            }
        }
        written += EmitHop(total, dst + written * channels_);
        ++nextFrame_;
    }
    return written;
}

bool TonalVocoder::Wanted(std::int64_t frame) const
{
    const std::int64_t first = frame * hop_ - size_ / 2;
    return filter_ == nullptr || filter_->Needed(first, first + size_);
}

// The frame at `centre` and its partner a hop before, as the real and the
// imaginary part of one transform, then per bin the frame's magnitude and
// unit phasor and the phase advance over the hop between the two.
void TonalVocoder::Analyse(std::int32_t c, std::int64_t centre)
{
    const std::int64_t first = centre - size_ / 2;
    const double* window = transform_->Window();
    for (std::int32_t j = 0; j < size_; ++j) {
        re_[j] = window[j] * static_cast<double>(Sample(first + j, c));
        im_[j] = window[j] * static_cast<double>(Sample(first - hop_ + j, c));
    }
    transform_->Forward(re_.get(), im_.get());
    for (std::int32_t k = 0; k < bins_; ++k) {
        const std::int32_t m = (size_ - k) & (size_ - 1);
        // The two real frames' spectra from the one complex one.
        const double ar = 0.5 * (re_[k] + re_[m]);
        const double ai = 0.5 * (im_[k] - im_[m]);
        const double br = 0.5 * (im_[k] + im_[m]);
        const double bi = 0.5 * (re_[m] - re_[k]);
        magnitude_[k] = std::sqrt(ar * ar + ai * ai);
        ToUnit(ar, ai, unitRe_[k], unitIm_[k]);
        ToUnit(ar * br + ai * bi, ai * br - ar * bi, advanceRe_[k], advanceIm_[k]);
    }
}

// Peaks: bins above both neighbours on either side. Every bin belongs to
// the nearest peak, the bounds at the lowest bin between two.
void TonalVocoder::FindPeakOwners()
{
    const double* mag = magnitude_.get();
    auto at = [&](std::int32_t k) { return k < 0 || k >= bins_ ? 0.0 : mag[k]; };
    std::int32_t count = 0;
    for (std::int32_t k = 0; k < bins_; ++k) {
        if (mag[k] > at(k - 1) && mag[k] > at(k - 2) && mag[k] >= at(k + 1) && mag[k] >= at(k + 2)) {
            peaks_[count++] = k;
        }
    }
    if (count == 0) {
        for (std::int32_t k = 0; k < bins_; ++k) {
            owner_[k] = k;
        }
        return;
    }
    std::int32_t from = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t to = bins_;
        if (i + 1 < count) {
            to = peaks_[i];
            for (std::int32_t k = peaks_[i] + 1; k <= peaks_[i + 1]; ++k) {
                if (mag[k] < mag[to]) {
                    to = k;
                }
            }
        }
        std::fill(owner_.get() + from, owner_.get() + to, peaks_[i]);
        from = to;
    }
}

// Whether the frame starts a new sound: its magnitudes rose well beyond
// what they usually do from one frame to the next. Updates the average.
bool TonalVocoder::Onset(Channel& ch) const
{
    double flux = 0.0;
    double total = 0.0;
    for (std::int32_t k = 0; k < bins_; ++k) {
        flux += std::max(magnitude_[k] - ch.lastMagnitude[k], 0.0);
        total += magnitude_[k];
        ch.lastMagnitude[k] = magnitude_[k];
    }
    const bool onset = ch.started && flux > kOnsetShare * total && flux > kOnsetOverAverage * ch.fluxAverage;
    ch.fluxAverage = ch.started ? kAverageKept * ch.fluxAverage + kAverageAdded * flux : flux;
    return onset;
}

// Each peak's phasor advances by its own bin's advance; the bins it owns
// keep their phase relative to it. Then the frame is transformed back,
// windowed again and added in.
void TonalVocoder::Synthesise(Channel& ch)
{
    const bool fresh = Onset(ch) || !ch.started;
    if (fresh) {
        std::copy_n(unitRe_.get(), bins_, ch.phaseRe.get());
        std::copy_n(unitIm_.get(), bins_, ch.phaseIm.get());
    } else {
        FindPeakOwners();
        // The new phasors go to re_ and im_ first, as the peaks read the old.
        for (std::int32_t k = 0; k < bins_; ++k) {
            const std::int32_t p = owner_[k];
            const double peakRe = ch.phaseRe[p] * advanceRe_[p] - ch.phaseIm[p] * advanceIm_[p];
            const double peakIm = ch.phaseRe[p] * advanceIm_[p] + ch.phaseIm[p] * advanceRe_[p];
            // This bin's phase against its peak's, in the input.
            const double relRe = unitRe_[k] * unitRe_[p] + unitIm_[k] * unitIm_[p];
            const double relIm = unitIm_[k] * unitRe_[p] - unitRe_[k] * unitIm_[p];
            ToUnit(peakRe * relRe - peakIm * relIm, peakRe * relIm + peakIm * relRe, re_[k], im_[k]);
        }
        std::copy_n(re_.get(), bins_, ch.phaseRe.get());
        std::copy_n(im_.get(), bins_, ch.phaseIm.get());
    }
    ch.started = true;
    for (std::int32_t k = 0; k < bins_; ++k) {
        re_[k] = magnitude_[k] * ch.phaseRe[k];
        im_[k] = magnitude_[k] * ch.phaseIm[k];
    }
    for (std::int32_t k = 1; k < size_ / 2; ++k) {
        re_[size_ - k] = re_[k];
        im_[size_ - k] = -im_[k];
    }
    transform_->Inverse(re_.get(), im_.get());
    const double* window = transform_->Window();
    // The size is a power of two: times its reciprocal is the same division.
    const double inverse = 1.0 / static_cast<double>(size_);
    for (std::int32_t j = 0; j < size_; ++j) {
        ch.sum[j] += re_[j] * inverse * window[j];
    }
}

// Writes the hop the frame just added completes (below `limit`, past the
// stream's start) and moves every channel's sum on by a hop.
std::int64_t TonalVocoder::EmitHop(std::int64_t limit, float* dst)
{
    const std::int64_t base = nextFrame_ * hop_ - size_ / 2;
    const std::int64_t frames = HopFrames(nextFrame_, limit);
    const std::int64_t skip = std::max<std::int64_t>(-base, 0);
    for (std::int32_t c = 0; c < channels_; ++c) {
        double* sum = channel_[static_cast<std::size_t>(c)].sum.get();
        for (std::int64_t i = 0; i < frames; ++i) {
            dst[i * channels_ + c] = static_cast<float>(sum[skip + i] / kWindowSquaresSum);
        }
        std::memmove(sum, sum + hop_, static_cast<std::size_t>(size_ - hop_) * sizeof(double));
        std::fill_n(sum + size_ - hop_, hop_, 0.0);
    }
    emitted_ += frames;
    return frames;
}

}  // namespace lentavo
