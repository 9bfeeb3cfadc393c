// The write path: 16-bit or float PCM into an OutputTarget in the output's
// format, at the sample width the format names (16, 24, 32-bit or float).
//
// Formats libsndfile can finish only by seeking (WAV's sizes, FLAC's
// STREAMINFO, MP3's LAME frame, AIFF, AU, CAF, ...) are written by libsndfile
// wherever the target allows seeking. On a pipe or a FIFO, WAV gets a
// streaming header (sizes unknown, 0xFFFFFFFF, as sox and ffmpeg write on a
// pipe) followed by the samples as they come; the formats libsndfile writes
// front to back (Ogg Vorbis and Opus) stream; the others are finished in an
// unnamed temporary file and then copied out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sndfile.h>

#include "aac_encoder.h"
#include "encoder_output.h"
#include "output_format.h"
#include "output_target.h"
#include "sample_sink.h"
#include "sndfile_encoder.h"

class AudioWriter : public SampleSink {
public:
    // expectedBytes: an upper bound on the audio data to come (as Write
    // takes it), -1 if unknown (it decides between WAV and RF64).
    // floatSamples: Write takes 32-bit floats, else 16-bit samples. Throws
    // ToolError (its subject the target's name).
    AudioWriter(OutputTarget& target, const OutputFormat& format, int rate, int channels, std::int64_t expectedBytes,
                const EncoderSettings& settings = {}, bool floatSamples = false);
    ~AudioWriter() override;
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // bytes holds little-endian samples (16-bit or float, as constructed),
    // interleaved; count is bytes of whole frames. Throws ToolError.
    void Write(const std::uint8_t* bytes, std::size_t count) override;
    // Finishes the encoding (headers, the copy from a spool); the target is
    // then ready for Commit. Throws ToolError.
    void Finish();

private:
    void StartAac(int rate, int channels, const EncoderSettings& settings);
    void Flush();
    void FinishSndfile();
    void CopyOutSpool();
    // Write and Flush where the samples are converted to another width.
    void WriteWide(const std::uint8_t* bytes, std::size_t count);
    // Adds bytes to the file's data, which a plain WAV holds only up to 4 GiB.
    void CountDataBytes(std::int64_t bytes);
    void FlushWide();
    void WriteBytes(int fd, const std::uint8_t* bytes, std::size_t count);
    [[noreturn]] void Fail(const std::string& what, int error);
    // The encoder's output failed: the target, or the spool in $TMPDIR.
    [[noreturn]] void FailEncoding();

    OutputTarget& target_;
    OutputFormat format_;
    std::unique_ptr<EncoderOutput> output_;  // where libsndfile writes, when it does
    SNDFILE* file_ = nullptr;                // libsndfile's encoder, when it writes
    std::unique_ptr<AacEncoder> aac_;        // FFmpeg's, for M4A
    int channels_ = 1;
    int spoolFd_ = -1;                   // where libsndfile writes when the target cannot take it
    std::vector<std::int16_t> samples_;  // gathered for libsndfile
    std::size_t bufferedSamples_ = 0;
    std::optional<SampleWidth> width_;  // the file's samples; none: a lossy codec's
    std::size_t inBytes_ = 2;           // bytes of one sample as Write takes it
    bool wide_ = false;                 // converted: float samples in, or a width other than 16 out
    std::vector<float> floats_;         // gathered samples, when wide
    std::vector<std::int32_t> ints_;    // floats_ at the file's PCM width
    std::vector<std::uint8_t> packed_;  // ints_ or floats_ as bytes, for a streaming WAV
    bool plainWav_ = false;             // libsndfile writes 32-bit WAV sizes: guard them
    std::int64_t dataBytes_ = 0;
};
