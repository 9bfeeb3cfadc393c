#include "loudness.h"

#include <ebur128.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sample_conversion.h"
#include "temp_files.h"
#include "tool_error.h"
#include "true_peak_limiter.h"

namespace {

constexpr std::size_t kChunkBytes = 1 << 16;

// Rounding 16-bit output to whole steps can lift a true peak by about a
// step; the limiter's ceiling is kept this far inside so that the written
// file stays within the limit.
constexpr double kRoundingMargin = 4.0 / 32768.0;
// The limiter's own oversampling and libebur128's differ a little near a
// peak: its ceiling starts this much (0.05 dB) under the limit, and goes
// lower where libebur128 still finds the limited output over it.
constexpr double kCeilingStart = 0.99426;
constexpr double kCeilingStep = 0.999;
// Gains are worked out again until the output lands this close to the
// target (LU), at most this many times.
constexpr double kCloseEnough = 0.05;
constexpr int kMostPasses = 8;
constexpr double kLeastSlope = 0.1;
constexpr double kMostStepDb = 12.0;
// A click can be taken down by any amount, but where more than this share
// of the output is held 6 dB or more down the limiter is squashing the
// speech itself: the target is left unreached instead.
constexpr double kMostSquashedShare = 0.05;

[[noreturn]] void FailSpool(const char* what, int error)
{
    throw ToolError(std::string(what) + " the output kept for --loudness in " +
                    temp_files::TemporaryDirectoryForMessages() + ": " + std::strerror(error));
}

}  // namespace

std::string LevelGainSummary(const LevelGain& gain)
{
    if (!std::isfinite(gain.measuredLufs)) {
        return "no gain: silent, no loudness to measure";
    }
    char text[200];
    std::snprintf(text, sizeof text, "gain %+.1f dB, %.1f to %.1f LUFS", gain.gainDb, gain.measuredLufs,
                  gain.reachedLufs);
    std::string summary = text;
    if (gain.limitedDb >= 0.05) {
        std::snprintf(text, sizeof text, ", peaks limited by up to %.1f dB", gain.limitedDb);
        summary += text;
    }
    if (gain.fellShort) {
        summary += " (held by the true-peak limit)";
    }
    return summary;
}

struct LoudnessLeveller::Meter {
    explicit Meter(ebur128_state* s) : state(s) {}
    ~Meter() { ebur128_destroy(&state); }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    ebur128_state* state;
};

LoudnessLeveller::LoudnessLeveller(int rate, int channels, bool floatSamples, const LoudnessTarget& target)
    : rate_(rate), channels_(channels), sampleBytes_(floatSamples ? 4 : 2), target_(target)
{
    meter_ = NewMeter();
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

std::unique_ptr<LoudnessLeveller::Meter> LoudnessLeveller::NewMeter() const
{
    ebur128_state* state = ebur128_init(static_cast<unsigned>(channels_), static_cast<unsigned long>(rate_),
                                        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr) {
        throw ToolError("cannot measure the loudness at " + std::to_string(rate_) + " Hz with " +
                        std::to_string(channels_) + " channels");
    }
    return std::make_unique<Meter>(state);
}

LoudnessLeveller::Measured LoudnessLeveller::Result(Meter& meter, int channels)
{
    Measured m;
    m.lufs = -HUGE_VAL;
    if (ebur128_loudness_global(meter.state, &m.lufs) != EBUR128_SUCCESS) {
        throw ToolError("libebur128 could not give the output's loudness");
    }
    for (int ch = 0; ch < channels; ++ch) {
        double peak = 0.0;
        if (ebur128_true_peak(meter.state, static_cast<unsigned>(ch), &peak) != EBUR128_SUCCESS) {
            throw ToolError("libebur128 could not give the output's true peak");
        }
        m.truePeak = std::max(m.truePeak, peak);
    }
    return m;
}

void LoudnessLeveller::Write(const std::uint8_t* bytes, std::size_t count)
{
    const std::size_t frameBytes = sampleBytes_ * static_cast<std::size_t>(channels_);
    for (std::size_t done = 0; done < count;) {
        const std::size_t take = std::min(count - done, kChunkBytes - kChunkBytes % frameBytes);
        Measure(*meter_, bytes + done, take / frameBytes);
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

void LoudnessLeveller::Measure(Meter& meter, const std::uint8_t* bytes, std::size_t frames)
{
    const std::size_t samples = frames * static_cast<std::size_t>(channels_);
    int result = EBUR128_SUCCESS;
    if (sampleBytes_ == 4) {
        sample_conversion::FromLittleEndian(bytes, samples, floats_.data());
        result = ebur128_add_frames_float(meter.state, floats_.data(), frames);
    } else {
        sample_conversion::FromLittleEndian(bytes, samples, shorts_.data());
        result = ebur128_add_frames_short(meter.state, shorts_.data(), frames);
    }
    if (result != EBUR128_SUCCESS) {
        throw ToolError("libebur128 could not measure the output's loudness");
    }
}

LevelGain LoudnessLeveller::WriteLevelled(SampleSink& sink)
{
    const Measured input = Result(*meter_, channels_);
    LevelGain gain;
    gain.measuredLufs = input.lufs;
    if (!std::isfinite(input.lufs) || !(input.truePeak > 0.0)) {
        Replay(Plan{}, &sink);  // silence: nothing to bring up
        return gain;
    }
    Measured reached;
    const Plan plan = SearchPlan(input, &reached);
    gain.limitedDb = Replay(plan, &sink).limitedDb;
    gain.gainDb = plan.gainDb;
    gain.reachedLufs = reached.lufs;
    gain.fellShort = target_.lufs - reached.lufs > LevelGain::kTolerance;
    return gain;
}

// Gains and ceilings tried on the kept output, each measured by libebur128,
// until the output lands on the target with its true peak under the limit;
// the closest that kept the limit and did not squash the speech when none
// landed.
LoudnessLeveller::Plan LoudnessLeveller::SearchPlan(const Measured& input, Measured* reached)
{
    const double limit = std::pow(10.0, target_.truePeakDb / 20.0);
    const double rounding = sampleBytes_ == 2 ? kRoundingMargin : 0.0;
    Plan plan{target_.lufs - input.lufs, limit * kCeilingStart - rounding};
    // A gain that leaves the limiter nothing to do cannot squash; where the
    // target's is one, the output needs no limiter.
    double goodDb = std::min(plan.gainDb, 20.0 * std::log10(plan.ceiling / input.truePeak));
    if (goodDb == plan.gainDb) {
        reached->lufs = input.lufs + plan.gainDb;
        return Plan{plan.gainDb, 0.0};
    }
    Plan best{goodDb, plan.ceiling};
    bool found = false;
    Plan previous = plan;
    double previousLufs = 0.0;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        const Measured m = Replay(plan, nullptr);
        if (m.truePeak > limit) {
            plan.ceiling *= limit / m.truePeak * kCeilingStep;
            continue;
        }
        if (m.squashedShare > kMostSquashedShare) {
            plan.gainDb = (plan.gainDb + goodDb) / 2.0;  // back towards a gain that did not squash
            continue;
        }
        goodDb = plan.gainDb;
        if (!found || std::fabs(target_.lufs - m.lufs) < std::fabs(target_.lufs - reached->lufs)) {
            best = plan;
            *reached = m;
            found = true;
        }
        if (std::fabs(target_.lufs - m.lufs) <= kCloseEnough) {
            break;
        }
        // Where the limiter works hard, a dB more gain lifts the loudness
        // by less: the next gain follows the slope of the last two.
        double slope = 1.0;
        if (pass > 0 && plan.gainDb != previous.gainDb) {
            slope = std::clamp((m.lufs - previousLufs) / (plan.gainDb - previous.gainDb), kLeastSlope, 1.0);
        }
        previous = plan;
        previousLufs = m.lufs;
        plan.gainDb += std::min(kMostStepDb, (target_.lufs - m.lufs) / slope);
    }
    if (!found) {
        best.ceiling = plan.ceiling;
        *reached = Replay(best, nullptr);
        if (reached->truePeak > limit) {
            throw ToolError("could not keep the output's true peak under the limit of --true-peak");
        }
    }
    return best;
}

LoudnessLeveller::Measured LoudnessLeveller::Replay(const Plan& plan, SampleSink* sink)
{
    if (lseek(spoolFd_, 0, SEEK_SET) != 0) {
        FailSpool("cannot read back", errno);
    }
    const auto factor = static_cast<float>(std::pow(10.0, plan.gainDb / 20.0));
    std::optional<TruePeakLimiter> limiter;
    if (plan.ceiling > 0.0) {
        limiter.emplace(rate_, channels_, plan.ceiling);
    }
    const std::size_t frameBytes = sampleBytes_ * static_cast<std::size_t>(channels_);
    limited_.resize(floats_.size() + (limiter ? limiter->DelayFrames() * static_cast<std::size_t>(channels_) : 0));
    // The writing pass's plan was measured already, in the search: only the
    // trial passes feed a meter.
    const std::unique_ptr<Meter> meter = sink == nullptr ? NewMeter() : nullptr;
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
        const std::size_t whole = have - have % frameBytes;
        const std::size_t samples = whole / sampleBytes_;
        if (sampleBytes_ == 4) {
            sample_conversion::FromLittleEndian(bytes_.data(), samples, floats_.data());
            for (std::size_t i = 0; i < samples; ++i) {
                floats_[i] *= factor;
            }
        } else {
            sample_conversion::FromLittleEndian(bytes_.data(), samples, shorts_.data());
            for (std::size_t i = 0; i < samples; ++i) {
                floats_[i] = static_cast<float>(shorts_[i]) / 32768.0f * factor;
            }
        }
        const std::size_t frames = whole / frameBytes;
        if (limiter) {
            Emit(limited_.data(), limiter->Process(floats_.data(), frames, limited_.data()), meter.get(), sink);
        } else {
            Emit(floats_.data(), frames, meter.get(), sink);
        }
        held = have - whole;
        std::memmove(bytes_.data(), bytes_.data() + whole, held);
    }
    if (limiter) {
        Emit(limited_.data(), limiter->Flush(limited_.data()), meter.get(), sink);
    }
    Measured m = meter ? Result(*meter, channels_) : Measured{};
    if (limiter) {
        m.limitedDb = limiter->DeepestReductionDb();
        m.squashedShare = limiter->SquashedShare();
    }
    return m;
}

// The levelled samples in the stretch step's format (16-bit rounded to the
// nearest and clipped), measured when there is a meter, and written when
// there is a sink.
void LoudnessLeveller::Emit(const float* levelled, std::size_t frames, Meter* meter, SampleSink* sink)
{
    const std::size_t samples = frames * static_cast<std::size_t>(channels_);
    const std::size_t frameBytes = sampleBytes_ * static_cast<std::size_t>(channels_);
    if (sampleBytes_ == 4) {
        sample_conversion::ToLittleEndian(levelled, samples, levelled_.data());
    } else {
        sample_conversion::ToInt16(levelled, samples, shorts_.data());
        sample_conversion::ToLittleEndian(shorts_.data(), samples, levelled_.data());
    }
    if (meter != nullptr) {
        Measure(*meter, levelled_.data(), frames);
    }
    if (sink != nullptr) {
        sink->Write(levelled_.data(), frames * frameBytes);
    }
}
