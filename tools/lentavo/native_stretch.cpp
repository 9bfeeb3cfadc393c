/*
 * Feeds a reader's samples to the native stretcher and passes what comes out to a sink, holding
 * the total to the length the engine announced. InputRoom lends a buffer, Commit cuts the filled
 * part at the frames where the speed map changes the rate, and each piece goes through Process and
 * Send. inputBytes_ is the clock they share: ApplyDueRates compares it with the schedule, and
 * ExpectedOutputBytes starts from it. The order of calls is FollowSpeedMap, if there is a map,
 * then InputRoom and Commit in turn, then Finish once.
 */
#include "native_stretch.h"

#include <algorithm>
#include <bit>
#include <string>
#include <type_traits>

#include "engine_ranges.h"
#include "rate.h"
#include "sample_conversion.h"
#include "tool_error.h"

namespace {

// Every Sample but float is taken as 16-bit, which fits the two instantiations at the end.
template <typename Sample>
lentavo::NativeConfig ConfigFor(int rate, int channels)
{
    return lentavo::NativeConfig{
        rate, channels,
        std::is_same_v<Sample, float> ? lentavo::SampleFormat::kFloat32 : lentavo::SampleFormat::kInt16};
}

}  // namespace

template <typename Sample>
NativeStretch<Sample>::NativeStretch(double value, std::int32_t mode, int rate, int channels,
                                     lentavo::NativeLatency latency, const lentavo::NativePauses& pauses)
    : stretcher_(ConfigFor<Sample>(rate, channels), pauses, latency), sampleRate_(rate)
{
    // stretcher_ is already built from these settings by now, so they are checked before the first
    // SetRate.
    if (!lentavo::NativeStretcher::IsValid(ConfigFor<Sample>(rate, channels))) {
        // The way out depends on what is refused: --rate mends a rate only.
        const bool channelsRefused = channels > lentavo::NativeStretcher::kMaxChannels;
        throw ToolError("the native engine takes " + engine_ranges::NativeSampleRates() + " and " +
                        engine_ranges::NativeChannels() + ", not " + std::to_string(rate) + " Hz with " +
                        std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                        (channelsRefused ? "; give --classic to mix it down to 8 kHz mono"
                                         : "; give --rate to resample, or --classic for 8 kHz mono"));
    }
    if (!lentavo::NativeStretcher::IsValid(pauses)) {
        throw ToolError("the native engine refused the pause settings");
    }
    if (!stretcher_.SetRate(value, mode)) {
        throw ToolError("the native engine refused the rate");
    }
    frameBytes_ = stretcher_.FrameBytes();
    lentavo::Rate asked;
    lentavo::RateFor(value, mode, &asked);
    speed_ = asked.speed;
}

template <typename Sample>
void NativeStretch<Sample>::FollowSpeedMap(const SpeedMap& map)
{
    // A change to the speed already in force starts no new stretch in the
    // engine, so it is left out here too: the expected length counts the
    // stretches the engine makes.
    lentavo::Rate current{speed_, stretcher_.Factor()};
    // Starting at speed 1, a map of 1, 1.5, 1.5 and 1 leaves two entries, the second and the
    // fourth.
    for (const SpeedChange& change : map) {
        lentavo::Rate rate;
        lentavo::RateFor(change.speed, lentavo::kRateSpeed, &rate);
        if (rate.speed != current.speed || rate.factor != current.factor) {
            schedule_.push_back(ScheduledRate{ChangeFrame(change, sampleRate_), rate});
            current = rate;
        }
    }
    // Changes at frame 0 are applied right here, so that the first input already goes in at their
    // speed.
    nextRate_ = 0;
    ApplyDueRates();
}

template <typename Sample>
void NativeStretch<Sample>::ApplyDueRates()
{
    const std::int64_t frames = inputBytes_ / frameBytes_;
    // A change at frame N is due once N frames are in, before frame N itself is fed. Of several
    // changes on one frame, the last stays in force.
    for (; nextRate_ < schedule_.size() && schedule_[nextRate_].frame <= frames; ++nextRate_) {
        if (!stretcher_.SetRate(schedule_[nextRate_].rate.speed, lentavo::kRateSpeed)) {
            throw ToolError("the native engine refused a speed of the map");
        }
        speed_ = schedule_[nextRate_].rate.speed;
    }
}

template <typename Sample>
Sample* NativeStretch<Sample>::InputRoom(std::size_t count)
{
    // The buffer only grows, and the pointer is its start each time: a second call before Commit
    // hands out the same room and may move it.
    if (samples_.size() < count) {
        samples_.resize(count);
    }
    return samples_.data();
}

template <typename Sample>
void NativeStretch<Sample>::Commit(std::size_t count, SampleSink& sink)
{
    const auto bytes = static_cast<std::int64_t>(kSampleBytes * count);
    const std::uint8_t* src = nullptr;
    if constexpr (std::endian::native == std::endian::little) {
        // Samples in memory already are the little-endian bytes: no copy.
        src = reinterpret_cast<const std::uint8_t*>(samples_.data());
    } else {
        if (packed_.size() < kSampleBytes * count) {
            packed_.resize(kSampleBytes * count);
        }
        sample_conversion::ToLittleEndian(samples_.data(), count, packed_.data());
        src = packed_.data();
    }
    // The input is split where the map changes the speed, so that every
    // change lands on its own frame whatever pieces the reader gives.
    for (std::int64_t done = 0; done < bytes;) {
        // With 4-byte frames, 320 bytes in and a change at frame 100, a block of 200 bytes splits
        // into 400 - 320 = 80 and then 120. ApplyDueRates has already passed every change that is
        // due, so take stays above 0 and the loop moves on.
        std::int64_t take = bytes - done;
        if (nextRate_ < schedule_.size()) {
            take = std::min(take, schedule_[nextRate_].frame * frameBytes_ - inputBytes_);
        }
        Process(src + done, take, sink);
        done += take;
        ApplyDueRates();
    }
}

template <typename Sample>
void NativeStretch<Sample>::Process(const std::uint8_t* src, std::int64_t bytes, SampleSink& sink)
{
    const std::int64_t room = stretcher_.OutputBytesFor(bytes);
    if (room < 0) {
        throw ToolError("the stretcher refused " + std::to_string(bytes) + " bytes, not whole frames");
    }
    if (static_cast<std::int64_t>(out_.size()) < room) {
        out_.resize(static_cast<std::size_t>(room));
    }
    const std::int64_t written = stretcher_.Process(src, bytes, out_.data());
    if (written < 0) {
        throw ToolError("the stretcher refused a block of " + std::to_string(bytes) + " bytes");
    }
    // Counted only after the engine took the block, since the schedule is read against this
    // number.
    inputBytes_ += bytes;
    Send(written, sink);
}

template <typename Sample>
void NativeStretch<Sample>::Finish(SampleSink& sink)
{
    if (inputBytes_ == 0) {
        throw ToolError("no audio in the input");
    }
    // Asked before the flush, which ends the stream.
    const std::int64_t expected = stretcher_.TotalOutputBytes();
    const std::int64_t tail = stretcher_.FlushBytes();
    if (static_cast<std::int64_t>(out_.size()) < tail) {
        out_.resize(static_cast<std::size_t>(tail));
    }
    const std::int64_t written = stretcher_.Flush(out_.data());
    if (written < 0) {
        throw ToolError("the stretcher refused to finish the stream");
    }
    Send(written, sink);
    if (outputBytes_ != expected) {
        throw ToolError("the stretcher gave " + std::to_string(outputBytes_) + " bytes where " +
                        std::to_string(expected) + " were due");
    }
}

template <typename Sample>
std::int64_t NativeStretch<Sample>::ExpectedOutputBytes(std::int64_t inputBytes) const
{
    if (stretcher_.ShortensPauses()) {
        return -1;
    }
    // Whole frames: a trailing part of one is never read.
    const std::int64_t more = inputBytes - inputBytes_;
    // With 4-byte frames, 1003 more bytes count as 1000, or 250 frames.
    const std::int64_t endFrame = (inputBytes_ + more - more % frameBytes_) / frameBytes_;
    // A change at endFrame or later has no input after it, so the engine's own count covers
    // everything.
    if (nextRate_ == schedule_.size() || schedule_[nextRate_].frame >= endFrame) {
        return stretcher_.TotalOutputBytes(more - more % frameBytes_);
    }
    // Up to the next change the engine counts; each stretch after it holds
    // floor(frames * factor + 0.5) frames, as the engine's length promises.
    std::int64_t total = stretcher_.TotalOutputBytes(schedule_[nextRate_].frame * frameBytes_ - inputBytes_);
    for (std::size_t i = nextRate_; i < schedule_.size() && schedule_[i].frame < endFrame; ++i) {
        // The last stretch ends with the input, even where the map goes on. Each stretch is
        // rounded by itself: two of 1001 frames at factor 0.5 give 501 each, 1002 in all, where
        // 2002 frames at once would give 1001.
        const std::int64_t to = i + 1 < schedule_.size() ? std::min(schedule_[i + 1].frame, endFrame) : endFrame;
        const double frames = static_cast<double>(to - schedule_[i].frame);
        total += static_cast<std::int64_t>(frames * schedule_[i].rate.factor + 0.5) * frameBytes_;
    }
    return total;
}

template <typename Sample>
void NativeStretch<Sample>::Send(std::int64_t count, SampleSink& sink)
{
    // An empty result makes no call to the sink, and bytes count as output only after Write has
    // returned.
    if (count > 0) {
        sink.Write(out_.data(), static_cast<std::size_t>(count));
        outputBytes_ += count;
    }
}

// The members are defined in this source file, so a Sample type not listed here would fail to
// link.
template class NativeStretch<std::int16_t>;
template class NativeStretch<float>;
