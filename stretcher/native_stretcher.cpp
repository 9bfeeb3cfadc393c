// NativeStretcher: set-up, rate control, the schedule of sequences and the
// streaming loop.
#include "native_stretcher.h"

#include <algorithm>
#include <cstring>

#include "native_kernels.h"
#include "time_stretcher.h"  // the rate modes, shared with the classic engine

namespace lentavo {

namespace {

// Input kept before the earliest position the next sequence can read, so that
// the rounding of a rate change's anchor never reaches below what is kept.
constexpr std::int64_t kKeepMarginFrames = 16;

// Positions the coarse search pass hands on to the fine pass.
constexpr int kCoarseSeeds = 3;

}  // namespace

bool NativeStretcher::IsValid(const NativeConfig& config)
{
    return config.sampleRate >= kMinSampleRate && config.sampleRate <= kMaxSampleRate && config.channels >= 1 &&
           config.channels <= kMaxChannels &&
           (config.format == SampleFormat::kInt16 || config.format == SampleFormat::kFloat32);
}

NativeStretcher::NativeStretcher(const NativeConfig& config) : NativeStretcher(config, kNativeDesign) {}

NativeStretcher::NativeStretcher(const NativeConfig& config, const NativeDesign& design)
    : config_(config), valid_(IsValid(config))
{
    geometry_ = NativeGeometryFor(config.sampleRate, design);
    valid_ = valid_ && geometry_.sequenceFrames >= 1 && geometry_.overlapFrames >= 1 && geometry_.matchFrames >= 1 &&
             geometry_.seekFrames >= 0;
    if (!valid_) {
        return;
    }
    channels_ = config.channels;
    frameBytes_ = channels_ * BytesPerSample(config.format);
    const std::int32_t h = geometry_.sequenceFrames;
    const std::int32_t w = geometry_.seekFrames;
    const std::int32_t span = std::max(geometry_.matchFrames, geometry_.overlapFrames);
    // A sequence reads up to seek + sequence + span past its nominal position
    // (the furthest candidate and what follows it).
    lookaheadFrames_ = w + h + span;
    // What must be held at once: from the earliest input a sequence may read
    // (the previous sequence's tail, or its own seek window, up to a sequence
    // at the highest speed before its nominal position) to the input that
    // makes the next sequence due (up to a sequence at the highest speed after
    // it), with room to spare.
    const auto fastest = static_cast<std::int64_t>(h * kMaxSpeed) + 1;
    capacityFrames_ = 4 * static_cast<std::int64_t>(w) + 4 * h + 2 * span + 2 * fastest + 4 * kKeepMarginFrames;

    samples_.assign(static_cast<std::size_t>(capacityFrames_ * channels_), 0.0f);
    search_.assign(static_cast<std::size_t>(capacityFrames_ * channels_), 0);
    scratch_.assign(static_cast<std::size_t>(h) * channels_, 0.0f);
    const std::int32_t o = geometry_.overlapFrames;
    fadeIn_.resize(static_cast<std::size_t>(o));
    fadeOut_.resize(static_cast<std::size_t>(o));
    for (std::int32_t i = 0; i < o; ++i) {
        const double in = detail::FadeInWeight(i, o);
        fadeIn_[static_cast<std::size_t>(i)] = static_cast<float>(in);
        fadeOut_[static_cast<std::size_t>(i)] = static_cast<float>(1.0 - in);
    }
    Reset();
}

bool NativeStretcher::AcceptsRate(double value, std::int32_t mode) const
{
    if (mode == kRateNormal) {
        return true;
    }
    if (mode != kRateSpeed && mode != kRateStretch) {
        return false;
    }
    return value >= kMinSpeed && value <= kMaxSpeed;  // false for NaN too
}

bool NativeStretcher::SetRate(double value, std::int32_t mode)
{
    if (!AcceptsRate(value, mode)) {
        return false;
    }
    double speed = 1.0;
    double factor = 1.0;
    if (mode == kRateSpeed) {
        speed = value;
        factor = 1.0 / value;
    } else if (mode == kRateStretch) {
        speed = 1.0 / value;
        factor = value;
    }
    if (speed == speed_ && factor == factor_) {
        return true;
    }
    speed_ = speed;
    factor_ = factor;

    Anchor& last = anchors_[anchorCount_ - 1];
    if (last.input == received_) {
        // No input since the last change: that stretch is empty.
        last.speed = speed;
        last.factor = factor;
    } else {
        const Anchor next{ExpectedOutput(received_), received_, speed, factor};
        if (anchorCount_ == kMaxAnchors) {
            // Too many changes within one look-ahead: the oldest pending one
            // gives way. Only where sequences are placed changes; the
            // output's length still follows every stretch.
            std::copy(anchors_ + 2, anchors_ + anchorCount_, anchors_ + 1);
            --anchorCount_;
        }
        anchors_[anchorCount_++] = next;
    }
    DropPassedAnchors();
    return true;
}

void NativeStretcher::Reset()
{
    bufStart_ = 0;
    bufEnd_ = 0;
    keepFrom_ = 0;
    received_ = 0;
    emitted_ = 0;
    lastSplice_ = 0;
    started_ = false;
    anchors_[0] = Anchor{0, 0, speed_, factor_};
    anchorCount_ = 1;
}

std::int64_t NativeStretcher::ExpectedOutput(std::int64_t receivedFrames) const
{
    const Anchor& a = anchors_[anchorCount_ - 1];
    return a.output + static_cast<std::int64_t>(static_cast<double>(receivedFrames - a.input) * a.factor + 0.5);
}

std::int64_t NativeStretcher::NominalInput(std::int64_t outputPos) const
{
    int i = anchorCount_ - 1;
    while (i > 0 && anchors_[i].output > outputPos) {
        --i;
    }
    const Anchor& a = anchors_[i];
    return a.input + static_cast<std::int64_t>(static_cast<double>(outputPos - a.output) * a.speed);
}

void NativeStretcher::DropPassedAnchors()
{
    int passed = 0;
    while (passed + 1 < anchorCount_ && anchors_[passed + 1].output <= emitted_) {
        ++passed;
    }
    if (passed > 0) {
        std::copy(anchors_ + passed, anchors_ + anchorCount_, anchors_);
        anchorCount_ -= passed;
    }
}

// A sequence is due once the input holds everything it may read and the
// output it completes does not run ahead of the input's expected length.
bool NativeStretcher::Ready(std::int64_t outputPos, std::int64_t receivedFrames) const
{
    return receivedFrames >= NominalInput(outputPos) + lookaheadFrames_ &&
           ExpectedOutput(receivedFrames) >= outputPos + geometry_.sequenceFrames;
}

std::int64_t NativeStretcher::OutputBytesFor(std::int64_t srcBytes) const
{
    if (!valid_ || srcBytes < 0 || srcBytes % frameBytes_ != 0) {
        return -1;
    }
    const std::int64_t received = received_ + srcBytes / frameBytes_;
    std::int64_t pos = emitted_;
    while (Ready(pos, received)) {
        pos += geometry_.sequenceFrames;
    }
    return (pos - emitted_) * frameBytes_;
}

std::int64_t NativeStretcher::FlushBytes() const
{
    if (!valid_) {
        return 0;
    }
    return (ExpectedOutput(received_) - emitted_) * frameBytes_;
}

std::int64_t NativeStretcher::LatencyBytes() const
{
    if (!valid_) {
        return 0;
    }
    const auto due = static_cast<std::int64_t>(geometry_.sequenceFrames * speed_) + 1;
    return std::max<std::int64_t>(lookaheadFrames_, due) * frameBytes_;
}

void NativeStretcher::Compact()
{
    const std::int64_t drop = std::min(keepFrom_, bufEnd_) - bufStart_;
    if (drop <= 0) {
        return;
    }
    const std::int64_t keep = bufEnd_ - bufStart_ - drop;
    const auto from = static_cast<std::size_t>(drop * channels_);
    const auto count = static_cast<std::size_t>(keep * channels_);
    std::memmove(samples_.data(), samples_.data() + from, count * sizeof(float));
    std::memmove(search_.data(), search_.data() + from, count * sizeof(std::int16_t));
    bufStart_ += drop;
}

// Gathers up to `frames` frames of src (silence when src is null); returns how
// many it took. Input before keepFrom_ is never read, so it is passed over.
std::int64_t NativeStretcher::Append(const std::uint8_t* src, std::int64_t frames)
{
    if (bufEnd_ == bufStart_ && keepFrom_ > bufEnd_) {
        const std::int64_t skip = std::min(keepFrom_ - bufEnd_, frames);
        bufStart_ += skip;
        bufEnd_ += skip;
        return skip;
    }
    if (bufEnd_ - bufStart_ == capacityFrames_) {
        Compact();
        if (bufEnd_ == bufStart_ && keepFrom_ > bufEnd_) {
            return Append(src, frames);
        }
    }
    const std::int64_t n = std::min(frames, capacityFrames_ - (bufEnd_ - bufStart_));
    const auto first = static_cast<std::size_t>((bufEnd_ - bufStart_) * channels_);
    const auto count = static_cast<std::size_t>(n * channels_);
    float* out = samples_.data() + first;
    std::int16_t* search = search_.data() + first;
    if (src == nullptr) {
        std::fill(out, out + count, 0.0f);
        std::fill(search, search + count, static_cast<std::int16_t>(0));
    } else if (config_.format == SampleFormat::kInt16) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::int16_t v = detail::ReadInt16(src + 2 * i);
            out[i] = static_cast<float>(v);
            search[i] = v;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const float v = detail::ReadFloat32(src + 4 * i);
            out[i] = v;
            search[i] = detail::RoundToInt16(v * detail::kInt16Scale);
        }
    }
    bufEnd_ += n;
    return n;
}

std::int64_t NativeStretcher::ChooseSplice(std::int64_t tail, std::int64_t nominal) const
{
    const std::int32_t w = geometry_.seekFrames;
    const std::int32_t match = geometry_.matchFrames;
    const std::int32_t step = geometry_.coarseStep;
    const std::int64_t reach = std::max(geometry_.sequenceFrames, match);
    std::int64_t hi = std::min(nominal + w, bufEnd_ - reach);
    std::int64_t lo = std::max(nominal - w, keepFrom_);
    if (lo > hi) {
        lo = hi;
    }
    if (tail >= lo && tail <= hi) {
        return tail;  // the seamless continuation matches perfectly
    }
    const std::int16_t* base = search_.data() - bufStart_ * channels_;
    const std::int16_t* pattern = base + tail * channels_;
    auto distance = [nominal](std::int64_t p) { return p < nominal ? nominal - p : p - nominal; };

    // Better of two scored positions: the higher normalised correlation, and
    // on a tie the one nearer the nominal position.
    auto better = [&](std::int64_t p, const detail::Correlation& c, std::int64_t q, const detail::Correlation& d) {
        return detail::BetterMatch(c, d) || (!detail::BetterMatch(d, c) && distance(p) < distance(q));
    };

    // Coarse pass: every step-th position over every step-th frame, keeping
    // the best few, since a voiced sound has several near-equal peaks (one per
    // pitch period) and the coarse grid may rank them wrongly.
    std::int64_t seeds[kCoarseSeeds];
    detail::Correlation seedScores[kCoarseSeeds];
    int seedCount = 0;
    if (step > 1) {
        for (std::int64_t p = lo; p <= hi; p += step) {
            const detail::Correlation c = detail::CorrelateStrided(pattern, base + p * channels_, match, channels_, step);
            int at = seedCount;
            while (at > 0 && better(p, c, seeds[at - 1], seedScores[at - 1])) {
                --at;
            }
            if (at < kCoarseSeeds) {
                const int last = std::min(seedCount, kCoarseSeeds - 1);
                for (int k = last; k > at; --k) {
                    seeds[k] = seeds[k - 1];
                    seedScores[k] = seedScores[k - 1];
                }
                seeds[at] = p;
                seedScores[at] = c;
                seedCount = std::min(seedCount + 1, kCoarseSeeds);
            }
        }
    } else {
        seeds[0] = lo;
        seedCount = 1;
    }

    // Fine pass: every position around each seed (the whole range without a
    // coarse pass), every frame.
    std::int64_t best = lo;
    detail::Correlation bestScore{};
    bool any = false;
    for (int k = 0; k < seedCount; ++k) {
        const std::int64_t from = step > 1 ? std::max(lo, seeds[k] - step + 1) : lo;
        const std::int64_t to = step > 1 ? std::min(hi, seeds[k] + step - 1) : hi;
        for (std::int64_t p = from; p <= to; ++p) {
            const detail::Correlation c = detail::Correlate(pattern, base + p * channels_, match * channels_);
            if (!any || better(p, c, best, bestScore)) {
                best = p;
                bestScore = c;
                any = true;
            }
        }
    }
    return best;
}

void NativeStretcher::WriteOutput(const float* samples, std::int32_t frames, std::uint8_t* dst) const
{
    const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    if (config_.format == SampleFormat::kInt16) {
        for (std::size_t i = 0; i < count; ++i) {
            detail::WriteInt16(dst + 2 * i, detail::RoundToInt16(samples[i]));
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            detail::WriteFloat32(dst + 4 * i, samples[i]);
        }
    }
}

void NativeStretcher::EmitSequence(std::int32_t frames, std::uint8_t* dst)
{
    const std::int32_t h = geometry_.sequenceFrames;
    const std::int64_t nominal = NominalInput(emitted_);
    const std::int64_t tail = lastSplice_ + h;
    const std::int64_t splice = started_ ? ChooseSplice(tail, nominal) : nominal;
    const float* base = samples_.data() - bufStart_ * channels_;
    const float* head = base + splice * channels_;
    if (!started_ || splice == tail) {
        WriteOutput(head, frames, dst);
    } else {
        const std::int32_t fade = std::min(geometry_.overlapFrames, frames);
        detail::CrossFade(base + tail * channels_, head, fadeOut_.data(), fadeIn_.data(), fade, channels_,
                          scratch_.data());
        std::copy(head + static_cast<std::int64_t>(fade) * channels_,
                  head + static_cast<std::int64_t>(frames) * channels_,
                  scratch_.data() + static_cast<std::int64_t>(fade) * channels_);
        WriteOutput(scratch_.data(), frames, dst);
    }
    lastSplice_ = splice;
    started_ = true;
    emitted_ += frames;
    DropPassedAnchors();
    const std::int64_t nextLow = std::min(splice + h, NominalInput(emitted_) - geometry_.seekFrames);
    keepFrom_ = std::max(keepFrom_, nextLow - kKeepMarginFrames);
}

std::int64_t NativeStretcher::Process(const void* src, std::int64_t srcBytes, void* dst)
{
    const std::int64_t due = OutputBytesFor(srcBytes);
    if (due < 0 || (srcBytes > 0 && src == nullptr) || (due > 0 && dst == nullptr)) {
        return -1;
    }
    const auto* in = static_cast<const std::uint8_t*>(src);
    auto* out = static_cast<std::uint8_t*>(dst);
    std::int64_t frames = srcBytes / frameBytes_;
    std::int64_t written = 0;
    const std::int32_t h = geometry_.sequenceFrames;
    for (;;) {
        while (Ready(emitted_, received_)) {
            EmitSequence(h, out + written);
            written += static_cast<std::int64_t>(h) * frameBytes_;
        }
        if (frames == 0) {
            break;
        }
        const std::int64_t taken = Append(in, frames);
        in += taken * frameBytes_;
        frames -= taken;
        received_ += taken;
    }
    return written;
}

std::int64_t NativeStretcher::Flush(void* dst)
{
    if (!valid_) {
        return -1;
    }
    const std::int64_t due = FlushBytes();
    if (due > 0 && dst == nullptr) {
        return -1;
    }
    auto* out = static_cast<std::uint8_t*>(dst);
    const std::int64_t expected = ExpectedOutput(received_);
    std::int64_t written = 0;
    while (emitted_ < expected) {
        const std::int64_t needed = NominalInput(emitted_) + lookaheadFrames_;
        while (bufEnd_ < needed) {
            Append(nullptr, needed - bufEnd_);
        }
        const auto frames = static_cast<std::int32_t>(std::min<std::int64_t>(geometry_.sequenceFrames, expected - emitted_));
        EmitSequence(frames, out + written);
        written += static_cast<std::int64_t>(frames) * frameBytes_;
    }
    Reset();
    return written;
}

}  // namespace lentavo
