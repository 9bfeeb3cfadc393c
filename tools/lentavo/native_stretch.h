// The stretch step with the native engine (lentavo::NativeStretcher): 16-bit
// or float interleaved frames (Sample: std::int16_t or float) at the stream's own rate and channels in, the same
// format out, exactly floor(frames * factor + 0.5) frames long in the end,
// where factor is 1 / speed (or the length factor given).
//
// The engine's output does not depend on how the input is divided, so the
// reader's pieces go straight in; there is no block size to choose.
#pragma once

#include <cstdint>
#include <vector>

#include "native_stretcher.h"
#include "sample_sink.h"
#include "speed_map.h"

template <typename Sample>
class NativeStretch {
public:
    static constexpr std::size_t kSampleBytes = sizeof(Sample);

    // value and mode as lentavo::NativeStretcher::SetRate takes them, already
    // checked; rate and channels as NativeStretcher::IsValid accepts them.
    // Throws ToolError otherwise.
    NativeStretch(double value, std::int32_t mode, int rate, int channels, lentavo::NativeLatency latency,
                  const lentavo::NativePauses& pauses = lentavo::NativePauses{});

    // From now on the speed follows map (its speeds checked) at the input
    // frames its times fall on: each change takes effect exactly there, the
    // input before it going in first at the speed before. Call before any
    // input.
    void FollowSpeedMap(const SpeedMap& map);

    // Room for count samples (whole frames) at the end of the input, for a
    // reader to fill in place; Commit then takes the ones it filled. Throws
    // ToolError (from the sink too).
    Sample* InputRoom(std::size_t count);
    void Commit(std::size_t count, SampleSink& sink);
    // Ends the stream: the tail up to the exact length. Throws ToolError,
    // also when no input came at all.
    void Finish(SampleSink& sink);

    // The output's length for inputBytes of input in all (at least what came
    // so far), as the stretcher gives it; -1 (not known before the end) when
    // pauses are shortened.
    std::int64_t ExpectedOutputBytes(std::int64_t inputBytes) const;

    std::int64_t InputBytes() const { return inputBytes_; }
    std::int64_t OutputBytes() const { return outputBytes_; }
    double Speed() const { return speed_; }

private:
    // A speed change at an input frame, as the engine's rate.
    struct ScheduledRate {
        std::int64_t frame = 0;
        lentavo::Rate rate;
    };

    void Process(const std::uint8_t* src, std::int64_t bytes, SampleSink& sink);
    void ApplyDueRates();
    void Send(std::int64_t count, SampleSink& sink);

    lentavo::NativeStretcher stretcher_;
    int sampleRate_ = 0;
    std::vector<ScheduledRate> schedule_;  // changes still to come, in order
    std::size_t nextRate_ = 0;
    std::int64_t frameBytes_ = 2;
    double speed_ = 1.0;
    std::vector<Sample> samples_;       // where InputRoom points
    std::vector<std::uint8_t> packed_;  // little-endian bytes on big-endian hosts
    std::vector<std::uint8_t> out_;
    std::int64_t inputBytes_ = 0;
    std::int64_t outputBytes_ = 0;
};
