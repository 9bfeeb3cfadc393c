// Uses the installed C++ class, one instance per stream.
#include <lentavo/time_stretcher.h>

#include <cstdio>
#include <vector>

int main()
{
    std::vector<std::uint8_t> in(16000);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::uint8_t>(i * 37 % 251);
    }
    lentavo::TimeStretcher a;
    lentavo::TimeStretcher b;
    a.SetRate(1.5, lentavo::kRateSpeed);
    b.SetRate(2.0, lentavo::kRateStretch);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(b.OutputBytesFor(16000)));
    std::int32_t wa = 0;
    std::int32_t wb = 0;
    a.Calc(in.data(), 16000, out.data(), &wa);
    b.Calc(in.data(), 16000, out.data(), &wb);
    std::printf("cpp_host: %d and %d bytes from two streams\n", wa, wb);
    return wa == 10560 && wb == 31200 ? 0 : 1;
}
