#include "tonal_stream.h"

#include <algorithm>
#include <cstring>

#include "sample_packing.h"
#include "tonal_transform.h"

namespace lentavo {

namespace {

// Input is taken this many frames at a time, so that what is held waiting
// for the gate stays within the buffers whatever the caller's block.
constexpr std::int64_t kChunkFrames = 1024;
constexpr std::int32_t kFadeMillis = 30;
constexpr std::int32_t kVocoderFrameMillis = 186;

bool TakesSpeed(double speed)
{
    return speed >= TonalNativeStream::kMinSpeed && speed <= TonalNativeStream::kMaxSpeed;
}

}  // namespace

// The power of two of samples nearest kVocoderFrameMillis, within the
// vocoder's range.
std::int32_t TonalNativeStream::VocoderFrameLog2(std::int32_t sampleRate)
{
    const std::int64_t samples = static_cast<std::int64_t>(sampleRate) * kVocoderFrameMillis / 1000;
    return detail::NearestPowerOfTwoLog2(samples, TonalVocoder::kMinFrameLog2, TonalVocoder::kMaxFrameLog2);
}

TonalNativeStream::TonalNativeStream(const NativeConfig& config, double speed)
    : config_(config),
      speed_(speed),
      engine_(config),
      vocoder_(config.channels, VocoderFrameLog2(config.sampleRate), TakesSpeed(speed) ? speed : 1.0),
      gate_(NativeStretcher::IsValid(config) ? config.channels : 1, config.sampleRate)
{
    if (!NativeStretcher::IsValid(config) || !TakesSpeed(speed) || !engine_.SetRate(speed, kRateSpeed)) {
        return;
    }
    valid_ = true;
    channels_ = config.channels;
    frameBytes_ = engine_.FrameBytes();
    fadeFrames_ = std::max<std::int32_t>(config.sampleRate / 1000 * kFadeMillis, 1);
    // What waits for the gate: its decision's reach, the vocoder's frames,
    // the engine's look-ahead and its last output at the end (half a
    // second is far above it), and a chunk, all at the slowest speed.
    const std::int64_t gateReach = static_cast<std::int64_t>(TonalGate::kRun + 4) * 2 * gate_.BlockFrames();
    const auto vocoderFrame = static_cast<std::int64_t>(vocoder_.FrameSize());
    const std::int64_t reach = gateReach + 3 * vocoderFrame + 2 * kChunkFrames + config.sampleRate / 2;
    const std::int64_t held = static_cast<std::int64_t>(static_cast<double>(reach) / kMinSpeed) + kChunkFrames;
    engineOut_.Allocate(held, frameBytes_);
    vocoderOut_.Allocate(held, channels_);
    // The vocoder's input lags the gate's decisions by its frame's reach at
    // the highest speed (VocoderInputLimit).
    pending_.Allocate(gateReach + static_cast<std::int64_t>(kMaxSpeed) * vocoderFrame + 2 * kChunkFrames, channels_);
    vocoder_.SetFrameFilter(this);
}

TonalNativeStream::~TonalNativeStream() = default;

// The input position output frame `output` stands for.
std::int64_t TonalNativeStream::InputAt(std::int64_t output) const
{
    return detail::RoundHalfUp(static_cast<double>(output) * speed_);
}

// How many output frames stand for input positions below `input`.
std::int64_t TonalNativeStream::OutputsBefore(std::int64_t input) const
{
    auto count = static_cast<std::int64_t>(static_cast<double>(input) / speed_);
    while (count > 0 && InputAt(count - 1) >= input) {
        --count;
    }
    while (InputAt(count) < input) {
        ++count;
    }
    return count;
}

std::int64_t TonalNativeStream::OutputBytesFor(std::int64_t srcBytes) const
{
    if (!valid_ || srcBytes < 0 || srcBytes % frameBytes_ != 0) {
        return -1;
    }
    const std::int64_t frames = srcBytes / frameBytes_;
    const std::int64_t engine = engineOut_.Held() + engine_.OutputBytesFor(srcBytes) / frameBytes_;
    const std::int64_t vocoder =
        vocoderOut_.Held() + vocoder_.OutputFramesFor(VocoderInputLimit(frames) - pendingStart_);
    const std::int64_t decided = OutputsBefore(gate_.DecidedBefore(frames)) - released_;
    return std::max<std::int64_t>(std::min({engine, vocoder, decided}), 0) * frameBytes_;
}

std::int64_t TonalNativeStream::FlushBytes() const
{
    return valid_ ? engineOut_.Held() * frameBytes_ + engine_.FlushBytes() : -1;
}

void TonalNativeStream::Decode(const std::uint8_t* raw, std::int64_t frames, float* out) const
{
    const std::int64_t count = frames * channels_;
    for (std::int64_t i = 0; i < count; ++i) {
        out[i] = config_.format == SampleFormat::kInt16 ? static_cast<float>(detail::ReadInt16(raw + 2 * i))
                                                        : detail::ReadFloat32(raw + 4 * i);
    }
}

std::int64_t TonalNativeStream::Process(const void* src, std::int64_t srcBytes, void* dst)
{
    const std::int64_t due = OutputBytesFor(srcBytes);
    if (due < 0 || (srcBytes > 0 && src == nullptr) || (due > 0 && dst == nullptr)) {
        return -1;
    }
    const auto* in = static_cast<const std::uint8_t*>(src);
    auto* out = static_cast<std::uint8_t*>(dst);
    std::int64_t written = 0;
    for (std::int64_t done = 0; done < srcBytes / frameBytes_; done += kChunkFrames) {
        const std::int64_t frames = std::min(kChunkFrames, srcBytes / frameBytes_ - done);
        const std::uint8_t* chunk = in + done * frameBytes_;
        float* samples = pending_.Room(frames);
        Decode(chunk, frames, samples);
        pending_.Add(frames);
        received_ += frames;
        gate_.Feed(samples, frames);
        FeedVocoder();
        const std::int64_t due = engine_.OutputBytesFor(frames * frameBytes_) / frameBytes_;
        engineOut_.Add(engine_.Process(chunk, frames * frameBytes_, engineOut_.Room(due)) / frameBytes_);
        written += Release(false, out + written * frameBytes_);
    }
    return written * frameBytes_;
}

std::int64_t TonalNativeStream::Flush(void* dst)
{
    const std::int64_t due = FlushBytes();
    if (due < 0 || (due > 0 && dst == nullptr)) {
        return -1;
    }
    const std::int64_t rest = engine_.FlushBytes() / frameBytes_;
    engineOut_.Add(engine_.Flush(engineOut_.Room(rest)) / frameBytes_);
    gate_.Finish();
    FeedVocoder();
    vocoderOut_.Add(vocoder_.Flush(vocoderOut_.Room(vocoder_.FlushFrames())));
    const std::int64_t written = Release(true, static_cast<std::uint8_t*>(dst));
    gate_.Reset();
    pendingStart_ = 0;
    received_ = 0;
    engineOut_.Clear();
    vocoderOut_.Clear();
    pending_.Clear();
    released_ = 0;
    gain_ = 0.0;
    return written * frameBytes_;
}

// The input the vocoder may take (after `more` further frames): so much
// that every frame it can run adds to output whose gate decisions are known
// (a frame reaches half a frame of output past its centre).
std::int64_t TonalNativeStream::VocoderInputLimit(std::int64_t more) const
{
    const std::int64_t received = received_ + more;
    const std::int64_t decided = gate_.DecidedBefore(more);
    if (decided == INT64_MAX) {
        return received;
    }
    const std::int64_t half = vocoder_.FrameSize() / 2;
    const std::int64_t reach = detail::RoundHalfUp(static_cast<double>(half) * speed_) + 2;
    const std::int64_t limit = decided - reach + half - 1;
    return std::clamp<std::int64_t>(limit, pendingStart_, received);
}

void TonalNativeStream::FeedVocoder()
{
    const std::int64_t frames = VocoderInputLimit(0) - pendingStart_;
    if (frames <= 0) {
        return;
    }
    float* out = vocoderOut_.Room(vocoder_.OutputFramesFor(frames));
    vocoderOut_.Add(vocoder_.Process(pending_.At(0), frames, out));
    pending_.Drop(frames);
    pendingStart_ += frames;
}

// Whether any of output frames [from, to) may carry the vocoder: a tonal
// block under them or under the fade before them.
bool TonalNativeStream::Needed(std::int64_t from, std::int64_t to) const
{
    const std::int64_t block = gate_.BlockFrames();
    const std::int64_t first = InputAt(std::max<std::int64_t>(from - fadeFrames_, 0)) / block;
    const std::int64_t last = InputAt(std::max<std::int64_t>(to, 0)) / block;
    for (std::int64_t b = first; b <= last; ++b) {
        if (gate_.Tonal(b * block)) {
            return true;
        }
    }
    return false;
}

// Writes held frame i with the tonal path's share `gain`.
void TonalNativeStream::MixFrame(std::int64_t i, double gain, std::uint8_t* dst) const
{
    const std::uint8_t* engine = engineOut_.At(i);
    if (gain == 0.0 || i >= vocoderOut_.Held()) {
        std::memcpy(dst, engine, static_cast<std::size_t>(frameBytes_));
        return;
    }
    float spliced[NativeStretcher::kMaxChannels];
    Decode(engine, 1, spliced);
    for (std::int32_t c = 0; c < channels_; ++c) {
        const double tonal = static_cast<double>(vocoderOut_.At(i)[c]);
        const auto mixed = static_cast<float>((1.0 - gain) * static_cast<double>(spliced[c]) + gain * tonal);
        if (config_.format == SampleFormat::kInt16) {
            detail::WriteInt16(dst + 2 * c, detail::RoundToInt16(mixed));
        } else {
            detail::WriteFloat32(dst + 4 * c, mixed);
        }
    }
}

// Writes the frames every part has reached (ending: all the engine's) and
// drops them from the buffers.
std::int64_t TonalNativeStream::Release(bool ending, std::uint8_t* dst)
{
    std::int64_t count = engineOut_.Held();
    if (!ending) {
        count = std::min({count, vocoderOut_.Held(), OutputsBefore(gate_.DecidedBefore()) - released_});
    }
    count = std::max<std::int64_t>(count, 0);
    const double step = 1.0 / static_cast<double>(fadeFrames_);
    const std::int64_t block = gate_.BlockFrames();
    for (std::int64_t i = 0; i < count;) {
        // One answer of the gate holds until the output reaches its next block.
        const std::int64_t at = InputAt(released_ + i) / block;
        const std::int64_t until = std::min(count, OutputsBefore((at + 1) * block) - released_);
        const double target = gate_.Tonal(at * block) ? 1.0 : 0.0;
        if (gain_ == 0.0 && target == 0.0) {
            std::memcpy(dst + i * frameBytes_, engineOut_.At(i), static_cast<std::size_t>((until - i) * frameBytes_));
            i = until;
            continue;
        }
        for (; i < until; ++i) {
            gain_ = target > gain_ ? std::min(gain_ + step, target) : std::max(gain_ - step, target);
            MixFrame(i, gain_, dst + i * frameBytes_);
        }
    }
    engineOut_.Drop(count);
    vocoderOut_.Drop(std::min(count, vocoderOut_.Held()));
    released_ += count;
    return count;
}

}  // namespace lentavo
