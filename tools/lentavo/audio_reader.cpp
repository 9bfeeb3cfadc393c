/*
 * Gives audio from a file or a stream as interleaved 16-bit or float samples, at the rate and
 * channel count asked for. Headerless input goes through ReadRaw; other input is opened by
 * libsndfile, or by FFmpeg where libsndfile refuses a file, and both fill info_ so that the later
 * steps treat them alike. SetUpConversion picks the route: 16-bit frames that need no change go
 * straight to the caller, and the rest pass from ReadFrames through DecodeFrames (scaling,
 * down-mix) and ReadConverted (resampling). ReadFrames also compares what arrived with the
 * header's length, to tell a cut file from a read error. A Read that returns 0 means the end.
 */
#include "audio_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "announced_length.h"
#include "refused_header.h"
#include "sample_conversion.h"
#include "sndfile_message.h"
#include "sndfile_open.h"
#include "tool_error.h"

namespace {

constexpr std::size_t kChunkFrames = 4096;
// Rates outside this range are taken for a corrupt header, not for audio.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;
// A RIFF header's first fields: "RIFF", its size, "WAVE".
constexpr std::size_t kAnnouncedLengthHeadBytes = 12;
// Enough of a refused file's start to find its format's header fields.
constexpr std::size_t kHeaderBytes = 4096;

std::string Describe(const SF_INFO& info)
{
    return std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
           (info.channels == 1 ? " channel" : " channels");
}

std::string DescribeOutput(int rate, int channels)
{
    return std::to_string(rate) + " Hz" +
           (channels == 1 ? std::string(" mono") : ", " + std::to_string(channels) + " channels");
}

// libsndfile's words for a header it parsed but found with a sample rate,
// channel count or length it cannot hold.
bool IsImpossibleHeader(const char* why)
{
    return std::strstr(why, "SF_INFO struct incomplete") != nullptr;
}

}  // namespace

AudioReader::AudioReader(const std::string& path, bool raw, ReadLayout layout)
    : source_(path, raw), outputRate_(layout.rate), mono_(layout.mono), raw_(raw)
{
    if (raw) {
        outputChannels_ = layout.rawChannels;
        rawWidth_ = layout.rawWidth;
        rawSampleBytes_ = BytesOf(layout.rawWidth);
        const std::size_t frameBytes = rawSampleBytes_ * static_cast<std::size_t>(outputChannels_);
        const std::size_t samples = kChunkFrames * static_cast<std::size_t>(outputChannels_);
        rawBytes_.resize(frameBytes * (kChunkFrames + 1));
        rawFloats_.resize(samples);
        rawShorts_.resize(samples);
        if (source_.IsFile()) {
            // Seeking to the end gives the size; the offset must return to 0 because ReadRaw reads
            // from the descriptor's own position. A partial last frame is not counted: 10 bytes of
            // 16-bit stereo are 2 frames, so 4 samples.
            const off_t size = lseek(source_.Fd(), 0, SEEK_END);
            lseek(source_.Fd(), 0, SEEK_SET);
            if (size >= 0) {
                const auto frames = static_cast<std::int64_t>(static_cast<std::size_t>(size) / frameBytes);
                knownSamples_ = frames * outputChannels_;
                knownSeconds_ = static_cast<double>(frames) / outputRate_;
            }
        }
        return;
    }
    file_ = OpenSndfileOnDuplicate(source_.Fd(), SFM_READ, &info_);
    // Copied now, since sf_strerror(nullptr) tells of the latest failed open and the second
    // attempt below may replace it.
    const std::string refusal = file_ == nullptr ? sf_strerror(nullptr) : "";
    if (file_ == nullptr && source_.IsFile() && source_.Head(4) == "caff") {
        // libsndfile refuses a cut CAF file, whose header it takes when the
        // file seems long enough: such a file is read as far as it goes.
        uncut_ = std::make_unique<FileOfClaimedLength>(source_.Fd(), kUnboundedLength);
        info_ = SF_INFO{};
        file_ = uncut_->Open(&info_);
    }
    if (file_ == nullptr && !OpenWithFfmpeg()) {
        const char* why = refusal.c_str();
        const std::string head = source_.Head(kHeaderBytes);
        if (IsImpossibleHeader(why)) {
            throw ToolError("not audio lentavo can use: " + RefusedHeaderReason(head));
        }
        // libmpg123 found no frame it could decode; libsndfile then names a
        // missing file.
        if (LooksLikeMpegAudio(head)) {
            throw ToolError("not audio that libsndfile can read: an MP3 file without one whole frame (cut short?)");
        }
        throw ToolError("not audio that libsndfile can read (" + SndfileMessage(why) + ")");
    }
    if (info_.channels < 1 || info_.samplerate < kMinRate || info_.samplerate > kMaxRate) {
        const std::string what = "unsupported format: " + Describe(info_);
        // A constructor that throws gets no destructor call, so the open handles are released by
        // hand first. SetUpConversion does the same when soxr fails.
        Close();
        throw ToolError(what);
    }
    // A layout rate of 0 keeps the input's own rate.
    if (outputRate_ == 0) {
        outputRate_ = info_.samplerate;
    }
    outputChannels_ = mono_ ? 1 : info_.channels;
    announcedFrames_ =
        ffmpeg_ ? ffmpeg_->AnnouncedFrames()
                : ::AnnouncedFrames(source_.Fd(), source_.IsFile(), info_, source_.Head(kAnnouncedLengthHeadBytes));
    const bool seekable = info_.seekable != 0 && info_.frames > 0 && info_.frames < SF_COUNT_MAX;
    if (seekable) {
        knownSeconds_ = static_cast<double>(info_.frames) / info_.samplerate;
    }
    SetUpConversion();
}

// Raw input keeps its rate. Call this before the first read: samples still inside the old
// resampler are lost with it.
void AudioReader::ResampleTo(int rate)
{
    if (raw_ || rate == outputRate_) {
        return;
    }
    if (resampler_ != nullptr) {
        soxr_delete(resampler_);
        resampler_ = nullptr;
    }
    outputRate_ = rate;
    SetUpConversion();
}

// What the output's rate and channels need: the bound on the samples to
// come, and the buffers and resampler of a conversion.
void AudioReader::SetUpConversion()
{
    // libsndfile reads no further than the header's length, on a pipe too,
    // so that length bounds the output. Resampling gives about frames *
    // ratio frames; the margin covers rounding and the filter's tail.
    if (info_.frames > 0 && info_.frames < SF_COUNT_MAX / 1024) {
        // One second at 44100 Hz taken to 48000 Hz stereo gives (48000 + 64) * 2 = 96128 samples.
        // This is an upper bound, not the exact count.
        knownSamples_ =
            (static_cast<std::int64_t>(static_cast<double>(info_.frames) * outputRate_ / info_.samplerate) + 64) *
            outputChannels_;
    }

    decodeShorts_ = (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    const bool sameLayout = info_.samplerate == outputRate_ && info_.channels == outputChannels_;
    // Direct reads put libsndfile's 16-bit samples into the caller's buffer untouched, so none of
    // the buffers below are allocated for them.
    direct_ = decodeShorts_ && sameLayout;
    if (direct_) {
        return;
    }
    if (!sameLayout) {
        // Reads like "44100 Hz, 2 channels to 16000 Hz mono".
        conversion_ = Describe(info_) + " to " + DescribeOutput(outputRate_, outputChannels_);
    }
    const auto channels = static_cast<std::size_t>(outputChannels_);
    // Input buffers are sized by the input's channels, but decoded_ by the output's, as it holds
    // frames after the down-mix.
    const std::size_t interleaved = kChunkFrames * static_cast<std::size_t>(info_.channels);
    if (decodeShorts_) {
        shortFrames_.resize(interleaved);
    } else {
        floatFrames_.resize(interleaved);
    }
    // Float input with unchanged channels needs no decoded_: DecodeFrames then points frames_ at
    // floatFrames_ itself.
    if (decodeShorts_ || info_.channels != outputChannels_) {
        decoded_.resize(kChunkFrames * channels);
    }
    if (info_.samplerate != outputRate_) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // The down-mix comes before resampling, so soxr is created with the output's channel
        // count.
        resampler_ = soxr_create(info_.samplerate, outputRate_, channels, &error, &io, &quality, nullptr);
        if (resampler_ == nullptr) {
            Close();
            throw ToolError(std::string("cannot resample: ") + (error != nullptr ? error : "unknown error"));
        }
        // Room for one chunk's output, plus the filter's tail.
        const std::size_t frames =
            kChunkFrames * static_cast<std::size_t>(outputRate_) / static_cast<std::size_t>(info_.samplerate) + 1 +
            4096;
        // From 8000 to 48000 Hz this is 4096 * 6 + 1 + 4096 = 28673 frames.
        converted_.resize(frames * channels);
    }
}

// Tries FFmpeg on a regular file and describes the result in info_ as if libsndfile had opened it.
// False leaves the constructor to report libsndfile's refusal.
bool AudioReader::OpenWithFfmpeg()
{
    const std::string head = source_.Head(kHeaderBytes);
    // A header libsndfile knows but refused keeps libsndfile's reason.
    if (!source_.IsFile() || IsImpossibleHeader(sf_strerror(nullptr)) || LooksLikeMpegAudio(head)) {
        return false;
    }
    std::string why;
    ffmpeg_ = FfmpegInput::Open(source_.Fd(), &why);
    if (!ffmpeg_) {
        return false;
    }
    info_ = SF_INFO{};
    info_.samplerate = ffmpeg_->Rate();
    info_.channels = ffmpeg_->Channels();
    // An unknown length becomes 0, which the constructor and SetUpConversion take as no known
    // duration and no bound on the samples.
    info_.frames = ffmpeg_->AnnouncedFrames() > 0 ? ffmpeg_->AnnouncedFrames() : 0;
    info_.seekable = 1;
    // This also keeps decodeShorts_ false, which matters because ReadFrames has FFmpeg fill only
    // the float buffer.
    info_.format = SF_FORMAT_FLOAT;  // decoded as float
    lengthTolerance_ = ffmpeg_->LengthTolerance();
    return true;
}

// The average rate over the whole file, rounded to the nearest kbps: 960000 bytes lasting 60 s
// give 128. It is 0 for raw or lossless input, for a stream and for an unknown length.
int AudioReader::InputKbps() const
{
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    const bool lossy = ffmpeg_ ? ffmpeg_->Lossy()
                               : subtype == SF_FORMAT_MPEG_LAYER_I || subtype == SF_FORMAT_MPEG_LAYER_II ||
                                     subtype == SF_FORMAT_MPEG_LAYER_III || subtype == SF_FORMAT_VORBIS ||
                                     subtype == SF_FORMAT_OPUS;
    struct stat st {};
    if (raw_ || !lossy || !source_.IsFile() || info_.frames <= 0 || info_.frames >= SF_COUNT_MAX ||
        fstat(source_.Fd(), &st) != 0) {
        return 0;
    }
    const double seconds = static_cast<double>(info_.frames) / info_.samplerate;
    return static_cast<int>(static_cast<double>(st.st_size) * 8 / seconds / 1000 + 0.5);
}

AudioReader::~AudioReader()
{
    Close();
}

// May run more than once, as each handle is cleared after its release. It has to run while uncut_
// still exists, because a file_ opened through uncut_ reads by way of that object.
void AudioReader::Close()
{
    if (resampler_ != nullptr) {
        soxr_delete(resampler_);
        resampler_ = nullptr;
    }
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    ffmpeg_.reset();
}

SampleWidth AudioReader::InputWidth() const
{
    if (raw_) {
        return rawWidth_;
    }
    // FFmpeg input is decoded as float but reported as 16-bit, like the codings that fall to the
    // default below.
    if (ffmpeg_) {
        return SampleWidth::k16;
    }
    switch (info_.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24:
        return SampleWidth::k24;
    case SF_FORMAT_PCM_32:
        return SampleWidth::k32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return SampleWidth::kFloat;
    default:
        return SampleWidth::k16;
    }
}

// Needed before the float Read when the input is direct: SetUpConversion left shortFrames_ and
// decoded_ empty in that case, and this allocates them.
void AudioReader::DeliverFloats()
{
    if (!direct_) {
        return;
    }
    // 16-bit frames kept as they are go through the scaling to float now.
    direct_ = false;
    shortFrames_.resize(kChunkFrames * static_cast<std::size_t>(info_.channels));
    decoded_.resize(kChunkFrames * static_cast<std::size_t>(outputChannels_));
}

std::size_t AudioReader::Read(float* samples, std::size_t max)
{
    const auto channels = static_cast<std::size_t>(outputChannels_);
    // Only whole frames are given: a max of 5 in stereo becomes 4. A max below one frame becomes 0
    // and returns the 0 that stands for the end, so callers need room for a frame.
    max -= max % channels;
    const std::size_t got = raw_ ? ReadRaw(samples, max) : ReadConverted(samples, max);
    if (got == 0) {
        source_.CheckStreamCompleted();
    }
    return got;
}

std::size_t AudioReader::Read(std::int16_t* samples, std::size_t max)
{
    const auto channels = static_cast<std::size_t>(outputChannels_);
    max -= max % channels;
    std::size_t got = 0;
    if (raw_) {
        got = ReadRaw(samples, max);
    } else if (direct_) {
        got = ReadFrames(samples, nullptr, max / channels) * channels;
    } else {
        got = ReadConverted(samples, max);
    }
    if (got == 0) {
        source_.CheckStreamCompleted();
    }
    return got;
}

// Reads what the descriptor has and gives its whole frames, keeping a split frame's bytes at the
// front of rawBytes_ for the next read. With 16-bit stereo (4 bytes a frame), 10 bytes give 4
// samples and carry 2 bytes. It reads again until a frame is complete, so that 0 means only the
// end.
template <typename Sample>
std::size_t AudioReader::ReadRaw(Sample* samples, std::size_t max)
{
    const auto channels = static_cast<std::size_t>(outputChannels_);
    const std::size_t frameBytes = rawSampleBytes_ * channels;
    const std::size_t room = std::min(max / channels, kChunkFrames) * frameBytes;
    for (;;) {
        const ssize_t got = read(source_.Fd(), rawBytes_.data() + rawCarry_, room - rawCarry_);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw ToolError(std::string("read failed: ") + std::strerror(errno));
        }
        if (got == 0) {
            // Bytes of a frame that never became whole are counted, not decoded.
            droppedBytes_ = rawCarry_;
            return 0;
        }
        const std::size_t bytes = rawCarry_ + static_cast<std::size_t>(got);
        const std::size_t n = bytes / frameBytes * channels;
        DecodeRaw(rawBytes_.data(), n, samples);
        rawCarry_ = bytes % frameBytes;
        // The source and destination can overlap, hence memmove.
        std::memmove(rawBytes_.data(), rawBytes_.data() + bytes - rawCarry_, rawCarry_);
        if (n > 0) {
            return n;
        }
    }
}

void AudioReader::DecodeRaw(const std::uint8_t* bytes, std::size_t count, std::int16_t* samples)
{
    if (rawWidth_ == SampleWidth::k16) {
        sample_conversion::FromLittleEndian(bytes, count, samples);
        return;
    }
    // Other widths go through rawFloats_, which holds one chunk; ReadRaw never passes more than
    // that.
    DecodeRaw(bytes, count, rawFloats_.data());
    sample_conversion::ToInt16(rawFloats_.data(), count, samples);
}

void AudioReader::DecodeRaw(const std::uint8_t* bytes, std::size_t count, float* samples)
{
    if (rawWidth_ == SampleWidth::k16) {
        sample_conversion::FromLittleEndian(bytes, count, rawShorts_.data());
        sample_conversion::DownMix(rawShorts_.data(), count, 1, samples);
    } else if (rawWidth_ == SampleWidth::kFloat) {
        sample_conversion::FromLittleEndian(bytes, count, samples);
    } else {
        sample_conversion::FromLittleEndianPcm(bytes, count, static_cast<int>(rawSampleBytes_), samples);
    }
}

// The one place that reads decoded input. The caller gives either shorts or floats and null for
// the other. Once the input has ended or failed, ended_ keeps the decoder from being called again.
std::size_t AudioReader::ReadFrames(std::int16_t* shorts, float* floats, std::size_t frames)
{
    if (ended_) {
        return 0;
    }
    const auto wanted = static_cast<sf_count_t>(frames);
    const sf_count_t got = ffmpeg_             ? static_cast<sf_count_t>(ffmpeg_->ReadFrames(floats, frames))
                           : shorts != nullptr ? sf_readf_short(file_, shorts, wanted)
                                               : sf_readf_float(file_, floats, wanted);
    const bool failed = ffmpeg_ ? ffmpeg_->Failed() : got < 0 || sf_error(file_) != SF_ERR_NO_ERROR;
    const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
    framesRead_ += static_cast<std::int64_t>(n);
    // With 48000 frames announced and 40000 read, the input is still short; with 47990 read and a
    // tolerance of 1024 it counts as whole.
    const bool shortOfTheHeader = announcedFrames_ > framesRead_ + lengthTolerance_;
    // A failure after the announced length, or with no length announced, cannot be put down to a
    // cut file and is thrown as a read error.
    if (failed && !shortOfTheHeader) {
        throw ToolError("read failed: " + (ffmpeg_ ? ffmpeg_->Error() : SndfileMessage(sf_strerror(file_))));
    }
    // A decoder that stops on a cut frame (FLAC's "lost sync") ends the
    // input where a cut file ends: what came before it is kept.
    if (failed || n == 0) {
        // Frames that came together with the failure are still returned below; the next call gives
        // 0.
        ended_ = true;
        cutShort_ = shortOfTheHeader;
        if (cutShort_ && framesRead_ == 0) {
            char why[160];
            std::snprintf(why, sizeof why,
                          "no audio: the file ends before the first of the %.2f s its header announces (cut short)",
                          static_cast<double>(announcedFrames_) / info_.samplerate);
            throw ToolError(why);
        }
    }
    return n;
}

// One chunk of input frames as float with the output's channels, at frames_;
// 0 at the end.
std::size_t AudioReader::DecodeFrames()
{
    const std::size_t frames = decodeShorts_ ? ReadFrames(shortFrames_.data(), nullptr, kChunkFrames)
                                             : ReadFrames(nullptr, floatFrames_.data(), kChunkFrames);
    if (info_.channels != outputChannels_) {
        if (decodeShorts_) {
            sample_conversion::DownMix(shortFrames_.data(), frames, info_.channels, decoded_.data());
        } else {
            sample_conversion::DownMix(floatFrames_.data(), frames, info_.channels, decoded_.data());
        }
        // frames_ points into one of the reader's buffers, so its samples last only until the next
        // DecodeFrames.
        frames_ = decoded_.data();
    } else if (decodeShorts_) {
        // A "down-mix" of one channel is the scaling alone, x / 32768.
        sample_conversion::DownMix(shortFrames_.data(), frames * static_cast<std::size_t>(info_.channels), 1,
                                   decoded_.data());
        frames_ = decoded_.data();
    } else {
        frames_ = floatFrames_.data();
    }
    return frames;
}

namespace {

// The two overloads let ReadConverted serve both sample types from one body: this one converts to
// 16-bit, the other copies.
void Emit(const float* x, std::size_t count, std::int16_t* out)
{
    sample_conversion::ToInt16(x, count, out);
}

void Emit(const float* x, std::size_t count, float* out)
{
    std::copy(x, x + count, out);
}

}  // namespace

// Serves the caller from the current chunk and fetches another only when that is used up: with
// 4096 mono samples ready and a max of 3000, calls give 3000, then 1096, then start a new chunk.
template <typename Sample>
std::size_t AudioReader::ReadConverted(Sample* samples, std::size_t max)
{
    if (resampler_ == nullptr) {
        // Same rate: each chunk of frames goes straight out as samples.
        if (convertedPos_ == convertedLength_ && !inputDone_) {
            convertedLength_ = DecodeFrames() * static_cast<std::size_t>(outputChannels_);
            convertedPos_ = 0;
            inputDone_ = convertedLength_ == 0;
        }
        const std::size_t n = std::min(max, convertedLength_ - convertedPos_);
        Emit(frames_ + convertedPos_, n, samples);
        convertedPos_ += n;
        return n;
    }
    // soxr may take a chunk and give nothing yet while its filter fills, so this repeats until
    // samples come; returning 0 then would look like the end.
    while (convertedPos_ == convertedLength_ && !drained_) {
        const auto channels = static_cast<std::size_t>(outputChannels_);
        const std::size_t frames = inputDone_ ? 0 : DecodeFrames();
        inputDone_ = frames == 0;
        std::size_t produced = 0;
        // A null input tells soxr the input has ended and flushes its filter.
        const soxr_error_t error = soxr_process(resampler_, inputDone_ ? nullptr : frames_, frames, nullptr,
                                                converted_.data(), converted_.size() / channels, &produced);
        if (error != nullptr) {
            throw ToolError(std::string("resampling failed: ") + error);
        }
        convertedPos_ = 0;
        convertedLength_ = produced * channels;
        // The flush can take several calls, so the end is reached only when one of them, with the
        // input done, produces nothing.
        drained_ = inputDone_ && produced == 0;
    }
    const std::size_t n = std::min(max, convertedLength_ - convertedPos_);
    Emit(converted_.data() + convertedPos_, n, samples);
    convertedPos_ += n;
    return n;
}
