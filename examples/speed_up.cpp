// Slows half a second of 44.1 kHz stereo float audio to 0.75 with the C++
// class lentavo::NativeStretcher (installed headers, liblentavo-stretcher.a).
//   c++ -std=c++17 speed_up.cpp -llentavo-stretcher && ./a.out
#include <lentavo/native_stretcher.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main()
{
    constexpr int kRate = 44100;
    constexpr int kFrames = kRate / 2;
    std::vector<float> in(2 * kFrames);
    for (int f = 0; f < kFrames; ++f) {
        // Samples are interleaved, so frame f takes slots 2f and 2f + 1, with a different tone in
        // each channel.
        in[2 * f] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * f / kRate));
        in[2 * f + 1] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 330.0 * f / kRate));
    }
    lentavo::NativeStretcher stretcher({kRate, 2, lentavo::SampleFormat::kFloat32});
    if (!stretcher.SetRate(0.75, lentavo::kRateSpeed)) {
        return 1;
    }
    const auto inBytes = static_cast<std::int64_t>(in.size() * sizeof(float));
    // Sized after SetRate, because the room a block needs depends on the speed.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stretcher.OutputBytesFor(inBytes)));
    std::int64_t written = stretcher.Process(in.data(), inBytes, out.data());
    if (written < 0) {
        return 1;
    }
    // Growing the vector keeps the bytes already written but may move them, so Flush takes its
    // pointer from out.data() afresh, just past them.
    out.resize(static_cast<std::size_t>(written + stretcher.FlushBytes()));
    written += stretcher.Flush(out.data() + written);
    const std::int64_t frames = written / stretcher.FrameBytes();
    std::printf("speed_up: %d stereo frames in, %lld out at speed 0.75\n", kFrames, static_cast<long long>(frames));
    // 22050 / 0.75 is 29400, and adding 0.5 before floor rounds to nearest, so exit status 0 means
    // exactly 29400 frames came out.
    return frames == static_cast<std::int64_t>(std::floor(kFrames / 0.75 + 0.5)) ? 0 : 1;
}
