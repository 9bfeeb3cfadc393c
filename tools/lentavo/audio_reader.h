// The read path: any input libsndfile reads (or headerless 16-bit PCM), from
// a file, a FIFO or standard input, as interleaved 16-bit samples: either
// down-mixed to mono at one rate (the classic engine's format), or with the
// input's own channels at its own rate or at another, resampled (libsoxr)
// on the way when needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>
#include <soxr.h>

#include "announced_length.h"
#include "ffmpeg_input.h"
#include "input_source.h"
#include "output_format.h"

// What the reader hands out.
struct ReadLayout {
    int rate = 0;       // 0: the input's own
    bool mono = false;  // down-mix every channel into one; else keep them
    // Headerless input's channels and samples (little-endian).
    int rawChannels = 1;
    SampleWidth rawWidth = SampleWidth::k16;
};

class AudioReader {
public:
    // path "-" reads standard input; raw: headerless PCM as layout
    // describes it, at layout.rate (which must be given then).
    // Throws ToolError.
    AudioReader(const std::string& path, bool raw, ReadLayout layout);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Up to max samples (max at least Channels()), always whole frames; 0
    // only at the end of the input. Throws ToolError.
    std::size_t Read(std::int16_t* samples, std::size_t max);
    // As floats (x / 32768 for 16-bit input), once DeliverFloats was called.
    std::size_t Read(float* samples, std::size_t max);
    // Before the first Read: samples are handed out as float, which keeps
    // wider input (24-bit, 32-bit, float) as it is.
    void DeliverFloats();
    // Before the first Read: samples are handed out at rate (resampled),
    // whatever layout.rate said; headerless input keeps its rate.
    void ResampleTo(int rate);

    // The samples Read hands out.
    int Rate() const { return outputRate_; }
    int Channels() const { return outputChannels_; }
    // "44100 Hz, 2 channels to 8000 Hz mono" when the rate or channels are
    // converted, else empty.
    const std::string& Conversion() const { return conversion_; }
    // Once Read has given 0: the header promised more audio than the input
    // held (or than its decoder could take from it).
    bool CutShort() const { return cutShort_; }
    // Frames of input decoded so far, and those the header announces (-1
    // when it announces none).
    std::int64_t FramesRead() const { return framesRead_; }
    std::int64_t AnnouncedFrames() const { return announcedFrames_; }
    // The bit rate of a lossy input (MP3, Vorbis, Opus) in a file, in kbps:
    // its size over its length; 0 for any other.
    int InputKbps() const;
    // The input's own rate.
    int InputRate() const { return raw_ ? outputRate_ : info_.samplerate; }
    // The input's own sample width: 24 or 32-bit or float where its encoding
    // has one, else 16 (lossy codecs and what FFmpeg decodes included).
    SampleWidth InputWidth() const;
    // Headerless input ended inside a frame: the bytes of it left out.
    std::size_t DroppedBytes() const { return droppedBytes_; }
    // The input is a regular file (or was spooled into one).
    bool FromFile() const { return source_.IsFile(); }
    // Input length in seconds if known up front, else negative.
    double KnownSeconds() const { return knownSeconds_; }
    // At most this many samples will come, if known up front; else -1.
    std::int64_t KnownSamples() const { return knownSamples_; }

private:
    template <typename Sample>
    std::size_t ReadRaw(Sample* samples, std::size_t max);
    // count headerless samples from bytes.
    void DecodeRaw(const std::uint8_t* bytes, std::size_t count, std::int16_t* samples);
    void DecodeRaw(const std::uint8_t* bytes, std::size_t count, float* samples);
    template <typename Sample>
    std::size_t ReadConverted(Sample* samples, std::size_t max);
    std::size_t DecodeFrames();
    // Up to frames frames from libsndfile, as shorts or as floats.
    std::size_t ReadFrames(std::int16_t* shorts, float* floats, std::size_t frames);
    void SetUpConversion();
    void Close();
    // Takes a file libsndfile refused through FFmpeg, if it reads it.
    bool OpenWithFfmpeg();

    InputSource source_;
    int outputRate_;
    int outputChannels_ = 1;
    bool mono_ = false;
    bool raw_;
    std::unique_ptr<FileOfClaimedLength> uncut_;  // how a cut file libsndfile refused is read
    SNDFILE* file_ = nullptr;
    std::unique_ptr<FfmpegInput> ffmpeg_;  // what libsndfile refused, if FFmpeg reads it
    std::int64_t lengthTolerance_ = 0;     // frames a whole input may fall short of its announced length
    SF_INFO info_{};
    bool direct_ = false;        // already 16-bit with the output's rate and channels
    bool decodeShorts_ = false;  // 16-bit PCM: read as shorts and scale here
    soxr_t resampler_ = nullptr;
    std::vector<std::int16_t> shortFrames_;  // interleaved input frames
    std::vector<float> floatFrames_;         // interleaved input frames
    std::vector<float> decoded_;             // the output's channels, at the input's rate
    const float* frames_ = nullptr;          // the last chunk decoded: decoded_ or floatFrames_
    std::vector<float> converted_;           // resampled, not yet handed out
    std::vector<std::uint8_t> rawBytes_;
    std::vector<float> rawFloats_;         // wider headerless samples on their way to 16 bits
    std::vector<std::int16_t> rawShorts_;  // 16-bit headerless samples on their way to float
    std::size_t rawSampleBytes_ = 2;
    SampleWidth rawWidth_ = SampleWidth::k16;
    std::size_t rawCarry_ = 0;  // bytes of a frame split between reads
    std::size_t convertedPos_ = 0;
    std::size_t convertedLength_ = 0;
    bool inputDone_ = false;
    bool drained_ = false;
    std::string conversion_;
    bool cutShort_ = false;
    bool ended_ = false;
    std::int64_t framesRead_ = 0;
    std::int64_t announcedFrames_ = -1;
    std::size_t droppedBytes_ = 0;
    double knownSeconds_ = -1.0;
    std::int64_t knownSamples_ = -1;
};
