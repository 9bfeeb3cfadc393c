// What a host can predict about a stream from the documented rules alone:
// the advance a rate gives, and how many bytes each call writes and leaves
// gathered. Used by the fuzzers and the long-stream tests to check the
// library's lengths and positions independently of its code.
#pragma once

#include <cstdint>

struct StreamModel {
    std::int64_t advance = 240;
    bool primed = false;
    std::int64_t held = 0;
    std::int64_t fill = 0;
    std::int64_t alignSkip = 0;

    // mode 0: playing speed, 1: length factor, 2: natural; others ignored.
    // Returns whether the rate was accepted.
    bool SetRate(double value, std::int32_t mode)
    {
        double factor = 0;
        if (mode == 0) {
            factor = 1.0 / value;
        } else if (mode == 1) {
            factor = value;
        } else if (mode == 2) {
            factor = 1.0;
        } else {
            return false;
        }
        const double t = 240.0 / factor;
        if (!(t >= 2.0 && t < 2147483648.0)) {
            return false;
        }
        const auto whole = static_cast<std::int64_t>(t);
        advance = whole - whole % 2;
        return true;
    }

    // Output of a valid call of n bytes; advances the model.
    std::int64_t Calc(std::int64_t n)
    {
        std::int64_t frames = 0;
        std::int64_t nextStart = 0;  // of the first frame not completed
        std::int64_t written = 0;
        if (!primed) {
            const std::int64_t total = held + n;
            if (total < 320) {
                held = total;
                return 0;
            }
            frames = total >= 512 ? (total - 512) / advance : 0;
            nextStart = (frames + 1) * advance;
            primed = true;
            held = 0;
            n = total;
            written = 240 * (1 + frames);
        } else {
            // The skip is only ever set when nothing is gathered.
            const std::int64_t start = alignSkip - fill;
            const std::int64_t reach = n - start - 512;
            frames = reach >= 0 ? reach / advance + 1 : 0;
            nextStart = start + frames * advance;
            written = 240 * frames;
        }
        fill = nextStart < n ? n - nextStart : 0;
        // Input dropped past the block's end: an odd amount shifts the next
        // frame to the next block's second byte.
        alignSkip = nextStart > n ? (nextStart - n) % 2 : 0;
        return written;
    }

    std::int64_t Planned(std::int64_t n) const
    {
        StreamModel copy = *this;
        return copy.Calc(n);
    }
};
