// NativeStretcher: where a held input frame lies in the buffer. At natural
// speed the held frames may run on around the buffer's end
// (natural_speed.cpp); everywhere else they start at its start. Part of the
// source tree only, never installed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coarse_count.h"
#include "native_stretcher.h"

namespace lentavo {

// The slot of raw_ (in frames) that holds stream frame `frame`, one of those
// held: in a natural run whose frames run on around the ring's end
// (heldOrigin_ past 0), where they lie in the ring; elsewhere, straight from
// the buffer's start.
inline std::int64_t NativeStretcher::HeldSlot(std::int64_t frame) const
{
    const std::int64_t slot = heldOrigin_ + (frame - bufStart_);
    return heldOrigin_ == 0 || slot < ringFrames_ ? slot : slot - ringFrames_;
}

// Where a call leaves a natural run's way (natural_speed.cpp): the coarse
// frames the run did not count are counted, and the held frames, should they
// run on around the buffer's end, come back to its start.
inline void NativeStretcher::LeaveNaturalRun()
{
    if (coarseUncounted_) {
        AdvanceCoarse();
        coarseUncounted_ = false;
    }
    if (heldOrigin_ != 0) {
        StraightenHeld();
    }
}

namespace detail {

// Puts the `held` bytes that run from `origin` on around the end of a buffer
// of `size` bytes back at its start, in order. The part at the end comes
// to the front in pieces as large as the room between the two parts, each
// time after the part at the start moves up by as much: one piece, and so
// one move of what is held, where that room is at least the part at the end.
// Only a full buffer, which leaves no room, is turned round whole.
inline void StraightenAround(std::uint8_t* buffer, std::size_t size, std::size_t origin, std::size_t held)
{
    const std::size_t tail = std::min(held, size - origin);  // the part at the end
    const std::size_t wrapped = held - tail;                 // the part at the start
    const std::size_t room = origin - wrapped;
    if (wrapped == 0) {
        std::memmove(buffer, buffer + origin, tail);
        return;
    }
    if (room == 0) {
        std::rotate(buffer, buffer + origin, buffer + size);
        return;
    }
    std::size_t placed = 0;  // of the part at the end, now at the front
    for (std::size_t from = origin; from < size;) {
        const std::size_t piece = std::min(room, size - from);
        std::memmove(buffer + placed + piece, buffer + placed, wrapped);
        std::memcpy(buffer + placed, buffer + from, piece);
        placed += piece;
        from += piece;
    }
}

}  // namespace detail

}  // namespace lentavo
