// NativeStretcher: one sequence of output, spliced: the input from the
// splice position on, entered by a cross-fade from the input that followed
// the previous sequence. Below speed 2.5 the output may follow periods
// instead (period_output.cpp).
#include <algorithm>
#include <cstring>

#include "native_schedule.h"
#include "native_stretcher.h"

namespace lentavo {

void NativeStretcher::EmitSequence(std::int32_t frames, std::uint8_t* dst)
{
    const std::int32_t h = geometry_.sequenceFrames;
    const Anchor& rate = AnchorAt(emitted_);
    if (rate.jump && emitted_ < rate.output + h) {
        // A shortened pause skips ahead: a splice, even where the output
        // follows periods, and a period's fade under way ends here.
        if (blendLeft_ > 0) {
            continuation_ = blendHead_ + (blendLength_ - blendLeft_);
            blendLeft_ = 0;
        }
    } else if (blendLeft_ > 0 || FollowsPeriods(emitted_)) {
        EmitPeriods(frames, dst);
        return;
    }
    const std::int64_t nominal = NominalInput(emitted_);
    const std::int64_t tail = continuation_;
    const std::int64_t splice = started_ ? ChooseSplice(tail, nominal) : nominal;
    const std::uint8_t* base = raw_.get() - bufStart_ * frameBytes_;
    const std::uint8_t* head = base + splice * frameBytes_;
    std::int32_t copied = 0;
    if (started_ && splice != tail) {
        // Blend the input that followed the last sequence into the new one;
        // past the fade (and on a seamless continuation) the input passes as
        // it came.
        const std::int32_t fade = std::min(geometry_.overlapFrames, frames);
        CrossFadeInput(base + tail * frameBytes_, head, fadeOut_.data(), fadeIn_.data(), fade, dst);
        copied = fade;
        reflected_ = std::max(reflected_, tail + fade);
    }
    std::memcpy(dst + static_cast<std::int64_t>(copied) * frameBytes_,
                head + static_cast<std::int64_t>(copied) * frameBytes_,
                static_cast<std::size_t>(frames - copied) * static_cast<std::size_t>(frameBytes_));
    continuation_ = splice + frames;
    reflected_ = std::max(reflected_, continuation_);
    started_ = true;
    std::int64_t lowestRead = splice + h;
    if (geometry_.periodMode != NativePeriodMode::kOff) {
        lowestRead = std::min(lowestRead, continuation_ - geometry_.periodLongFrames);
    }
    AdvanceOutput(frames, lowestRead);
}

}  // namespace lentavo
