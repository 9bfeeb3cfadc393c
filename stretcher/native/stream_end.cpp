// NativeStretcher: the end of a stream. The sequences still due are written
// from the input held, continued by silence, up to the stream's exact length.
#include <algorithm>

#include "held_slots.h"
#include "native_schedule.h"
#include "native_stretcher.h"

namespace lentavo {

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
    LeaveNaturalRun();
    if (pauseTrack_) {
        FinishPauses();
    }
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
