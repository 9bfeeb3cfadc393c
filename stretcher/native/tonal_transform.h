// The tonal path's Fourier transform and the tables it and the window read,
// in plain double arithmetic only (+ - * /), so that every build computes
// the same values: no library sine or cosine is ever called.
#pragma once

#include <cstdint>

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

}  // namespace lentavo::detail
