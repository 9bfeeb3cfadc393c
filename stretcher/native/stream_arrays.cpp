// NativeStretcher: the arrays a stream works in, sized at open and placed one
// after another in a single allocation. Each is left uninitialised but for
// the fade weights: it is written before it is read, and the system lends a
// page only once it is first written, so that room sized for the worst case
// (the rate changes pending at once, input held at the highest speed, a
// search without a coarse pass) costs little until a stream needs it. The
// order keeps what every stream writes together and what most never write
// in long runs of whole pages: the input first (written from its start on,
// where the allocation starts, as when it was one of its own), then the
// fade weights, the search window, the heads of the scratch rows and of
// the coarse copy, then the anchors (the first of which every stream
// writes) and last the splice candidates, which only splices with a nearer
// choice write.
#include <algorithm>
#include <cstddef>

#include "kernels/native_kernels.h"
#include "native_search.h"
#include "native_stretcher.h"

namespace lentavo {

namespace {

// Offsets in the allocation, each array starting on a line of its own.
class ArrayPlan {
public:
    template <typename T>
    std::size_t Add(std::int64_t count)
    {
        const std::size_t at = (bytes_ + kLine - 1) / kLine * kLine;
        bytes_ = at + static_cast<std::size_t>(count) * sizeof(T);
        return at;
    }

    std::size_t Bytes() const { return bytes_; }

private:
    static constexpr std::size_t kLine = 64;
    std::size_t bytes_ = 0;
};

}  // namespace

void NativeStretcher::PlaceArrays()
{
    const std::int64_t channels = channels_;
    const std::int32_t o = geometry_.overlapFrames;
    const std::int64_t seek = geometry_.seekFrames;
    const std::int64_t step = geometry_.coarseStep;
    // The search window holds what the widest search reads (a splice's
    // candidates and what follows them, or a period's lags and the pattern
    // beside them) with the two coarse frames past it, and as much again, so
    // that it moves down once a search's worth of later searches has passed.
    const std::int64_t spliceSpan = 2 * seek + 1 + geometry_.matchFrames;
    const std::int64_t periodSpan =
        static_cast<std::int64_t>(geometry_.periodLongFrames) + geometry_.periodMatchFrames + 1;
    windowRoom_ = 2 * (std::max(spliceSpan, periodSpan) + 2 * step);
    const std::int64_t scratch = std::max<std::int64_t>(2 * seek + 2 * step, geometry_.periodLongFrames) + 4;
    // The fine pass tries the whole range, or 2 * step - 1 positions around each seed.
    candidateRoom_ = std::max<std::int64_t>(2 * seek + 1, (kCoarseSeeds + 2) * (2 * step));
    if (step > 1) {
        coarseCapacity_ = capacityFrames_ / step + 4;
        while ((1 << coarseShift_) < step) {
            ++coarseShift_;
        }
    }
    ArrayPlan plan;
    const std::size_t raw = plan.Add<std::uint8_t>(capacityFrames_ * frameBytes_);
    const std::size_t fadeIn = plan.Add<float>(o);
    const std::size_t fadeOut = plan.Add<float>(o);
    const std::size_t window = plan.Add<std::int16_t>(windowRoom_ * channels);
    const std::size_t cross = plan.Add<std::int64_t>(scratch);
    const std::size_t energy = plan.Add<std::int64_t>(scratch);
    const std::size_t pattern =
        plan.Add<std::int16_t>(std::max(geometry_.matchFrames, geometry_.periodMatchFrames) * channels);
    const std::size_t coarse = plan.Add<std::int16_t>(coarseCapacity_ * channels);
    const std::size_t anchors = plan.Add<Anchor>(anchorRoom_);
    const std::size_t candidates = plan.Add<SpliceCandidate>(candidateRoom_);
    // new T[n] default-initialises: the bytes stay as the system lent them.
    arrays_ = std::unique_ptr<std::byte[]>(new std::byte[plan.Bytes()]);
    std::byte* base = arrays_.get();
    fadeIn_ = Room<float>{reinterpret_cast<float*>(base + fadeIn)};
    fadeOut_ = Room<float>{reinterpret_cast<float*>(base + fadeOut)};
    window_ = Room<std::int16_t>{reinterpret_cast<std::int16_t*>(base + window)};
    crossScratch_ = Room<std::int64_t>{reinterpret_cast<std::int64_t*>(base + cross)};
    energyScratch_ = Room<std::int64_t>{reinterpret_cast<std::int64_t*>(base + energy)};
    patternRow_ = Room<std::int16_t>{reinterpret_cast<std::int16_t*>(base + pattern)};
    anchors_ = Room<Anchor>{reinterpret_cast<Anchor*>(base + anchors)};
    coarse_ = Room<std::int16_t>{reinterpret_cast<std::int16_t*>(base + coarse)};
    raw_ = Room<std::uint8_t>{reinterpret_cast<std::uint8_t*>(base + raw)};
    candidates_ = Room<SpliceCandidate>{reinterpret_cast<SpliceCandidate*>(base + candidates)};
    for (std::int32_t i = 0; i < o; ++i) {
        const double in = detail::FadeInWeight(i, o);
        fadeIn_[static_cast<std::size_t>(i)] = static_cast<float>(in);
        fadeOut_[static_cast<std::size_t>(i)] = static_cast<float>(1.0 - in);
    }
}

}  // namespace lentavo
