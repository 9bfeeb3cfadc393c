// NativeStretcher: set-up, rate control, the schedule of sequences and the
// streaming loop.
#include "native_stretcher.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kernels/native_kernels.h"
#include "sample_packing.h"

namespace lentavo {

namespace {

// Coarse frames of one channel: sums of Step samples, shifted down.
template <int Step>
void CoarseMono(const std::int16_t* in, std::int64_t frames, std::int32_t shift, std::int16_t* out)
{
    for (std::int64_t f = 0; f < frames; ++f) {
        std::int32_t sum = 0;
        for (int k = 0; k < Step; ++k) {
            sum += in[f * Step + k];
        }
        out[f] = static_cast<std::int16_t>(sum >> shift);
    }
}

// Input kept before the earliest position the next sequence can read, so that
// the rounding of a rate change's anchor never reaches below what is kept.
constexpr std::int64_t kKeepMarginFrames = 16;

// Positions the coarse search pass hands on to the fine pass, by rank (and,
// when nearer splices may win, two more: the nearest acceptable ones).
constexpr int kCoarseSeeds = 3;

// The coarse pass's allowance for a nearer seed: twice the best mismatch,
// since coarse scores are rough.
constexpr double kCoarseNearFactor = 2.0;

// Above this speed the output splices even when it may follow periods: one
// period out per period written no longer keeps up.
constexpr double kPeriodFastestSpeed = 2.5;

// The signed square of a candidate's normalised correlation with the pattern,
// x |x| / ((energy + 1) (pattern energy + 1)): 1 for a perfect match, 0 for
// none, -1 for an inverted one (the + 1 as in CompareMatch). Integers below
// 2^50, exact in double; + - * / only, so every build rounds the same way.
double SquaredCorrelation(const detail::MatchKey& c, double patternEnergy)
{
    return c.square / (c.weight * (patternEnergy + 1.0));  // the key holds x |x| and energy + 1
}

// The least squared correlation a candidate may have to count as matching
// nearly as well as the best: its mismatch (1 - squared correlation) at most
// `allowance` times the best's.
double AcceptableFloor(const detail::MatchKey& best, double patternEnergy, double allowance)
{
    return 1.0 - allowance * (1.0 - SquaredCorrelation(best, patternEnergy));
}

// Whether a candidate of key c reaches that floor; a product on each side,
// so no division per candidate.
bool Acceptable(const detail::MatchKey& c, double patternEnergy, double floor)
{
    return c.square >= floor * (c.weight * (patternEnergy + 1.0));
}

bool Acceptable(const detail::Correlation& c, double patternEnergy, double floor)
{
    return Acceptable(detail::KeyOf(c), patternEnergy, floor);
}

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
    // (the furthest candidate and what follows it), and a coarse frame more,
    // since the coarse pass works on whole ones.
    lookaheadFrames_ = w + h + span + geometry_.coarseStep;
    const std::int32_t pmax = geometry_.periodLongFrames;
    if (geometry_.periodMode > 0) {
        // Putting a period in reads from a continuation at most a frame past
        // the nominal position up to a period or a match span on; taking one
        // out reads from a continuation behind it up to two periods on (the
        // fade and what follows) or a period and a match span.
        const std::int32_t periodMatch = geometry_.periodMatchFrames;
        const std::int64_t slowReach = h + std::max(pmax, periodMatch) + 4;
        const std::int64_t fastReach =
            static_cast<std::int64_t>(h * kPeriodFastestSpeed) + 1 + pmax + std::max(pmax, periodMatch) + 4;
        lookaheadFrames_ = static_cast<std::int32_t>(
            std::max<std::int64_t>(lookaheadFrames_, geometry_.periodMode > 1 ? fastReach : slowReach));
    }
    // What must be held at once: from the earliest input a sequence may read
    // (the previous sequence's tail, or its own seek window, up to a sequence
    // at the highest speed before its nominal position) to the input that
    // makes the next sequence due (up to a sequence at the highest speed after
    // it), with room to spare.
    const auto fastest = static_cast<std::int64_t>(h * kMaxSpeed) + 1;
    capacityFrames_ = 4 * static_cast<std::int64_t>(w) + 4 * h + 2 * span + 2 * fastest +
                      2 * static_cast<std::int64_t>(geometry_.coarseStep) + 4 * kKeepMarginFrames;
    if (geometry_.periodMode > 0) {
        capacityFrames_ += 2 * static_cast<std::int64_t>(lookaheadFrames_) + 4 * pmax;
    }

    anchors_.assign(static_cast<std::size_t>(lookaheadFrames_ + 2 * fastest + 64), Anchor{});
    raw_.assign(static_cast<std::size_t>(capacityFrames_ * frameBytes_), 0);
    search_.assign(static_cast<std::size_t>(capacityFrames_ * channels_), 0);
    crossScratch_.assign(
        static_cast<std::size_t>(std::max(2 * geometry_.seekFrames + 2 * geometry_.coarseStep, pmax) + 4), 0);
    energyScratch_.assign(crossScratch_.size(), 0);
    // The fine pass tries the whole range, or 2 * step - 1 positions around each seed.
    const auto tried =
        std::max<std::int64_t>(2 * static_cast<std::int64_t>(geometry_.seekFrames) + 1,
                               (kCoarseSeeds + 2) * (2 * static_cast<std::int64_t>(geometry_.coarseStep)));
    candidates_.assign(static_cast<std::size_t>(3 * tried), 0);
    if (geometry_.coarseStep > 1) {
        coarseCapacity_ = capacityFrames_ / geometry_.coarseStep + 4;
        while ((1 << coarseShift_) < geometry_.coarseStep) {
            ++coarseShift_;
        }
        coarse_.assign(static_cast<std::size_t>(coarseCapacity_ * channels_), 0);
    }
    const auto fadeSamples = static_cast<std::size_t>(geometry_.overlapFrames) * channels_;
    tailSamples_.assign(fadeSamples, 0.0f);
    headSamples_.assign(fadeSamples, 0.0f);
    scratch_.assign(fadeSamples, 0.0f);
    blendIn_.assign(static_cast<std::size_t>(geometry_.overlapFrames), 0.0f);
    blendOut_.assign(static_cast<std::size_t>(geometry_.overlapFrames), 0.0f);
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
    Rate rate;
    RateFor(value, mode, &rate);
    const double speed = rate.speed;
    const double factor = rate.factor;
    if (speed == speed_ && factor == factor_) {
        return true;
    }
    speed_ = speed;
    factor_ = factor;

    if (!valid_) {
        return true;
    }
    Anchor& last = anchors_[static_cast<std::size_t>(anchorCount_ - 1)];
    if (last.input == received_ || anchorCount_ == static_cast<std::int64_t>(anchors_.size())) {
        // No input since the last change: that stretch is empty. (The room
        // for anchors covers a change at every frame of a look-ahead, so the
        // second case does not arise; were it to, the input since the last
        // change would count at the new rate.)
        last.speed = speed;
        last.factor = factor;
    } else {
        const Anchor next{ExpectedOutput(received_), received_, speed, factor};
        anchors_[static_cast<std::size_t>(anchorCount_)] = next;
        ++anchorCount_;
    }
    DropPassedAnchors();
    return true;
}

void NativeStretcher::Reset()
{
    if (!valid_) {
        return;
    }
    bufStart_ = 0;
    bufEnd_ = 0;
    keepFrom_ = 0;
    coarseStart_ = 0;
    coarseEnd_ = 0;
    received_ = 0;
    emitted_ = 0;
    continuation_ = 0;
    blendTail_ = 0;
    blendHead_ = 0;
    blendLength_ = 0;
    blendLeft_ = 0;
    started_ = false;
    anchors_[0] = Anchor{0, 0, speed_, factor_};
    anchorCount_ = 1;
}

std::int64_t NativeStretcher::ExpectedOutput(std::int64_t receivedFrames) const
{
    const Anchor& a = anchors_[static_cast<std::size_t>(anchorCount_ - 1)];
    return a.output + static_cast<std::int64_t>(static_cast<double>(receivedFrames - a.input) * a.factor + 0.5);
}

std::int64_t NativeStretcher::NominalInput(std::int64_t outputPos) const
{
    std::int64_t i = anchorCount_ - 1;
    while (i > 0 && anchors_[static_cast<std::size_t>(i)].output > outputPos) {
        --i;
    }
    const Anchor& a = anchors_[static_cast<std::size_t>(i)];
    return a.input + static_cast<std::int64_t>(static_cast<double>(outputPos - a.output) * a.speed);
}

void NativeStretcher::DropPassedAnchors()
{
    std::int64_t passed = 0;
    while (passed + 1 < anchorCount_ && anchors_[static_cast<std::size_t>(passed + 1)].output <= emitted_) {
        ++passed;
    }
    if (passed > 0) {
        std::copy(anchors_.begin() + passed, anchors_.begin() + anchorCount_, anchors_.begin());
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

std::int64_t NativeStretcher::TotalOutputBytes(std::int64_t moreBytes) const
{
    if (!valid_ || moreBytes < 0 || moreBytes % frameBytes_ != 0 || moreBytes > kMaxCountedBytes) {
        return -1;
    }
    return ExpectedOutput(received_ + moreBytes / frameBytes_) * frameBytes_;
}

std::int64_t NativeStretcher::SafeBlockBytes(std::int64_t wantedBytes) const
{
    if (!valid_ || wantedBytes < 1) {
        return -1;
    }
    return std::max<std::int64_t>(frameBytes_, wantedBytes - wantedBytes % frameBytes_);
}

void NativeStretcher::Compact()
{
    const std::int32_t step = geometry_.coarseStep;
    // Frames of a coarse frame still being gathered stay.
    const std::int64_t upTo = step > 1 ? std::min(keepFrom_, coarseEnd_ * step) : keepFrom_;
    const std::int64_t drop = std::min(upTo, bufEnd_) - bufStart_;
    if (drop > 0) {
        const std::int64_t keep = bufEnd_ - bufStart_ - drop;
        const auto from = static_cast<std::size_t>(drop * channels_);
        const auto count = static_cast<std::size_t>(keep * channels_);
        std::memmove(raw_.data(), raw_.data() + drop * frameBytes_, static_cast<std::size_t>(keep * frameBytes_));
        std::memmove(search_.data(), search_.data() + from, count * sizeof(std::int16_t));
        bufStart_ += drop;
    }
    if (step > 1) {
        // One coarse frame before keepFrom_ stays: a pattern rounds to the
        // nearest coarse frame.
        const std::int64_t coarseDrop = std::min(keepFrom_ / step - 1, coarseEnd_) - coarseStart_;
        if (coarseDrop > 0) {
            const auto from = static_cast<std::size_t>(coarseDrop * channels_);
            const auto count = static_cast<std::size_t>((coarseEnd_ - coarseStart_ - coarseDrop) * channels_);
            std::memmove(coarse_.data(), coarse_.data() + from, count * sizeof(std::int16_t));
            coarseStart_ += coarseDrop;
        }
    }
}

// Builds every coarse frame whose input has arrived: the sum of coarseStep
// frames of the search samples, scaled down by the power of two at or above
// coarseStep (floor division: within [-32767, 32767] again). The sum also
// keeps what lies above the coarse rate from aliasing into the coarse pass;
// the scale does not matter to a normalised correlation.
void NativeStretcher::UpdateCoarse()
{
    const std::int32_t step = geometry_.coarseStep;
    if (step == 1) {
        return;
    }
    if (coarseEnd_ * step < bufStart_) {
        // Input was passed over: start afresh at the first whole coarse frame.
        coarseStart_ = (bufStart_ + step - 1) / step;
        coarseEnd_ = coarseStart_;
    }
    const std::int64_t end = bufEnd_ / step;
    if (end <= coarseEnd_) {
        return;
    }
    const std::int16_t* in = search_.data() + (coarseEnd_ * step - bufStart_) * channels_;
    std::int16_t* out = coarse_.data() + (coarseEnd_ - coarseStart_) * channels_;
    const std::int32_t stride = channels_;
    const std::int32_t shift = coarseShift_;
    if (stride == 1) {
        const std::int64_t frames = end - coarseEnd_;
        switch (step) {  // the common steps with a constant count, which vectorise
        case 2:
            detail::ActiveNativeKernels().coarsePairs(in, static_cast<std::int32_t>(frames), shift, out);
            break;
        case 3:
            CoarseMono<3>(in, frames, shift, out);
            break;
        case 4:
            CoarseMono<4>(in, frames, shift, out);
            break;
        case 5:
            CoarseMono<5>(in, frames, shift, out);
            break;
        case 6:
            CoarseMono<6>(in, frames, shift, out);
            break;
        default:
            for (std::int64_t f = 0; f < frames; ++f) {
                std::int32_t sum = 0;
                for (std::int32_t k = 0; k < step; ++k) {
                    sum += in[f * step + k];
                }
                out[f] = static_cast<std::int16_t>(sum >> shift);
            }
        }
    }
    for (std::int64_t frame = stride == 1 ? end : coarseEnd_; frame < end; ++frame) {
        for (std::int32_t c = 0; c < stride; ++c) {
            std::int32_t sum = 0;
            for (std::int32_t k = 0; k < step; ++k) {
                sum += in[k * stride + c];
            }
            out[c] = static_cast<std::int16_t>(sum >> shift);
        }
        in += static_cast<std::int64_t>(step) * stride;
        out += stride;
    }
    coarseEnd_ = end;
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
    std::uint8_t* raw = raw_.data() + (bufEnd_ - bufStart_) * frameBytes_;
    std::int16_t* search = search_.data() + first;
    if (src == nullptr) {
        std::fill(raw, raw + n * frameBytes_, static_cast<std::uint8_t>(0));  // 0 and +0.0f alike
        std::fill(search, search + count, static_cast<std::int16_t>(0));
    } else {
        std::memcpy(raw, src, static_cast<std::size_t>(n * frameBytes_));
        if (config_.format == SampleFormat::kInt16) {
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(search, src, count * sizeof(std::int16_t));
                for (std::size_t i = 0; i < count; ++i) {
                    search[i] = detail::SearchSample(search[i]);
                }
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    search[i] = detail::SearchSample(detail::ReadInt16(src + 2 * i));
                }
            }
        } else {
            detail::ActiveNativeKernels().searchSamplesFromFloat(src, static_cast<std::int32_t>(count), search);
        }
    }
    bufEnd_ += n;
    UpdateCoarse();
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
        hi = lo;  // nothing before keepFrom_ is kept
    }
    if (tail >= lo && tail <= hi) {
        return tail;  // the seamless continuation matches perfectly
    }
    const std::int16_t* base = search_.data() - bufStart_ * channels_;
    const std::int16_t* pattern = base + tail * channels_;
    auto distance = [nominal](std::int64_t p) { return p < nominal ? nominal - p : p - nominal; };
    // The better match wins; on a tie the position nearer the nominal one.
    auto better = [&](const detail::MatchKey& c, std::int64_t p, const detail::MatchKey& d, std::int64_t q) {
        const int order = detail::CompareKeys(c, d);
        return (order > 0) | ((order == 0) & (distance(p) < distance(q)));
    };
    const bool preferNear = geometry_.nearPercent > 0;

    // Coarse pass, on the coarse frames: every step-th position, keeping the
    // best few, since a voiced sound has several near-equal peaks (one per
    // pitch period) and the coarse grid may rank them wrongly; and, when
    // nearer splices may win, the nearest acceptable one on either side of
    // the nominal position.
    const detail::NativeKernels& kernels = detail::ActiveNativeKernels();
    std::int64_t* cross = crossScratch_.data();
    std::int64_t* energies = energyScratch_.data();
    std::int64_t seeds[kCoarseSeeds + 2];
    detail::MatchKey seedScores[kCoarseSeeds];
    int seedCount = 0;
    const std::int64_t nearest = (tail + step / 2) / step;  // coarse frame nearest the pattern
    const std::int32_t coarseMatch = std::max(1, match / step);
    if (step > 1 && nearest >= coarseStart_ && nearest + coarseMatch <= coarseEnd_) {
        const std::int16_t* coarseBase = coarse_.data() - coarseStart_ * channels_;
        // Coarse frame c stands for the splice position c * step - shift.
        const std::int64_t shift = nearest * step - tail;
        const std::int64_t first = std::max((lo + shift + step - 1) / step, coarseStart_);
        const std::int64_t last = std::min((hi + shift) / step, coarseEnd_ - coarseMatch);
        const auto candidates = static_cast<std::int32_t>(last - first + 1);
        if (first <= last) {
            kernels.correlateAndWeigh(coarseBase + nearest * channels_, coarseBase + first * channels_,
                                      coarseMatch * channels_, channels_, candidates, cross, energies);
        }
        auto score = [&](std::int64_t c) { return detail::Correlation{cross[c - first], energies[c - first]}; };
        for (std::int64_t c = first; c <= last; ++c) {
            if (seedCount == kCoarseSeeds) {
                // The common case, no better than the seeds kept, screened
                // in bulk: only a candidate that may be is looked at here.
                c = first + kernels.firstContender(cross, energies, static_cast<std::int32_t>(c - first), candidates,
                                                   seedScores[seedCount - 1]);
                if (c > last) {
                    break;
                }
            }
            const std::int64_t p = c * step - shift;
            if (p < lo || p > hi) {
                continue;
            }
            const detail::MatchKey sc = detail::KeyOf({cross[c - first], energies[c - first]});
            if (seedCount < kCoarseSeeds) {
                int at = seedCount;
                while (at > 0 && better(sc, p, seedScores[at - 1], seeds[at - 1])) {
                    --at;
                }
                for (int k = seedCount; k > at; --k) {
                    seeds[k] = seeds[k - 1];
                    seedScores[k] = seedScores[k - 1];
                }
                seeds[at] = p;
                seedScores[at] = sc;
                ++seedCount;
                continue;
            }
            if (!better(sc, p, seedScores[kCoarseSeeds - 1], seeds[kCoarseSeeds - 1])) {
                continue;  // a tie that the distance decides against
            }
            // Better than the last seed: its place among the others, found
            // from every comparison at once (they have no side effects) and
            // taken by selection, since the outcomes are hard to predict.
            int at = kCoarseSeeds - 1;
            bool above = true;
            for (int k = kCoarseSeeds - 2; k >= 0; --k) {
                above = above & better(sc, p, seedScores[k], seeds[k]);
                at -= above ? 1 : 0;
            }
            for (int k = kCoarseSeeds - 1; k >= 0; --k) {
                const bool shifted = k > at;
                seeds[k] = shifted ? seeds[k - (k > 0 ? 1 : 0)] : (k == at ? p : seeds[k]);
                seedScores[k] = shifted ? seedScores[k - (k > 0 ? 1 : 0)] : (k == at ? sc : seedScores[k]);
            }
        }
        if (preferNear && seedCount > 0) {
            std::int64_t patternWindow = 0;
            kernels.windowEnergies(coarseBase + nearest * channels_, coarseMatch * channels_, channels_, 1,
                                   &patternWindow);
            const auto patternEnergy = static_cast<double>(patternWindow);
            const double floor = AcceptableFloor(seedScores[0], patternEnergy, kCoarseNearFactor);
            std::int64_t below = -1;  // the nearest acceptable at or before the nominal position
            std::int64_t above = -1;  // and after it
            // Positions rise with c: search outwards from the nominal one on
            // each side and stop at the first acceptable.
            auto acceptableAt = [&](std::int64_t c) {
                const std::int64_t p = c * step - shift;
                return p >= lo && p <= hi && Acceptable(score(c), patternEnergy, floor);
            };
            std::int64_t split = last;  // the last candidate at or before the nominal position
            while (split >= first && split * step - shift > nominal) {
                --split;
            }
            for (std::int64_t c = split; c >= first && below < 0; --c) {
                below = acceptableAt(c) ? c * step - shift : -1;
            }
            for (std::int64_t c = split + 1; c <= last && above < 0; ++c) {
                above = acceptableAt(c) ? c * step - shift : -1;
            }
            const int ranked = seedCount;
            for (const std::int64_t p : {below, above}) {
                if (p >= 0 && std::find(seeds, seeds + ranked, p) == seeds + ranked) {
                    seeds[seedCount++] = p;
                }
            }
        }
    }

    // Fine pass: every position around each seed (the whole range without a
    // coarse pass), every frame.
    std::int64_t best = lo;
    detail::MatchKey bestScore;
    bool any = false;
    std::int64_t candidates = 0;  // positions tried, kept for the choice of the nearest
    const auto room = static_cast<std::int64_t>(candidates_.size() / 3);
    auto run = [&](std::int64_t from, std::int64_t to) {
        if (from > to) {
            return;
        }
        const auto n = static_cast<std::int32_t>(to - from + 1);
        kernels.correlateAndWeigh(pattern, base + from * channels_, match * channels_, channels_, n, cross, energies);
        for (std::int64_t p = from; p <= to; ++p) {
            const detail::MatchKey sc = detail::KeyOf({cross[p - from], energies[p - from]});
            if (preferNear && candidates < room) {
                std::int64_t* kept = candidates_.data() + 3 * candidates;
                kept[0] = p;
                kept[1] = cross[p - from];
                kept[2] = energies[p - from];
                ++candidates;
            }
            if (!any || better(sc, p, bestScore, best)) {
                best = p;
                bestScore = sc;
                any = true;
            }
        }
    };
    if (seedCount > 0) {
        for (int k = 0; k < seedCount; ++k) {
            run(std::max(lo, seeds[k] - step + 1), std::min(hi, seeds[k] + step - 1));
        }
    } else {
        run(lo, hi);
    }
    if (!preferNear || !any) {
        return best;
    }
    std::int64_t patternWindow = 0;
    kernels.windowEnergies(pattern, match * channels_, channels_, 1, &patternWindow);
    const auto patternEnergy = static_cast<double>(patternWindow);
    // Of the candidates within the allowance of the best, the nearest to the
    // nominal position; between equally near ones, the better.
    const double floor = AcceptableFloor(bestScore, patternEnergy, 1.0 + geometry_.nearPercent / 100.0);
    std::int64_t chosen = best;
    detail::MatchKey chosenScore = bestScore;
    for (std::int64_t k = 0; k < candidates; ++k) {
        const std::int64_t* kept = candidates_.data() + 3 * k;
        const std::int64_t p = kept[0];
        const detail::Correlation sc{kept[1], kept[2]};
        if (distance(p) > distance(chosen) || !Acceptable(sc, patternEnergy, floor)) {
            continue;
        }
        if (distance(p) < distance(chosen) || detail::CompareKeys(detail::KeyOf(sc), chosenScore) > 0) {
            chosen = p;
            chosenScore = detail::KeyOf(sc);
        }
    }
    return chosen;
}

// Converts through a small native array on little-endian hosts, so that the
// loop vectorises; the values are the same either way.
constexpr std::size_t kChunk = 256;

void NativeStretcher::Decode(const std::uint8_t* raw, std::int32_t frames, float* out) const
{
    const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    if (config_.format == SampleFormat::kInt16) {
        if constexpr (std::endian::native == std::endian::little) {
            std::int16_t chunk[kChunk];
            for (std::size_t done = 0; done < count; done += kChunk) {
                const std::size_t m = std::min(kChunk, count - done);
                std::memcpy(chunk, raw + 2 * done, m * sizeof(std::int16_t));
                for (std::size_t i = 0; i < m; ++i) {
                    out[done + i] = static_cast<float>(chunk[i]);
                }
            }
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = static_cast<float>(detail::ReadInt16(raw + 2 * i));
            }
        }
    } else if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, raw, count * sizeof(float));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = detail::ReadFloat32(raw + 4 * i);
        }
    }
}

void NativeStretcher::Encode(const float* samples, std::int32_t frames, std::uint8_t* dst) const
{
    const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    if (config_.format == SampleFormat::kInt16) {
        detail::ActiveNativeKernels().encodeInt16(samples, static_cast<std::int32_t>(count), dst);
    } else if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dst, samples, count * sizeof(float));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            detail::WriteFloat32(dst + 4 * i, samples[i]);
        }
    }
}

void NativeStretcher::EmitSequence(std::int32_t frames, std::uint8_t* dst)
{
    if (blendLeft_ > 0 || FollowsPeriods(emitted_)) {
        EmitPeriods(frames, dst);
        return;
    }
    const std::int32_t h = geometry_.sequenceFrames;
    const std::int64_t nominal = NominalInput(emitted_);
    const std::int64_t tail = continuation_;
    const std::int64_t splice = started_ ? ChooseSplice(tail, nominal) : nominal;
    const std::uint8_t* base = raw_.data() - bufStart_ * frameBytes_;
    const std::uint8_t* head = base + splice * frameBytes_;
    std::int32_t copied = 0;
    if (started_ && splice != tail) {
        // Blend the input that followed the last sequence into the new one;
        // past the fade (and on a seamless continuation) the input passes as
        // it came.
        const std::int32_t fade = std::min(geometry_.overlapFrames, frames);
        if (channels_ == 1) {  // the same arithmetic in one pass over the bytes
            detail::ActiveNativeKernels().crossFadeMono(base + tail * frameBytes_, head, fadeOut_.data(),
                                                        fadeIn_.data(), fade, frameBytes_, dst);
        } else {
            Decode(base + tail * frameBytes_, fade, tailSamples_.data());
            Decode(head, fade, headSamples_.data());
            detail::CrossFade(tailSamples_.data(), headSamples_.data(), fadeOut_.data(), fadeIn_.data(), fade,
                              channels_, scratch_.data());
            Encode(scratch_.data(), fade, dst);
        }
        copied = fade;
    }
    std::memcpy(dst + static_cast<std::int64_t>(copied) * frameBytes_,
                head + static_cast<std::int64_t>(copied) * frameBytes_,
                static_cast<std::size_t>(frames - copied) * static_cast<std::size_t>(frameBytes_));
    continuation_ = splice + frames;
    started_ = true;
    emitted_ += frames;
    DropPassedAnchors();
    std::int64_t nextLow = std::min(splice + h, NominalInput(emitted_) - geometry_.seekFrames);
    if (geometry_.periodMode > 0) {
        nextLow = std::min(nextLow, continuation_ - geometry_.periodLongFrames);
    }
    keepFrom_ = std::max(keepFrom_, nextLow - kKeepMarginFrames);
}

const NativeStretcher::Anchor& NativeStretcher::AnchorAt(std::int64_t outputPos) const
{
    std::int64_t i = anchorCount_ - 1;
    while (i > 0 && anchors_[static_cast<std::size_t>(i)].output > outputPos) {
        --i;
    }
    return anchors_[static_cast<std::size_t>(i)];
}

bool NativeStretcher::FollowsPeriods(std::int64_t outputPos) const
{
    const double speed = AnchorAt(outputPos).speed;
    return (geometry_.periodMode >= 1 && speed < 1.0) ||
           (geometry_.periodMode >= 2 && speed > 1.0 && speed <= kPeriodFastestSpeed);
}

// The period at input position `at`: of the lags in [periodMin, periodMax],
// the one whose input (before `at`, or after it when `later`) matches the
// match span from `at` on best; a longer lag, up to periodLong, only when it
// matches far better (a tone whose period is no whole number of frames finds
// a near-seamless lag only among several periods). 0 when no lag fits in the
// input kept.
std::int32_t NativeStretcher::ChoosePeriod(std::int64_t at, bool later) const
{
    const std::int32_t match = geometry_.periodMatchFrames;
    const std::int32_t pmin = geometry_.periodMinFrames;
    std::int32_t plong = geometry_.periodLongFrames;
    // The look-ahead holds every lag; these bounds only keep reads inside
    // the buffer: taking out a period reads two on, putting one in one on.
    if (later) {
        plong = static_cast<std::int32_t>(std::min<std::int64_t>({plong, bufEnd_ - match - at, (bufEnd_ - at) / 2}));
    } else {
        plong = static_cast<std::int32_t>(
            std::min<std::int64_t>({plong, at - std::max(keepFrom_, bufStart_), bufEnd_ - at}));
    }
    if (plong < pmin || at + match > bufEnd_) {
        return 0;
    }
    const std::int32_t pmax = std::min(geometry_.periodMaxFrames, plong);
    const std::int16_t* base = search_.data() - bufStart_ * channels_;
    const detail::NativeKernels& kernels = detail::ActiveNativeKernels();
    std::int64_t* cross = crossScratch_.data();
    std::int64_t* energies = energyScratch_.data();
    // The best lag up to periodMax and the best beyond it; on a tie the shorter.
    // Each kept lag's key is kept with it, and its correlation's sign.
    std::int32_t shortLag = 0;
    std::int32_t longLag = 0;
    detail::MatchKey shortKey;
    detail::MatchKey longKey;
    bool shortPositive = false;
    bool longPositive = false;
    auto consider = [&](std::int32_t lag, const detail::Correlation& sc) {
        const bool isShort = lag <= pmax;
        std::int32_t& kept = isShort ? shortLag : longLag;
        bool& keptPositive = isShort ? shortPositive : longPositive;
        if (kept != 0 && sc.cross <= 0 && keptPositive) {
            return;  // no better: the quick answer for half the lags
        }
        detail::MatchKey& keptKey = isShort ? shortKey : longKey;
        const detail::MatchKey key = detail::KeyOf(sc);
        const int order = kept == 0 ? 1 : detail::CompareKeys(key, keptKey);
        if (order > 0 || (order == 0 && lag < kept)) {
            kept = lag;
            keptKey = key;
            keptPositive = sc.cross > 0;
        }
    };
    // Every lag in [from, to] at the full rate.
    auto fine = [&](std::int32_t from, std::int32_t to) {
        from = std::max(from, pmin);
        to = std::min(to, plong);
        if (from > to) {
            return;
        }
        const std::int32_t n = to - from + 1;
        const std::int64_t first = later ? at + from : at - to;  // positions first .. first + n - 1
        kernels.correlateAndWeigh(base + at * channels_, base + first * channels_, match * channels_, channels_, n,
                                  cross, energies);
        for (std::int32_t j = 0; j < n; ++j) {
            consider(later ? from + j : to - j, detail::Correlation{cross[j], energies[j]});
        }
    };

    // Coarse pass over every lag on the coarse copy, keeping the best few up
    // to periodMax and beyond it; the fine pass tries the lags around each.
    const std::int32_t step = geometry_.coarseStep;
    const std::int32_t seedsShort = geometry_.periodSeeds;
    const std::int64_t nearest = (at + step / 2) / step;  // coarse frame nearest the pattern
    const std::int32_t coarseMatch = std::max(1, match / step);
    bool coarse = false;
    if (step > 1 && seedsShort > 0 && nearest >= coarseStart_ && nearest + coarseMatch <= coarseEnd_) {
        constexpr int kMaxSeeds = 8;
        constexpr int kSeedsLong = 2;
        const int keepShort = std::min(seedsShort, kMaxSeeds - kSeedsLong);
        // Indices of the best coarse candidates up to periodMax and beyond it, best first.
        std::int32_t shortRanked[kMaxSeeds];
        std::int32_t longRanked[kSeedsLong];
        static_assert(kMaxSeeds <= detail::kMaxRanked, "a ranking lists at most kMaxRanked");
        int countShort = 0;
        int countLong = 0;
        const std::int16_t* coarseBase = coarse_.data() - coarseStart_ * channels_;
        // Coarse frame c stands for position c * step - shift.
        const std::int64_t shift = nearest * step - at;
        const std::int64_t lo = later ? at + pmin : at - plong;
        const std::int64_t hi = later ? at + plong : at - pmin;
        const std::int64_t firstFrame = std::max((lo + shift + step - 1) / step, coarseStart_);
        const std::int64_t lastFrame = std::min((hi + shift) / step, coarseEnd_ - coarseMatch);
        if (firstFrame <= lastFrame) {
            coarse = true;
            const auto n = static_cast<std::int32_t>(lastFrame - firstFrame + 1);
            kernels.correlateAndWeigh(coarseBase + nearest * channels_, coarseBase + firstFrame * channels_,
                                      coarseMatch * channels_, channels_, n, cross, energies);
            auto lagAt = [&](std::int32_t j) {
                const std::int64_t p = (firstFrame + j) * step - shift;
                return static_cast<std::int32_t>(later ? p - at : at - p);
            };
            // Lags rise or fall with j, so each group is one run of
            // candidates; the first of the second run is found by halving.
            const bool shortFirst = lagAt(0) <= pmax;
            std::int32_t split = 1;
            for (std::int32_t end = n; split < end;) {
                const std::int32_t mid = split + (end - split) / 2;
                if ((lagAt(mid) <= pmax) == shortFirst) {
                    split = mid + 1;
                } else {
                    end = mid;
                }
            }
            const std::int32_t shortFrom = shortFirst ? 0 : split;
            const std::int32_t shortTo = shortFirst ? split : n;
            const std::int32_t longFrom = shortFirst ? split : 0;
            const std::int32_t longTo = shortFirst ? n : split;
            countShort = kernels.bestCandidates(cross, energies, shortFrom, shortTo, keepShort, shortRanked);
            countLong = kernels.bestCandidates(cross, energies, longFrom, longTo, kSeedsLong, longRanked);
            // The coarse scores are done with: cross is free for the fine runs.
            std::int32_t found[kMaxSeeds];
            int total = 0;
            for (int k = 0; k < countShort; ++k) {
                found[total++] = lagAt(shortRanked[k]);
            }
            for (int k = 0; k < countLong; ++k) {
                found[total++] = lagAt(longRanked[k]);
            }
            for (int k = 0; k < total; ++k) {
                fine(found[k] - step + 1, found[k] + step - 1);
            }
        }
    }
    if (!coarse) {
        fine(pmin, plong);
    }
    if (shortLag == 0 || longLag == 0) {
        return shortLag > 0 ? shortLag : longLag;
    }
    std::int64_t patternWindow = 0;
    kernels.windowEnergies(base + at * channels_, match * channels_, channels_, 1, &patternWindow);
    const auto patternEnergy = static_cast<double>(patternWindow);
    const double floor = AcceptableFloor(shortKey, patternEnergy, geometry_.periodPercent / 100.0);
    return Acceptable(longKey, patternEnergy, floor) ? longLag : shortLag;
}

// Writes the next frames of the period cross-fade under way.
void NativeStretcher::EmitBlend(std::int32_t frames, std::uint8_t* dst)
{
    const std::uint8_t* base = raw_.data() - bufStart_ * frameBytes_;
    const detail::NativeKernels& kernels = detail::ActiveNativeKernels();
    const std::int32_t chunk = geometry_.overlapFrames;
    std::int32_t done = 0;
    while (done < frames) {
        const std::int32_t n = std::min(chunk, frames - done);
        const std::int32_t k = blendLength_ - blendLeft_;
        kernels.fadeWeights(k, blendLength_, n, blendIn_.data(), blendOut_.data());
        std::uint8_t* out = dst + static_cast<std::int64_t>(done) * frameBytes_;
        if (channels_ == 1) {  // the same arithmetic in one pass over the bytes
            kernels.crossFadeMono(base + (blendTail_ + k) * frameBytes_, base + (blendHead_ + k) * frameBytes_,
                                  blendOut_.data(), blendIn_.data(), n, frameBytes_, out);
        } else {
            Decode(base + (blendTail_ + k) * frameBytes_, n, tailSamples_.data());
            Decode(base + (blendHead_ + k) * frameBytes_, n, headSamples_.data());
            detail::CrossFade(tailSamples_.data(), headSamples_.data(), blendOut_.data(), blendIn_.data(), n, channels_,
                              scratch_.data());
            Encode(scratch_.data(), n, out);
        }
        blendLeft_ -= n;
        done += n;
    }
}

// One sequence that follows the input period by period: the input as it
// came while the continuation keeps to the schedule, a period put in (fading
// from the continuation into the period before it) once it runs ahead, or
// taken out (fading into the period after it) once it falls behind.
void NativeStretcher::EmitPeriods(std::int32_t frames, std::uint8_t* dst)
{
    if (!started_) {
        continuation_ = NominalInput(emitted_);
        started_ = true;
    }
    const std::uint8_t* base = raw_.data() - bufStart_ * frameBytes_;
    std::int32_t done = 0;
    while (done < frames) {
        if (blendLeft_ > 0) {
            const std::int32_t n = std::min(blendLeft_, frames - done);
            EmitBlend(n, dst + static_cast<std::int64_t>(done) * frameBytes_);
            done += n;
            if (blendLeft_ == 0) {
                continuation_ = blendHead_ + blendLength_;
            }
            continue;
        }
        const std::int64_t pos = emitted_ + done;
        const double speed = AnchorAt(pos).speed;
        const bool slow = speed < 1.0;
        const bool follow = FollowsPeriods(pos);
        const std::int64_t ahead = continuation_ - NominalInput(pos);
        if (follow && (slow ? ahead > 0 : ahead < 0)) {
            const std::int32_t period = ChoosePeriod(continuation_, !slow);
            if (period > 0) {
                blendTail_ = continuation_;
                blendLength_ = period;
                if (slow) {
                    blendHead_ = continuation_ - period;
                } else {
                    // Above speed 2 a shorter fade takes out the period and
                    // more, so that the output keeps up.
                    blendHead_ = continuation_ + period;
                    if (speed > 2.0) {
                        blendLength_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(period / (speed - 1.0)));
                    }
                }
                blendLeft_ = blendLength_;
                continue;
            }
        }
        // Copy up to the frame where the continuation leaves the schedule, or
        // to the next rate change. Within one rate the continuation only gains
        // on the schedule while copying (below speed 1) or only loses (above),
        // so that frame is found by halving.
        std::int64_t limit = frames - done;
        if (follow) {
            for (std::int64_t i = anchorCount_ - 1; i > 0 && anchors_[static_cast<std::size_t>(i)].output > pos; --i) {
                limit = std::min(limit, anchors_[static_cast<std::size_t>(i)].output - pos);
            }
            auto leaves = [&](std::int64_t k) {
                const std::int64_t a = continuation_ + k - NominalInput(pos + k);
                return slow ? a > 0 : a < 0;
            };
            // The first k below limit that leaves, or limit, lies in
            // [lo, hi]. The lead changes by about 1 - speed a frame, so the
            // frame where it turns is known to within a frame or two; two
            // probes there mostly settle it, and halving does the rest.
            std::int64_t lo = 1;
            std::int64_t hi = limit;
            const Anchor& rate = AnchorAt(pos);
            const double gap =
                static_cast<double>(rate.input - continuation_) + static_cast<double>(pos - rate.output) * rate.speed;
            const double guess = gap / (1.0 - rate.speed);
            const std::int64_t k =
                guess < 1.0 ? 1
                            : (guess < static_cast<double>(limit - 1) ? static_cast<std::int64_t>(guess) + 1 : limit);
            if (k < limit && !leaves(k)) {
                lo = k + 1;
                if (lo < hi) {
                    if (leaves(lo)) {
                        hi = lo;
                    } else {
                        ++lo;
                    }
                }
            } else {
                hi = k;
                if (lo < hi) {
                    if (leaves(k - 1)) {
                        hi = k - 1;
                    } else {
                        lo = k;
                    }
                }
            }
            while (lo < hi) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                if (leaves(mid)) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            limit = lo;
        }
        const auto n = static_cast<std::int32_t>(limit);
        std::memcpy(dst + static_cast<std::int64_t>(done) * frameBytes_, base + continuation_ * frameBytes_,
                    static_cast<std::size_t>(n) * static_cast<std::size_t>(frameBytes_));
        continuation_ += n;
        done += n;
    }
    emitted_ += frames;
    DropPassedAnchors();
    std::int64_t nextLow =
        std::min(continuation_ - geometry_.periodLongFrames, NominalInput(emitted_) - geometry_.seekFrames);
    if (blendLeft_ > 0) {
        nextLow = std::min(nextLow, std::min(blendTail_, blendHead_));
    }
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
        if (taken == 0) {
            break;  // cannot happen: the buffer holds a look-ahead and more
        }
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
            if (Append(nullptr, needed - bufEnd_) == 0) {
                Reset();  // cannot happen, as in Process
                return written;
            }
        }
        const auto frames =
            static_cast<std::int32_t>(std::min<std::int64_t>(geometry_.sequenceFrames, expected - emitted_));
        EmitSequence(frames, out + written);
        written += static_cast<std::int64_t>(frames) * frameBytes_;
    }
    Reset();
    return written;
}

}  // namespace lentavo
