// FFmpeg's libraries as the tool uses them: their own log lines silenced
// (the tool says what matters, in one line), their error codes in words, and
// their I/O seeking in the tool's file descriptors.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

// What the decoder and the encoder both hold: I/O through the tool's own
// callbacks, a codec, and a frame and a packet to pass through it. Freed
// after the holder's own members, so a format context that uses the I/O is
// gone first.
struct CodecContexts {
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    CodecContexts() = default;
    CodecContexts(const CodecContexts&) = delete;
    CodecContexts& operator=(const CodecContexts&) = delete;
    ~CodecContexts()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

inline void SilenceFfmpeg()
{
    av_log_set_level(AV_LOG_QUIET);
}

inline std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// An AVIOContext seek callback's work on fd: a position, or AVSEEK_SIZE's
// question; an AVERROR on failure.
inline std::int64_t SeekDescriptor(int fd, std::int64_t offset, int whence)
{
    if ((whence & AVSEEK_SIZE) != 0) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}
