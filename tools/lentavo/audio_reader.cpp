#include "audio_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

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

std::int16_t ToSample(float x)
{
    const double scaled = std::nearbyint(static_cast<double>(x) * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

AudioReader::AudioReader(const std::string& path, bool raw)
{
    if (raw) {
        info_.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        info_.samplerate = kRate;
        info_.channels = 1;
    }
    int fd = 0;
    bool closeFd = false;
    if (path != "-") {
        fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            throw ToolError(std::string("cannot open: ") + std::strerror(errno));
        }
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            throw ToolError("is a directory, not an audio file");
        }
        closeFd = true;
    }
    file_ = sf_open_fd(fd, SFM_READ, &info_, closeFd ? SF_TRUE : SF_FALSE);
    if (file_ == nullptr) {
        const std::string why = sf_strerror(nullptr);
        if (closeFd) {
            close(fd);
        }
        throw ToolError("not audio that libsndfile can read (" + why + ")");
    }
    if (info_.channels < 1 || info_.samplerate < kMinRate || info_.samplerate > kMaxRate) {
        const std::string what = "unsupported format: " + Describe(info_);
        sf_close(file_);
        file_ = nullptr;
        throw ToolError(what);
    }
    cutShort_ = DataChunkRunsPastEnd(file_);
    const bool seekable = info_.seekable != 0 && info_.frames > 0 && info_.frames < SF_COUNT_MAX;
    if (seekable) {
        knownSeconds_ = static_cast<double>(info_.frames) / info_.samplerate;
    }

    if (info_.samplerate == kRate && info_.channels == 1) {
        return;
    }
    conversion_ = Describe(info_);
    frames_.resize(kChunkFrames * static_cast<std::size_t>(info_.channels));
    mono_.resize(kChunkFrames);
    if (info_.samplerate != kRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler_ = soxr_create(info_.samplerate, kRate, 1, &error, &io, &quality, nullptr);
        if (resampler_ == nullptr) {
            sf_close(file_);
            file_ = nullptr;
            throw ToolError(std::string("cannot resample: ") + (error != nullptr ? error : "unknown error"));
        }
        // Room for one chunk's output at the highest ratio, plus the filter's tail.
        converted_.resize(kChunkFrames * kRate / kMinRate + 4096);
    } else {
        converted_.resize(kChunkFrames);
    }
}

AudioReader::~AudioReader()
{
    if (resampler_ != nullptr) {
        soxr_delete(resampler_);
    }
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

std::size_t AudioReader::Read(std::int16_t* samples, std::size_t max)
{
    if (conversion_.empty()) {
        const sf_count_t got = sf_read_short(file_, samples, static_cast<sf_count_t>(max));
        if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
            throw ToolError(std::string("read failed: ") + sf_strerror(file_));
        }
        return static_cast<std::size_t>(got);
    }
    return ReadConverted(samples, max);
}

std::size_t AudioReader::ReadConverted(std::int16_t* samples, std::size_t max)
{
    while (convertedPos_ == convertedLength_ && !drained_) {
        std::size_t monoFrames = 0;
        if (!inputDone_) {
            const sf_count_t got = sf_readf_float(file_, frames_.data(), static_cast<sf_count_t>(kChunkFrames));
            if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
                throw ToolError(std::string("read failed: ") + sf_strerror(file_));
            }
            monoFrames = static_cast<std::size_t>(got);
            inputDone_ = monoFrames == 0;
            const std::size_t channels = static_cast<std::size_t>(info_.channels);
            for (std::size_t f = 0; f < monoFrames; ++f) {
                float sum = 0.0f;
                for (std::size_t ch = 0; ch < channels; ++ch) {
                    sum += frames_[f * channels + ch];
                }
                mono_[f] = sum / static_cast<float>(channels);
            }
        }
        convertedPos_ = 0;
        if (resampler_ == nullptr) {
            std::copy(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(monoFrames), converted_.begin());
            convertedLength_ = monoFrames;
            drained_ = inputDone_;
            continue;
        }
        std::size_t produced = 0;
        // A null input tells soxr the input has ended and flushes its filter.
        const soxr_error_t error = soxr_process(resampler_, inputDone_ ? nullptr : mono_.data(), monoFrames, nullptr,
                                                converted_.data(), converted_.size(), &produced);
        if (error != nullptr) {
            throw ToolError(std::string("resampling failed: ") + error);
        }
        convertedLength_ = produced;
        drained_ = inputDone_ && produced == 0;
    }
    const std::size_t n = std::min(max, convertedLength_ - convertedPos_);
    for (std::size_t i = 0; i < n; ++i) {
        samples[i] = ToSample(converted_[convertedPos_ + i]);
    }
    convertedPos_ += n;
    return n;
}
