#include "loudness.h"

#include <ebur128.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sample_conversion.h"
#include "temp_files.h"
#include "tool_error.h"

namespace {

constexpr std::size_t kChunkBytes = 1 << 16;

// Rounding 16-bit output to whole steps can lift a true peak by about a
// step; the limit is kept this far inside so that the written file stays
// within it.
constexpr double kRoundingMargin = 4.0 / 32768.0;

[[noreturn]] void FailSpool(const char* what, int error)
{
    throw ToolError(std::string(what) + " the output kept for --loudness in " +
                    temp_files::TemporaryDirectoryForMessages() + ": " + std::strerror(error));
}

}  // namespace

LevelGain LevelGainFor(double measuredLufs, double truePeak, const LoudnessTarget& target)
{
    LevelGain gain;
    gain.measuredLufs = measuredLufs;
    if (!std::isfinite(measuredLufs) || !(truePeak > 0.0)) {
        return gain;  // silence: nothing to bring up
    }
    gain.gainDb = target.lufs - measuredLufs;
    const double limit = std::pow(10.0, target.truePeakDb / 20.0) - kRoundingMargin;
    const double mostDb = 20.0 * std::log10(limit / truePeak);
    if (gain.gainDb > mostDb) {
        gain.gainDb = mostDb;
        gain.peakLimited = true;
    }
    return gain;
}

std::string LevelGainSummary(const LevelGain& gain)
{
    if (!std::isfinite(gain.measuredLufs)) {
        return "no gain: silent, no loudness to measure";
    }
    char text[160];
    std::snprintf(text, sizeof text, "gain %+.1f dB, %.1f to %.1f LUFS%s", gain.gainDb, gain.measuredLufs,
                  gain.measuredLufs + gain.gainDb, gain.peakLimited ? " (held by the true-peak limit)" : "");
    return text;
}

struct LoudnessLeveller::Meter {
    explicit Meter(ebur128_state* s) : state(s) {}
    ~Meter() { ebur128_destroy(&state); }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    ebur128_state* state;
};

LoudnessLeveller::LoudnessLeveller(int rate, int channels, bool floatSamples, const LoudnessTarget& target)
    : channels_(channels), sampleBytes_(floatSamples ? 4 : 2), target_(target)
{
    ebur128_state* state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr) {
        throw ToolError("cannot measure the loudness at " + std::to_string(rate) + " Hz with " +
                        std::to_string(channels) + " channels");
    }
    meter_ = std::make_unique<Meter>(state);
    spoolFd_ = temp_files::CreateAnonymous("cannot keep the output for --loudness");
    const std::size_t samples = kChunkBytes / sampleBytes_;
    floats_.resize(samples);
    shorts_.resize(samples);
    bytes_.resize(kChunkBytes);
    levelled_.resize(kChunkBytes);
}

LoudnessLeveller::~LoudnessLeveller()
{
    if (spoolFd_ >= 0) {
        close(spoolFd_);
    }
}

void LoudnessLeveller::Write(const std::uint8_t* bytes, std::size_t count)
{
    const std::size_t frameBytes = sampleBytes_ * static_cast<std::size_t>(channels_);
    for (std::size_t done = 0; done < count;) {
        const std::size_t take = std::min(count - done, kChunkBytes - kChunkBytes % frameBytes);
        Measure(bytes + done, take / frameBytes);
        done += take;
    }
    for (std::size_t done = 0; done < count;) {
        const ssize_t put = write(spoolFd_, bytes + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            FailSpool("cannot write", put < 0 ? errno : ENOSPC);
        }
        done += static_cast<std::size_t>(put);
    }
}

void LoudnessLeveller::Measure(const std::uint8_t* bytes, std::size_t frames)
{
    const std::size_t samples = frames * static_cast<std::size_t>(channels_);
    int result = EBUR128_SUCCESS;
    if (sampleBytes_ == 4) {
        sample_conversion::FromLittleEndian(bytes, samples, floats_.data());
        result = ebur128_add_frames_float(meter_->state, floats_.data(), frames);
    } else {
        sample_conversion::FromLittleEndian(bytes, samples, shorts_.data());
        result = ebur128_add_frames_short(meter_->state, shorts_.data(), frames);
    }
    if (result != EBUR128_SUCCESS) {
        throw ToolError("libebur128 could not measure the output's loudness");
    }
}

LevelGain LoudnessLeveller::WriteLevelled(SampleSink& sink)
{
    double lufs = -HUGE_VAL;
    double truePeak = 0.0;
    if (ebur128_loudness_global(meter_->state, &lufs) != EBUR128_SUCCESS) {
        throw ToolError("libebur128 could not give the output's loudness");
    }
    for (int ch = 0; ch < channels_; ++ch) {
        double peak = 0.0;
        if (ebur128_true_peak(meter_->state, static_cast<unsigned>(ch), &peak) != EBUR128_SUCCESS) {
            throw ToolError("libebur128 could not give the output's true peak");
        }
        truePeak = std::max(truePeak, peak);
    }
    const LevelGain gain = LevelGainFor(lufs, truePeak, target_);
    const auto factor = static_cast<float>(std::pow(10.0, gain.gainDb / 20.0));
    if (lseek(spoolFd_, 0, SEEK_SET) != 0) {
        FailSpool("cannot read back", errno);
    }
    // Reads of a regular file come whole; a part sample left at a chunk's
    // end is carried to the next.
    std::size_t held = 0;
    for (;;) {
        const ssize_t got = read(spoolFd_, bytes_.data() + held, kChunkBytes - held);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            FailSpool("cannot read back", errno);
        }
        if (got == 0) {
            break;
        }
        const std::size_t have = held + static_cast<std::size_t>(got);
        const std::size_t frameBytes = sampleBytes_ * static_cast<std::size_t>(channels_);
        const std::size_t whole = have - have % frameBytes;
        Amplify(bytes_.data(), whole, factor, sink);
        held = have - whole;
        std::memmove(bytes_.data(), bytes_.data() + whole, held);
    }
    return gain;
}

void LoudnessLeveller::Amplify(const std::uint8_t* bytes, std::size_t count, float gain, SampleSink& sink)
{
    const std::size_t samples = count / sampleBytes_;
    if (sampleBytes_ == 4) {
        sample_conversion::FromLittleEndian(bytes, samples, floats_.data());
        for (std::size_t i = 0; i < samples; ++i) {
            floats_[i] *= gain;
        }
        sample_conversion::ToLittleEndian(floats_.data(), samples, levelled_.data());
    } else {
        sample_conversion::FromLittleEndian(bytes, samples, shorts_.data());
        for (std::size_t i = 0; i < samples; ++i) {
            floats_[i] = static_cast<float>(shorts_[i]) / 32768.0f * gain;
        }
        sample_conversion::ToInt16(floats_.data(), samples, shorts_.data());
        sample_conversion::ToLittleEndian(shorts_.data(), samples, levelled_.data());
    }
    sink.Write(levelled_.data(), count);
}
