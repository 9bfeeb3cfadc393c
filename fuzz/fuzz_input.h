// Reads a fuzzer's input as a stream of small decisions; past the end every
// read gives zeros, so any input decodes to a finite sequence of operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Done() const { return pos_ >= size_; }

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::uint32_t U32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | Byte();
        }
        return v;
    }

    // Any bit pattern: NaN, infinities, zeros, subnormals and huge values
    // all come up.
    double AnyDouble()
    {
        std::uint64_t bits = (static_cast<std::uint64_t>(U32()) << 32) | U32();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // Fills count bytes with the input repeated (zeros if it is empty).
    void Fill(std::uint8_t* to, std::size_t count) const
    {
        if (size_ == 0) {
            std::memset(to, 0, count);
            return;
        }
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = count - done < size_ ? count - done : size_;
            std::memcpy(to + done, data_, n);
            done += n;
        }
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};
