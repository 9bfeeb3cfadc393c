// The tonal path: its tables and transform, exact lengths, block-size
// independence, and a steady tone kept steady.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tonal_transform.h"
#include "tonal_vocoder.h"

namespace {

using lentavo::TonalVocoder;

constexpr double kPi = 3.14159265358979323846;

// A chord of three sines at 44.1 kHz, interleaved over `channels`, each
// channel a little louder than the one before.
std::vector<float> Chord(std::int32_t channels, std::int64_t frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    for (std::int64_t j = 0; j < frames; ++j) {
        const double t = static_cast<double>(j) / 44100.0;
        const double x = std::sin(2 * kPi * 110.0 * t) + 0.5 * std::sin(2 * kPi * 138.6 * t + 1.0) +
                         0.25 * std::sin(2 * kPi * 494.4 * t + 2.0);
        for (std::int32_t c = 0; c < channels; ++c) {
            // The three sines add up to at most 0.2 * 1.75 = 0.35 in the first channel and 0.42 in
            // a third, well inside full scale.
            out[static_cast<std::size_t>(j * channels + c)] = static_cast<float>(0.2 * x * (1.0 + 0.1 * c));
        }
    }
    return out;
}

// The whole output of one stream, fed in blocks of `block` frames; checks
// that every call writes what was announced for it.
std::vector<float> Stretch(TonalVocoder& v, std::int32_t channels, const std::vector<float>& in, std::int64_t block)
{
    const std::int64_t frames = static_cast<std::int64_t>(in.size()) / channels;
    std::vector<float> out;
    for (std::int64_t pos = 0; pos < frames; pos += block) {
        const std::int64_t n = std::min(block, frames - pos);
        // Counts are in frames and buffers in samples, hence the factor of channels here and in
        // the input offset below. The vector may be empty while the vocoder is still gathering
        // input, and its data() may then be null; Process has to accept that when nothing is due,
        // as RejectsWhatItCannotServe checks.
        std::vector<float> part(static_cast<std::size_t>(v.OutputFramesFor(n) * channels));
        EXPECT_EQ(v.Process(in.data() + pos * channels, n, part.data()),
                  static_cast<std::int64_t>(part.size()) / channels);
        out.insert(out.end(), part.begin(), part.end());
    }
    // For an input of no frames the loop above does not run, and the flush alone decides the
    // length.
    std::vector<float> rest(static_cast<std::size_t>(v.FlushFrames() * channels));
    EXPECT_EQ(v.Flush(rest.data()), static_cast<std::int64_t>(rest.size()) / channels);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(TonalTransform, CircleTablesMatchTheLibraryToTheLastBits)
{
    for (std::int32_t size : {8, 256, 16384}) {
        std::vector<double> c(static_cast<std::size_t>(size));
        std::vector<double> s(static_cast<std::size_t>(size));
        lentavo::detail::BuildCircle(size, c.data(), s.data());
        // Indexes past the half circle are compared through the equivalent negative angle: for
        // size 8, index 6 becomes -2 and the angle -pi/2 instead of 3*pi/2.
        for (std::int32_t j = 0; j < size; ++j) {
            // The angle nearest zero, where the library's own reference is sharpest.
            const double angle = 2 * kPi * (j <= size / 2 ? j : j - size) / size;
            // Doubles just below 1 lie about 1.1e-16 apart, so near the peaks the tolerance leaves
            // room for three such steps and no more.
            EXPECT_NEAR(c[static_cast<std::size_t>(j)], std::cos(angle), 4e-16) << size << " " << j;
            EXPECT_NEAR(s[static_cast<std::size_t>(j)], std::sin(angle), 4e-16) << size << " " << j;
        }
    }
}

TEST(TonalTransform, FindsATonesBinAndInvertsToTheInput)
{
    constexpr std::int32_t kSize = 512;
    std::vector<double> c(kSize), s(kSize);
    std::vector<std::int32_t> reversed(kSize);
    // Both tables have to be built for the same size as the transform, and before it runs.
    lentavo::detail::BuildCircle(kSize, c.data(), s.data());
    lentavo::detail::BuildBitReversal(kSize, reversed.data());
    std::vector<double> re(kSize), im(kSize, 0.0);
    for (std::int32_t j = 0; j < kSize; ++j) {
        // Exactly 37 cycles fit into the 512 samples, so the tone sits on a bin and does not leak
        // into its neighbours.
        re[static_cast<std::size_t>(j)] = std::cos(2 * kPi * 37 * j / kSize);
    }
    // Transform works in place and overwrites re, so the input is kept for the comparison at the
    // end.
    const std::vector<double> input = re;
    lentavo::detail::Transform(re.data(), im.data(), kSize, c.data(), s.data(), reversed.data(), false);
    for (std::int32_t k = 0; k < kSize; ++k) {
        // A real cosine splits evenly between its bin and the mirrored one: 512 / 2 = 256 at bins
        // 37 and 475, zero elsewhere. Only magnitudes are compared, so the sign convention of the
        // phase is left open.
        const double expected = k == 37 || k == kSize - 37 ? kSize / 2.0 : 0.0;
        EXPECT_NEAR(std::hypot(re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]), expected, 1e-9) << k;
    }
    lentavo::detail::Transform(re.data(), im.data(), kSize, c.data(), s.data(), reversed.data(), true);
    for (std::int32_t j = 0; j < kSize; ++j) {
        // The inverse does not scale its result. Forward and back multiplies the signal by 512,
        // which the division takes out again; the imaginary part must return to zero.
        EXPECT_NEAR(re[static_cast<std::size_t>(j)] / kSize, input[static_cast<std::size_t>(j)], 1e-12) << j;
        EXPECT_NEAR(im[static_cast<std::size_t>(j)] / kSize, 0.0, 1e-12) << j;
    }
}

TEST(TonalVocoder, OutputHasTheExactLength)
{
    // The rows take frameLog2 to both ends of its range, 8 and 14 (the last test refuses 7 and
    // 15), and include an empty stream and one of 7 frames, shorter than a single block.
    const struct {
        std::int32_t channels;
        std::int32_t frameLog2;
        double speed;
        std::int64_t frames;
    } cases[] = {
        {1, 8, 0.1, 1000},    {1, 13, 0.7, 44100}, {2, 12, 1.5, 30001}, {3, 10, 2.0, 7},
        {1, 13, 10.0, 50000}, {2, 14, 1.0, 0},     {1, 11, 3.3, 12345},
    };
    for (const auto& c : cases) {
        TonalVocoder v(c.channels, c.frameLog2, c.speed);
        ASSERT_TRUE(v.Valid());
        const std::vector<float> out = Stretch(v, c.channels, Chord(c.channels, c.frames), 999);
        // Halves round up: 7 frames at speed 2.0 are 3.5, which becomes 4. At 1.5, 30001 frames
        // give 20000.67 and so 20001.
        EXPECT_EQ(static_cast<std::int64_t>(out.size()) / c.channels,
                  static_cast<std::int64_t>(std::floor(c.frames / c.speed + 0.5)))
            << c.channels << " " << c.frameLog2 << " " << c.speed;
    }
}

TEST(TonalVocoder, BlockSizesNeverChangeTheOutput)
{
    for (double speed : {0.7, 1.5, 2.0}) {
        const std::vector<float> in = Chord(2, 30000);
        TonalVocoder whole(2, 11, speed);
        const std::vector<float> reference = Stretch(whole, 2, in, 30000);
        // With 30000 frames, the blocks of 13, 1024 and 4099 all end on a short one (9, 304 and
        // 1307 frames), so uneven last calls are covered too.
        for (std::int64_t block : {1, 13, 1024, 4099}) {
            TonalVocoder v(2, 11, speed);
            const std::vector<float> out = Stretch(v, 2, in, block);
            // The sizes must agree before the comparison below, which reads out.size() samples
            // from both buffers. Comparing memory is stricter than comparing floats, since it
            // tells 0.0 from -0.0.
            ASSERT_EQ(out.size(), reference.size()) << speed << " " << block;
            EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0)
                << speed << " " << block;
        }
        // A second stream on the same instance after Flush gives the same again.
        EXPECT_EQ(Stretch(whole, 2, in, 777), reference) << speed;
    }
}

// A held chord at any speed: every partial's level in the output's middle,
// read over successive windows, stays within 0.2 dB of its level in the
// input (a splice that misaligns one would dip it).
TEST(TonalVocoder, AHeldChordKeepsEveryPartialsLevel)
{
    const double partials[] = {110.0, 138.6, 494.4};
    const std::vector<float> in = Chord(1, 44100 * 3);
    // Correlates one windowed stretch with a cosine and a sine at freq. Their hypotenuse does not
    // depend on the tone's phase, which stretching may shift. Over 200 ms the main lobe of a Hann
    // window reaches 10 Hz to either side, so partials at least 28.6 Hz apart hardly disturb each
    // other.
    auto level = [](const std::vector<float>& x, std::size_t from, double freq) {
        constexpr std::size_t kSpan = 8820;  // 200 ms, whole cycles of none: a Hann window
        double re = 0.0, im = 0.0;
        for (std::size_t j = 0; j < kSpan; ++j) {
            const double w = 0.5 - 0.5 * std::cos(2 * kPi * j / kSpan);
            const double phase = 2 * kPi * freq * static_cast<double>(from + j) / 44100.0;
            re += w * x[from + j] * std::cos(phase);
            im += w * x[from + j] * std::sin(phase);
        }
        // The level is not normalised. That is harmless because input and output are read with the
        // same window length, and the constant cancels in the comparison.
        return 20 * std::log10(std::hypot(re, im));
    };
    for (double speed : {0.7, 1.5, 2.0}) {
        TonalVocoder v(1, 13, speed);
        const std::vector<float> out = Stretch(v, 1, in, 4096);
        for (double f : partials) {
            const double expected = level(in, 44100, f);
            // Half a second is skipped at both ends, where the output starts and runs out. Windows
            // advance by 50 ms, a quarter of their length, so they overlap and a short dip cannot
            // fall between two of them. At speed 2.0 the 66150 output frames give 6 windows.
            for (std::size_t from = 22050; from + 8820 + 22050 < out.size(); from += 2205) {
                // The partial is looked for at its input frequency, so a change of pitch would
                // also show as a loss of level. 0.2 dB is about 2.3 percent in amplitude.
                EXPECT_NEAR(level(out, from, f), expected, 0.2) << speed << " " << f << " " << from;
            }
        }
    }
}

TEST(TonalVocoder, RejectsWhatItCannotServe)
{
    EXPECT_FALSE(TonalVocoder(0, 12, 1.5).Valid());
    EXPECT_FALSE(TonalVocoder(9, 12, 1.5).Valid());
    EXPECT_FALSE(TonalVocoder(1, 7, 1.5).Valid());
    EXPECT_FALSE(TonalVocoder(1, 15, 1.5).Valid());
    EXPECT_FALSE(TonalVocoder(1, 12, 0.05).Valid());
    // NaN makes ordered comparisons false, so a range check that only asks whether the speed is
    // too low or too high would let it through.
    EXPECT_FALSE(TonalVocoder(1, 12, std::nan("")).Valid());
    TonalVocoder v(1, 12, 1.5);
    const float sample = 0.0f;
    EXPECT_EQ(v.Process(nullptr, 1, nullptr), -1);
    // The input pointer is valid here, so the negative count alone must cause the refusal. An
    // error is -1, while 0 is a proper answer meaning that no frames were written.
    EXPECT_EQ(v.Process(&sample, -1, nullptr), -1);
    EXPECT_EQ(v.Process(&sample, 1, nullptr), 0);  // nothing due yet, so no room needed
}

}  // namespace
