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

    // mode 0: playing speed, 1: length factor, 2: natural; others ignored.
    void SetRate(double value, std::int32_t mode)
    {
        double factor = 0;
        if (mode == 0) {
            factor = 1.0 / value;
        } else if (mode == 1) {
            factor = value;
        } else if (mode == 2) {
            factor = 1.0;
        } else {
            return;
        }
        const double t = 240.0 / factor;
        if (t >= 2.0 && t < 2147483648.0) {
            const auto whole = static_cast<std::int64_t>(t);
            advance = whole - whole % 2;
        }
    }

    // Output of a valid call of n bytes; advances the model.
    std::int64_t Calc(std::int64_t n)
    {
        if (!primed) {
            const std::int64_t total = held + n;
            if (total < 320) {
                held = total;
                return 0;
            }
            const std::int64_t frames = total >= 512 ? (total - 512) / advance : 0;
            const std::int64_t nextStart = (frames + 1) * advance;
            fill = nextStart < total ? total - nextStart : 0;
            primed = true;
            held = 0;
            return 240 * (1 + frames);
        }
        const std::int64_t reach = n + fill - 512;
        const std::int64_t frames = reach >= 0 ? reach / advance + 1 : 0;
        const std::int64_t nextStart = -fill + frames * advance;
        fill = nextStart < n ? n - nextStart : 0;
        return 240 * frames;
    }

    std::int64_t Planned(std::int64_t n) const
    {
        StreamModel copy = *this;
        return copy.Calc(n);
    }
};

