// A plain, byte-at-a-time model of the stretcher, written for clarity and
// kept apart from the library's code: the oracle the tests and the fuzzers
// compare the library with. Positions are 64-bit; nothing here is tuned for
// speed.
#pragma once

#include <cstdint>
#include <vector>

namespace reference {

inline std::int32_t ReadSample(const std::uint8_t* p, int j)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * j] | (p[2 * j + 1] << 8)));
}

inline void WriteSample(std::uint8_t* p, int j, std::int32_t v)
{
    p[2 * j] = static_cast<std::uint8_t>(v & 0xFF);
    p[2 * j + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

inline int FindSplice(const std::uint8_t* overlap, const std::uint8_t* frame)
{
    int best = 0;
    int bestPos = 0;
    for (int c = 0; c < 96; c += 2) {
        std::int64_t corr = 0;
        std::int64_t norm = 0;
        for (int k = 0; k <= 38; k += 2) {
            const std::int32_t a = ReadSample(overlap, k);
            const std::int32_t b = ReadSample(frame, c + k);
            // floor division by 4, spelled out
            const std::int32_t as = (a >= 0) ? a / 4 : -((-a + 3) / 4);
            const std::int32_t bs = (b >= 0) ? b / 4 : -((-b + 3) / 4);
            corr += static_cast<std::int64_t>(as) * bs;
            norm += b < 0 ? -b : b;
        }
        const std::int64_t score = corr / (norm + 1);
        if (score > best) {
            best = static_cast<int>(score);
            bestPos = c;
        }
    }
    return bestPos * 2;
}

inline void CrossFade(const std::uint8_t* overlap, std::uint8_t* segment)
{
    for (int i = 0; i < 40; ++i) {
        const double out = static_cast<double>(40 - i) / 41.0;
        const double in = static_cast<double>(i + 1) / 41.0;
        const double x = ReadSample(overlap, i) * out;
        const double y = ReadSample(segment, i) * in;
        WriteSample(segment, i, static_cast<std::int32_t>(x + y));
    }
}

class Stretcher {
public:
    // Advance in bytes; the model takes it directly instead of a rate.
    void SetAdvance(std::int64_t advance) { skip_ = advance; }
    std::int64_t Advance() const { return skip_; }
    std::int64_t Fill() const { return fill_; }
    int Offset() const { return offset_; }
    bool Primed() const { return primed_; }

    std::vector<std::uint8_t> Calc(const std::uint8_t* src, std::int64_t srcBytes)
    {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> joined;
        if (!primed_) {
            // A short start is kept and processed together with what follows.
            held_.insert(held_.end(), src, src + srcBytes);
            if (held_.size() < 320) {
                return out;
            }
            joined.swap(held_);
            src = joined.data();
            srcBytes = static_cast<std::int64_t>(joined.size());
        }
        std::int64_t inPos = alignSkip_;
        if (!primed_) {
            offset_ = 0;
            out.insert(out.end(), src, src + 240);
            for (int i = 0; i < 80; ++i) {
                overlap_[i] = src[240 + i];
            }
            inPos = skip_;
            fill_ = 0;
            primed_ = true;
        }
        while (inPos < srcBytes) {
            const std::uint8_t byte = inPos >= 0 ? src[inPos] : frame_[skip_ + fill_];
            frame_[fill_] = byte;
            fill_ += 1;
            if (fill_ == 512) {
                fill_ = 0;
                offset_ += static_cast<int>(240 - skip_);
                if (offset_ < 0 || offset_ > 192) {
                    offset_ = FindSplice(overlap_, frame_);
                }
                CrossFade(overlap_, frame_ + offset_);
                out.insert(out.end(), frame_ + offset_, frame_ + offset_ + 240);
                for (int i = 0; i < 80; ++i) {
                    overlap_[i] = frame_[offset_ + 240 + i];
                }
                inPos += skip_ - 512;
            }
            inPos += 1;
        }
        // An odd number of bytes dropped past the block's end: the next frame
        // starts at the next block's second byte, on a whole sample.
        alignSkip_ = inPos > srcBytes ? (inPos - srcBytes) % 2 : 0;
        return out;
    }

private:
    std::int64_t skip_ = 240;
    std::int64_t fill_ = 0;
    int offset_ = 0;
    bool primed_ = false;
    std::int64_t alignSkip_ = 0;
    std::uint8_t frame_[512] = {};
    std::uint8_t overlap_[80] = {};
    std::vector<std::uint8_t> held_;
};

}  // namespace reference
