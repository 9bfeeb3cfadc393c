// Reads any audio file libsndfile knows as 8 kHz mono 16-bit samples,
// down-mixing and resampling (libsoxr) on the way when needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sndfile.h>
#include <soxr.h>

class AudioReader {
public:
    static constexpr int kRate = 8000;

    // path "-" reads standard input. Throws ToolError.
    AudioReader(const std::string& path, bool raw);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Up to max samples; 0 only at the end of the input. Throws ToolError.
    std::size_t Read(std::int16_t* samples, std::size_t max);

    // "44100 Hz, 2 channels" when the input is converted, else empty.
    const std::string& Conversion() const { return conversion_; }
    // The header promised more audio than the file holds.
    bool CutShort() const { return cutShort_; }
    // Input length in seconds at 8 kHz if known up front, else negative.
    double KnownSeconds() const { return knownSeconds_; }

private:
    std::size_t ReadConverted(std::int16_t* samples, std::size_t max);

    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    soxr_t resampler_ = nullptr;
    std::vector<float> frames_;     // interleaved input frames
    std::vector<float> mono_;       // down-mixed
    std::vector<float> converted_;  // resampled, not yet handed out
    std::size_t convertedPos_ = 0;
    std::size_t convertedLength_ = 0;
    bool inputDone_ = false;
    bool drained_ = false;
    std::string conversion_;
    bool cutShort_ = false;
    double knownSeconds_ = -1.0;
};
