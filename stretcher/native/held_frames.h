// Interleaved frames held in a buffer of fixed size until they are used:
// taken from the front, added at the end, and moved to the front only when
// what comes next would not fit after them, so each frame moves rarely.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace lentavo::detail {

template <typename T>
class HeldFrames {
public:
    void Allocate(std::int64_t frames, std::int32_t width)
    {
        capacity_ = frames;
        width_ = width;
        data_ = std::make_unique<T[]>(static_cast<std::size_t>(frames * width));
    }

    std::int64_t Held() const { return held_; }
    T* At(std::int64_t i) { return data_.get() + (read_ + i) * width_; }
    const T* At(std::int64_t i) const { return data_.get() + (read_ + i) * width_; }

    // Where `more` frames go after the held ones (Add them once written).
    T* Room(std::int64_t more)
    {
        if (read_ + held_ + more > capacity_) {
            std::memmove(data_.get(), At(0), static_cast<std::size_t>(held_ * width_) * sizeof(T));
            read_ = 0;
        }
        return At(held_);
    }
    void Add(std::int64_t frames) { held_ += frames; }
    void Drop(std::int64_t frames)
    {
        read_ += frames;
        held_ -= frames;
    }
    void Clear()
    {
        read_ = 0;
        held_ = 0;
    }

private:
    std::unique_ptr<T[]> data_;
    std::int64_t capacity_ = 0;
    std::int32_t width_ = 1;
    std::int64_t read_ = 0;
    std::int64_t held_ = 0;
};

}  // namespace lentavo::detail
