// Uses the installed C++ class, one instance per stream.
#include <lentavo/native_stretcher.h>
#include <lentavo/time_stretcher.h>

#include <cstdio>
#include <vector>

// Runs two classic streams at different rates and one native stream, and exits 0 only if the three
// byte counts are as expected.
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
    // Sized for b, which writes more than a; both write from its start, as only the counts are
    // checked.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(b.OutputBytesFor(16000)));
    std::int32_t wa = 0;
    std::int32_t wb = 0;
    a.Calc(in.data(), 16000, out.data(), &wa);
    b.Calc(in.data(), 16000, out.data(), &wb);
    std::printf("cpp_host: %d and %d bytes from two streams\n", wa, wb);

    // A native stream at 44.1 kHz stereo float: 4410 frames at speed 1.5
    // come out as 2940.
    lentavo::NativeStretcher native({44100, 2, lentavo::SampleFormat::kFloat32});
    if (!native.SetRate(1.5, lentavo::kRateSpeed)) {
        return 1;
    }
    std::vector<float> samples(2 * 4410);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The cast to int comes before the subtraction, since unsigned values below 125 would
        // wrap; samples lie within 125 / 256 of zero.
        samples[i] = static_cast<float>(static_cast<int>(i * 37 % 251) - 125) / 256.0f;
    }
    const auto bytes = static_cast<std::int64_t>(samples.size() * sizeof(float));
    std::vector<std::uint8_t> nativeOut(static_cast<std::size_t>(native.OutputBytesFor(bytes)));
    std::int64_t total = native.Process(samples.data(), bytes, nativeOut.data());
    // FlushBytes is asked after Process, when the stream knows what it still owes.
    nativeOut.resize(static_cast<std::size_t>(native.FlushBytes()));
    total += native.Flush(nativeOut.data());
    std::printf("cpp_host: %lld bytes from a native stream\n", static_cast<long long>(total));
    // Without a flush, a gives 44 * 240 = 10560 and b 130 * 240 = 31200; the native total is 2940
    // frames of 8 bytes, two floats each.
    return wa == 10560 && wb == 31200 && total == 2940 * 8 ? 0 : 1;
}
