// Even loudness (--loudness LUFS, --true-peak DB): the whole output measured
// with libebur128 (EBU R128 integrated loudness and true peak), then one gain
// brings it to the target, held down where the true peak would pass the
// limit. The output waits in an unlinked temporary file until the gain is
// known, so a pipe's reader gets it only once the input has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sample_sink.h"

struct LoudnessTarget {
    static constexpr double kMinLufs = -50.0;
    static constexpr double kMaxLufs = -5.0;
    static constexpr double kMinTruePeak = -20.0;
    static constexpr double kMaxTruePeak = 0.0;
    static constexpr double kDefaultTruePeak = -1.0;

    double lufs = -16.0;
    double truePeakDb = kDefaultTruePeak;  // dBTP
};

struct LevelGain {
    double measuredLufs = 0.0;  // -infinity for silence
    double gainDb = 0.0;
    bool peakLimited = false;  // the true-peak limit held the gain below the target's
};

// The gain for audio measured at measuredLufs whose true peak is
// truePeak (linear, full scale 1.0): the target's, or less where the peak
// would pass the limit; none for silence.
LevelGain LevelGainFor(double measuredLufs, double truePeak, const LoudnessTarget& target);

// "gain +12.3 dB, -28.3 to -16.0 LUFS", for the summary line.
std::string LevelGainSummary(const LevelGain& gain);

class LoudnessLeveller : public SampleSink {
public:
    // Samples of the stretch step: float (floatSamples) or 16-bit,
    // interleaved. Throws ToolError.
    LoudnessLeveller(int rate, int channels, bool floatSamples, const LoudnessTarget& target);
    ~LoudnessLeveller() override;
    LoudnessLeveller(const LoudnessLeveller&) = delete;
    LoudnessLeveller& operator=(const LoudnessLeveller&) = delete;

    // Measures and keeps the samples. Throws ToolError.
    void Write(const std::uint8_t* bytes, std::size_t count) override;
    // Decides the gain and writes everything kept into sink with it, in
    // float, 16-bit samples rounded to the nearest and clipped. Throws
    // ToolError.
    LevelGain WriteLevelled(SampleSink& sink);

private:
    void Measure(const std::uint8_t* bytes, std::size_t frames);
    void Amplify(const std::uint8_t* bytes, std::size_t count, float gain, SampleSink& sink);

    struct Meter;  // libebur128's state
    std::unique_ptr<Meter> meter_;
    int channels_ = 1;
    std::size_t sampleBytes_ = 2;
    LoudnessTarget target_;
    int spoolFd_ = -1;
    std::vector<float> floats_;
    std::vector<std::int16_t> shorts_;
    std::vector<std::uint8_t> bytes_;     // read back from the spool
    std::vector<std::uint8_t> levelled_;  // with the gain, for the sink
};
