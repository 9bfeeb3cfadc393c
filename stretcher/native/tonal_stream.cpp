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
    const std::int64_t reach = static_cast<std::int64_t>(TonalGate::kRun + 4) * 2 * gate_.BlockFrames() +
                               2 * static_cast<std::int64_t>(vocoder_.FrameSize()) + 2 * kChunkFrames +
                               config.sampleRate / 2;
    capacityFrames_ = static_cast<std::int64_t>(static_cast<double>(reach) / kMinSpeed) + kChunkFrames;
    engineOut_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacityFrames_ * frameBytes_));
    vocoderOut_ = std::make_unique<float[]>(static_cast<std::size_t>(capacityFrames_ * channels_));
    decoded_ = std::make_unique<float[]>(static_cast<std::size_t>(kChunkFrames * channels_));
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
    const std::int64_t engine = engineHeld_ + engine_.OutputBytesFor(srcBytes) / frameBytes_;
    const std::int64_t vocoder = vocoderHeld_ + vocoder_.OutputFramesFor(frames);
    const std::int64_t decided = OutputsBefore(gate_.DecidedBefore(frames)) - released_;
    return std::max<std::int64_t>(std::min({engine, vocoder, decided}), 0) * frameBytes_;
}

std::int64_t TonalNativeStream::FlushBytes() const
{
    return valid_ ? engineHeld_ * frameBytes_ + engine_.FlushBytes() : -1;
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
        Decode(chunk, frames, decoded_.get());
        gate_.Feed(decoded_.get(), frames);
        vocoderHeld_ += vocoder_.Process(decoded_.get(), frames, vocoderOut_.get() + vocoderHeld_ * channels_);
        engineHeld_ +=
            engine_.Process(chunk, frames * frameBytes_, engineOut_.get() + engineHeld_ * frameBytes_) / frameBytes_;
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
    engineHeld_ += engine_.Flush(engineOut_.get() + engineHeld_ * frameBytes_) / frameBytes_;
    vocoderHeld_ += vocoder_.Flush(vocoderOut_.get() + vocoderHeld_ * channels_);
    gate_.Finish();
    const std::int64_t written = Release(true, static_cast<std::uint8_t*>(dst));
    gate_.Reset();
    engineHeld_ = 0;
    vocoderHeld_ = 0;
    released_ = 0;
    gain_ = 0.0;
    return written * frameBytes_;
}

// Writes held frame i with the tonal path's share `gain`.
void TonalNativeStream::MixFrame(std::int64_t i, double gain, std::uint8_t* dst) const
{
    const std::uint8_t* engine = engineOut_.get() + i * frameBytes_;
    if (gain == 0.0 || i >= vocoderHeld_) {
        std::memcpy(dst, engine, static_cast<std::size_t>(frameBytes_));
        return;
    }
    float spliced[NativeStretcher::kMaxChannels];
    Decode(engine, 1, spliced);
    for (std::int32_t c = 0; c < channels_; ++c) {
        const double tonal = static_cast<double>(vocoderOut_[static_cast<std::size_t>(i * channels_ + c)]);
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
    std::int64_t count = engineHeld_;
    if (!ending) {
        count = std::min({count, vocoderHeld_, OutputsBefore(gate_.DecidedBefore()) - released_});
    }
    count = std::max<std::int64_t>(count, 0);
    const double step = 1.0 / static_cast<double>(fadeFrames_);
    for (std::int64_t i = 0; i < count; ++i) {
        const double target = gate_.Tonal(InputAt(released_ + i)) ? 1.0 : 0.0;
        gain_ = target > gain_ ? std::min(gain_ + step, target) : std::max(gain_ - step, target);
        MixFrame(i, gain_, dst + i * frameBytes_);
    }
    const std::int64_t vocoderUsed = std::min(count, vocoderHeld_);
    std::memmove(engineOut_.get(), engineOut_.get() + count * frameBytes_,
                 static_cast<std::size_t>((engineHeld_ - count) * frameBytes_));
    std::memmove(vocoderOut_.get(), vocoderOut_.get() + vocoderUsed * channels_,
                 static_cast<std::size_t>((vocoderHeld_ - vocoderUsed) * channels_) * sizeof(float));
    engineHeld_ -= count;
    vocoderHeld_ -= vocoderUsed;
    released_ += count;
    return count;
}

}  // namespace lentavo
