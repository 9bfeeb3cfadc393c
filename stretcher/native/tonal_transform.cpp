#include "tonal_transform.h"

#include <utility>

namespace lentavo::detail {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// Terms of each series: at pi/4 the first one left out is below 1e-30.
constexpr std::int32_t kSeriesTerms = 14;

// sin x and cos x for |x| <= pi/4 by their Taylor series, summed from the
// smallest term (Horner's order), each coefficient a ratio of integers.
double SeriesSin(double x)
{
    const double x2 = x * x;
    double t = 1.0;
    for (std::int32_t k = kSeriesTerms; k >= 1; --k) {
        t = 1.0 - x2 / static_cast<double>((2 * k) * (2 * k + 1)) * t;
    }
    return x * t;
}

double SeriesCos(double x)
{
    const double x2 = x * x;
    double t = 1.0;
    for (std::int32_t k = kSeriesTerms; k >= 1; --k) {
        t = 1.0 - x2 / static_cast<double>((2 * k - 1) * (2 * k)) * t;
    }
    return t;
}

}  // namespace

void BuildCircle(std::int32_t size, double* cosTable, double* sinTable)
{
    const std::int32_t quarter = size / 4;
    const std::int32_t eighth = size / 8;
    // The first quarter: up to an eighth from the series, the rest mirrored
    // about pi/4 (cos of the angle is sin of its complement).
    for (std::int32_t j = 0; j <= eighth; ++j) {
        const double angle = kTwoPi * static_cast<double>(j) / static_cast<double>(size);
        cosTable[j] = SeriesCos(angle);
        sinTable[j] = SeriesSin(angle);
    }
    for (std::int32_t j = eighth + 1; j < quarter; ++j) {
        cosTable[j] = sinTable[quarter - j];
        sinTable[j] = cosTable[quarter - j];
    }
    // Each further quarter turns the first by a right angle.
    for (std::int32_t j = quarter; j < size; ++j) {
        cosTable[j] = -sinTable[j - quarter];
        sinTable[j] = cosTable[j - quarter];
    }
}

void BuildBitReversal(std::int32_t size, std::int32_t* reversed)
{
    std::int32_t bits = 0;
    while ((1 << bits) < size) {
        ++bits;
    }
    for (std::int32_t j = 0; j < size; ++j) {
        std::int32_t r = 0;
        for (std::int32_t b = 0; b < bits; ++b) {
            r |= ((j >> b) & 1) << (bits - 1 - b);
        }
        reversed[j] = r;
    }
}

void Transform(double* re, double* im, std::int32_t size, const double* cosTable, const double* sinTable,
               const std::int32_t* reversed, bool inverse)
{
    for (std::int32_t j = 0; j < size; ++j) {
        const std::int32_t r = reversed[j];
        if (r > j) {
            std::swap(re[j], re[r]);
            std::swap(im[j], im[r]);
        }
    }
    const double sign = inverse ? 1.0 : -1.0;
    for (std::int32_t span = 2; span <= size; span *= 2) {
        const std::int32_t half = span / 2;
        const std::int32_t step = size / span;
        for (std::int32_t start = 0; start < size; start += span) {
            for (std::int32_t j = 0; j < half; ++j) {
                const double wr = cosTable[j * step];
                const double wi = sign * sinTable[j * step];
                const std::int32_t a = start + j;
                const std::int32_t b = a + half;
                const double br = re[b] * wr - im[b] * wi;
                const double bi = re[b] * wi + im[b] * wr;
                re[b] = re[a] - br;
                im[b] = im[a] - bi;
                re[a] = re[a] + br;
                im[a] = im[a] + bi;
            }
        }
    }
}

FrameTransform::FrameTransform(std::int32_t size)
    : size_(size),
      cos_(std::make_unique<double[]>(static_cast<std::size_t>(size))),
      sin_(std::make_unique<double[]>(static_cast<std::size_t>(size))),
      reversed_(std::make_unique<std::int32_t[]>(static_cast<std::size_t>(size))),
      window_(std::make_unique<double[]>(static_cast<std::size_t>(size)))
{
    BuildCircle(size_, cos_.get(), sin_.get());
    BuildBitReversal(size_, reversed_.get());
    for (std::int32_t j = 0; j < size_; ++j) {
        window_[j] = 0.5 - 0.5 * cos_[j];
    }
}

void FrameTransform::Forward(double* re, double* im) const
{
    Transform(re, im, size_, cos_.get(), sin_.get(), reversed_.get(), false);
}

void FrameTransform::Inverse(double* re, double* im) const
{
    Transform(re, im, size_, cos_.get(), sin_.get(), reversed_.get(), true);
}

std::int64_t RoundHalfUp(double x)
{
    const double y = x + 0.5;
    auto t = static_cast<std::int64_t>(y);
    if (static_cast<double>(t) > y) {
        --t;
    }
    return t;
}

std::int32_t NearestPowerOfTwoLog2(std::int64_t samples, std::int32_t minLog2, std::int32_t maxLog2)
{
    std::int32_t log2 = minLog2;
    // Up while the next power of two is nearer: samples above 2^log2 * sqrt 2.
    while (log2 < maxLog2 && samples * samples > (std::int64_t{2} << (2 * log2))) {
        ++log2;
    }
    return log2;
}

}  // namespace lentavo::detail
