#include "audio_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sample_conversion.h"
#include "sndfile_open.h"
#include "tool_error.h"

namespace {

constexpr std::size_t kChunkFrames = 4096;
// Rates outside this range are taken for a corrupt header, not for audio.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;

// libsndfile notes in its log when a chunk's declared size runs past the end
// of the file, as "data : 16000 (should be 9956)".
bool DataChunkRunsPastEnd(SNDFILE* file)
{
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* line = log; line != nullptr && *line != '\0';) {
        long long declared = 0;
        long long actual = 0;
        if (std::sscanf(line, "data : %lld (should be %lld)", &declared, &actual) == 2 && actual < declared) {
            return true;
        }
        line = std::strchr(line, '\n');
        if (line != nullptr) {
            ++line;
        }
    }
    return false;
}

std::string Describe(const SF_INFO& info)
{
    return std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
           (info.channels == 1 ? " channel" : " channels");
}

// libsndfile's words for a header it parsed but found without a sample rate.
bool IsMissingRate(const char* why)
{
    return std::strstr(why, "SF_INFO struct incomplete") != nullptr;
}

}  // namespace

AudioReader::AudioReader(const std::string& path, bool raw, int outputRate)
    : source_(path, raw), outputRate_(outputRate), raw_(raw)
{
    if (raw) {
        rawBytes_.resize(2 * kChunkFrames + 1);
        if (source_.IsFile()) {
            const off_t size = lseek(source_.Fd(), 0, SEEK_END);
            lseek(source_.Fd(), 0, SEEK_SET);
            if (size >= 0) {
                knownSamples_ = size / 2;
                knownSeconds_ = static_cast<double>(knownSamples_) / outputRate;
            }
        }
        return;
    }
    file_ = OpenSndfileOnDuplicate(source_.Fd(), SFM_READ, &info_);
    if (file_ == nullptr) {
        const char* why = sf_strerror(nullptr);
        if (IsMissingRate(why)) {
            throw ToolError("not audio lentavo can use: its header gives a sample rate of 0 Hz");
        }
        throw ToolError(std::string("not audio that libsndfile can read (") + why + ")");
    }
    if (info_.channels < 1 || info_.samplerate < kMinRate || info_.samplerate > kMaxRate) {
        const std::string what = "unsupported format: " + Describe(info_);
        Close();
        throw ToolError(what);
    }
    cutShort_ = DataChunkRunsPastEnd(file_);
    const bool seekable = info_.seekable != 0 && info_.frames > 0 && info_.frames < SF_COUNT_MAX;
    if (seekable) {
        knownSeconds_ = static_cast<double>(info_.frames) / info_.samplerate;
    }
    // libsndfile reads no further than the header's length, on a pipe too,
    // so that length bounds the output. Resampling gives about frames *
    // ratio samples; the margin covers rounding and the filter's tail.
    if (info_.frames > 0 && info_.frames < SF_COUNT_MAX / 8) {
        knownSamples_ = static_cast<std::int64_t>(static_cast<double>(info_.frames) * outputRate / info_.samplerate) + 64;
    }

    decodeShorts_ = (info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    direct_ = decodeShorts_ && info_.samplerate == outputRate && info_.channels == 1;
    if (direct_) {
        return;
    }
    if (info_.samplerate != outputRate || info_.channels != 1) {
        conversion_ = Describe(info_);
    }
    const std::size_t interleaved = kChunkFrames * static_cast<std::size_t>(info_.channels);
    if (decodeShorts_) {
        shortFrames_.resize(interleaved);
    } else {
        floatFrames_.resize(interleaved);
    }
    mono_.resize(kChunkFrames);
    if (info_.samplerate != outputRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler_ = soxr_create(info_.samplerate, outputRate, 1, &error, &io, &quality, nullptr);
        if (resampler_ == nullptr) {
            Close();
            throw ToolError(std::string("cannot resample: ") + (error != nullptr ? error : "unknown error"));
        }
        // Room for one chunk's output at the highest ratio, plus the filter's tail.
        converted_.resize(kChunkFrames * static_cast<std::size_t>(outputRate) / kMinRate + 4096);
    }
}

AudioReader::~AudioReader()
{
    Close();
}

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
}

std::size_t AudioReader::Read(std::int16_t* samples, std::size_t max)
{
    std::size_t got = 0;
    if (raw_) {
        got = ReadRaw(samples, max);
    } else if (direct_) {
        const sf_count_t n = sf_read_short(file_, samples, static_cast<sf_count_t>(max));
        if (n < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
            throw ToolError(std::string("read failed: ") + sf_strerror(file_));
        }
        got = static_cast<std::size_t>(n);
    } else {
        got = ReadConverted(samples, max);
    }
    if (got == 0) {
        source_.CheckStreamCompleted();
    }
    return got;
}

std::size_t AudioReader::ReadRaw(std::int16_t* samples, std::size_t max)
{
    const std::size_t room = std::min(max, kChunkFrames) * 2;
    for (;;) {
        const ssize_t got = read(source_.Fd(), rawBytes_.data() + rawCarry_, room - rawCarry_);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw ToolError(std::string("read failed: ") + std::strerror(errno));
        }
        if (got == 0) {
            droppedOddByte_ = rawCarry_ != 0;
            return 0;
        }
        const std::size_t bytes = rawCarry_ + static_cast<std::size_t>(got);
        const std::size_t n = bytes / 2;
        sample_conversion::FromLittleEndian(rawBytes_.data(), n, samples);
        rawCarry_ = bytes % 2;
        if (rawCarry_ != 0) {
            rawBytes_[0] = rawBytes_[bytes - 1];
        }
        if (n > 0) {
            return n;
        }
    }
}

// One chunk of input frames, down-mixed into mono_; 0 at the end.
std::size_t AudioReader::DecodeMono()
{
    const sf_count_t got = decodeShorts_
                               ? sf_readf_short(file_, shortFrames_.data(), static_cast<sf_count_t>(kChunkFrames))
                               : sf_readf_float(file_, floatFrames_.data(), static_cast<sf_count_t>(kChunkFrames));
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
        throw ToolError(std::string("read failed: ") + sf_strerror(file_));
    }
    const auto frames = static_cast<std::size_t>(got);
    if (decodeShorts_) {
        sample_conversion::DownMix(shortFrames_.data(), frames, info_.channels, mono_.data());
    } else {
        sample_conversion::DownMix(floatFrames_.data(), frames, info_.channels, mono_.data());
    }
    return frames;
}

std::size_t AudioReader::ReadConverted(std::int16_t* samples, std::size_t max)
{
    if (resampler_ == nullptr) {
        // Same rate: each chunk of frames goes straight out as samples.
        if (convertedPos_ == convertedLength_ && !inputDone_) {
            convertedLength_ = DecodeMono();
            convertedPos_ = 0;
            inputDone_ = convertedLength_ == 0;
        }
        const std::size_t n = std::min(max, convertedLength_ - convertedPos_);
        sample_conversion::ToInt16(mono_.data() + convertedPos_, n, samples);
        convertedPos_ += n;
        return n;
    }
    while (convertedPos_ == convertedLength_ && !drained_) {
        const std::size_t monoFrames = inputDone_ ? 0 : DecodeMono();
        inputDone_ = monoFrames == 0;
        std::size_t produced = 0;
        // A null input tells soxr the input has ended and flushes its filter.
        const soxr_error_t error = soxr_process(resampler_, inputDone_ ? nullptr : mono_.data(), monoFrames, nullptr,
                                                converted_.data(), converted_.size(), &produced);
        if (error != nullptr) {
            throw ToolError(std::string("resampling failed: ") + error);
        }
        convertedPos_ = 0;
        convertedLength_ = produced;
        drained_ = inputDone_ && produced == 0;
    }
    const std::size_t n = std::min(max, convertedLength_ - convertedPos_);
    sample_conversion::ToInt16(converted_.data() + convertedPos_, n, samples);
    convertedPos_ += n;
    return n;
}
