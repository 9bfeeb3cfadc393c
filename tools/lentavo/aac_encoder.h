// M4A output: AAC from libavcodec's own encoder in an MP4 (iPod M4A)
// container from libavformat, written to a file descriptor that allows
// seeking (the container's index is written at the end).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class AacEncoder {
public:
    // Throws ToolError (subject name) where the encoder cannot be set up,
    // such as a rate AAC does not take.
    AacEncoder(int fd, int rate, int channels, int kbps, const std::string& name);
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    // Interleaved 16-bit samples, whole frames. Throws ToolError.
    void Write(const std::int16_t* samples, std::size_t frames);
    // The last frames and the container's index. Throws ToolError.
    void Finish();

    // "at 44100 Hz: AAC takes ..." when the encoder refuses rate, else empty.
    static std::string RateRefusal(int rate);

private:
    struct Impl;
    void Encode(bool last);
    [[noreturn]] void Fail(const std::string& what, int code) const;

    std::unique_ptr<Impl> impl_;
    std::string name_;
};
