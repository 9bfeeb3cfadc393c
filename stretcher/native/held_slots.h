// NativeStretcher: where a held input frame lies in the buffer. At natural
// speed the held frames may run on around the buffer's end
// (natural_speed.cpp); everywhere else they start at its start. Part of the
// source tree only, never installed.
#pragma once

#include <cstdint>

#include "native_stretcher.h"

namespace lentavo {

// The slot of raw_ (in frames) that holds stream frame `frame`, one of the
// buffer's worth from bufStart_ on.
inline std::int64_t NativeStretcher::HeldSlot(std::int64_t frame) const
{
    const std::int64_t slot = heldOrigin_ + (frame - bufStart_);
    return slot < capacityFrames_ ? slot : slot - capacityFrames_;
}

}  // namespace lentavo
