// Even loudness (--loudness LUFS, --true-peak DB): the whole output measured
// with libebur128 (EBU R128 integrated loudness and true peak), then one gain
// brings it to the target and a look-ahead limiter keeps the true peak under
// the limit. What the limiter takes off lowers the loudness a little, so the
// gain is worked out again on the limited output, measured by libebur128,
// until it lands on the target with its peaks under the limit. The output
// waits in an unlinked temporary file until then, so a pipe's reader gets it
// only once the input has ended.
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
    double reachedLufs = 0.0;                  // the written output's, measured
    double limitedDb = 0.0;                    // the limiter's deepest reduction of the gain
    bool fellShort = false;                    // the limit kept the output more than kTolerance under the target
    static constexpr double kTolerance = 0.5;  // LU
};

// "gain +12.3 dB, -28.3 to -16.0 LUFS, peaks limited by up to 4.1 dB", for
// the summary line.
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
    struct Meter;  // libebur128's state
    struct Measured {
        double lufs = 0.0;
        double truePeak = 0.0;       // linear, the highest channel's
        double limitedDb = 0.0;      // the limiter's deepest reduction
        double squashedShare = 0.0;  // of the frames the limiter held 6 dB or more down
    };
    struct Plan {
        double gainDb = 0.0;
        double ceiling = 0.0;  // the limiter's, linear; 0 for no limiter
    };

    std::unique_ptr<Meter> NewMeter() const;
    static Measured Result(Meter& meter, int channels);
    void Measure(Meter& meter, const std::uint8_t* bytes, std::size_t frames);
    Plan SearchPlan(const Measured& input, Measured* reached);
    // The kept output with plan's gain and limiter, measured when sink is
    // null (a trial) and otherwise written to it (lufs and truePeak left 0).
    Measured Replay(const Plan& plan, SampleSink* sink);
    void Emit(const float* levelled, std::size_t frames, Meter* meter, SampleSink* sink);

    int rate_ = 0;
    int channels_ = 1;
    std::size_t sampleBytes_ = 2;
    LoudnessTarget target_;
    std::unique_ptr<Meter> meter_;
    int spoolFd_ = -1;
    std::vector<float> floats_;
    std::vector<float> limited_;
    std::vector<std::int16_t> shorts_;
    std::vector<std::uint8_t> bytes_;     // read back from the spool
    std::vector<std::uint8_t> levelled_;  // with the gain, for the sink
};
