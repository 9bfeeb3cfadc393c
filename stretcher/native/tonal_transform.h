// The tonal path's Fourier transform and the tables it and the window read,
// in plain double arithmetic only (+ - * /), so that every build computes
// the same values: no library sine or cosine is ever called.
#pragma once

#include <cstdint>
#include <memory>

namespace lentavo::detail {

// cosTable[j] = cos(2 pi j / size) and sinTable[j] = sin(2 pi j / size) for
// j below size (a power of two, at least 8): the first eighth of the circle
// from Taylor series of fixed length, the rest by symmetry.
void BuildCircle(std::int32_t size, double* cosTable, double* sinTable);

// reversed[j]: j with its log2(size) bits in reverse order.
void BuildBitReversal(std::int32_t size, std::int32_t* reversed);

// In place, the discrete Fourier transform of re + i im (size points):
// sum over j of x[j] e^(-2 pi i j k / size); `inverse` takes e^(+...) and
// does not scale.
void Transform(double* re, double* im, std::int32_t size, const double* cosTable, const double* sinTable,
               const std::int32_t* reversed, bool inverse);

// One size of frame: its tables (the circle, the bit reversal, and the Hann
// window 0.5 - 0.5 cos from the same circle) and its transforms.
class FrameTransform {
public:
    explicit FrameTransform(std::int32_t size);

    std::int32_t Size() const { return size_; }
    const double* Window() const { return window_.get(); }
    void Forward(double* re, double* im) const;
    void Inverse(double* re, double* im) const;  // unscaled

private:
    std::int32_t size_;
    std::unique_ptr<double[]> cos_;
    std::unique_ptr<double[]> sin_;
    std::unique_ptr<std::int32_t[]> reversed_;
    std::unique_ptr<double[]> window_;
};

// floor(x + 0.5) for either sign, without the library.
std::int64_t RoundHalfUp(double x);

// log2 of the power of two nearest `samples` by ratio, within [minLog2,
// maxLog2].
std::int32_t NearestPowerOfTwoLog2(std::int64_t samples, std::int32_t minLog2, std::int32_t maxLog2);

}  // namespace lentavo::detail
