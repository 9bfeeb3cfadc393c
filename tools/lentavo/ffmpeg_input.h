// Inputs libsndfile cannot read (AAC/M4A, WMA, Opus in other containers,
// ...) decoded with FFmpeg's libraries: libavformat finds the first audio
// stream, libavcodec decodes it and libswresample hands it out as
// interleaved float frames at the stream's own rate and channels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class FfmpegInput {
public:
    // Reads the file open at fd (a regular file: FFmpeg seeks in it).
    // Returns null where FFmpeg finds no audio stream it decodes, with
    // *why saying what it found.
    static std::unique_ptr<FfmpegInput> Open(int fd, std::string* why);
    ~FfmpegInput();
    FfmpegInput(const FfmpegInput&) = delete;
    FfmpegInput& operator=(const FfmpegInput&) = delete;

    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    // The frames the container announces, or -1 when it announces no length.
    std::int64_t AnnouncedFrames() const { return announcedFrames_; }
    // Encoders pad and trim a few frames (AAC's 1024 of priming), so a
    // decoded length within this many frames of the announced one is whole.
    std::int64_t LengthTolerance() const;
    // A lossy codec (AAC, WMA, Opus, ...), whose bit rate a lossy output keeps.
    bool Lossy() const { return lossy_; }
    // "AAC (Advanced Audio Coding) in QuickTime / MOV", for messages.
    const std::string& Description() const { return description_; }

    // Up to frames interleaved frames into out; 0 at the end. Stops early
    // (returning what came before) where the data ends inside a packet or
    // a packet does not decode; Failed() then says so.
    std::size_t ReadFrames(float* out, std::size_t frames);
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    struct Impl;
    FfmpegInput() = default;
    bool DecodeMore();

    std::unique_ptr<Impl> impl_;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t announcedFrames_ = -1;
    bool lossy_ = false;
    std::string description_;
    std::string error_;
};
