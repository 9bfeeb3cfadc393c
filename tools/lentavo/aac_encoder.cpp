/*
 * Turns interleaved 16-bit samples into AAC inside an M4A container on a descriptor the caller
 * provides. The constructor sets up encoder and muxer and writes the container's header; Write
 * then gathers samples in one reused frame, and Encode sends each full frame and passes the
 * resulting packets to the muxer. The muxer's bytes leave through WriteFd and SeekFd, which note a
 * system error in the shared Sink so that Fail can name it. Finish has to follow the last Write:
 * it encodes the remainder, drains the encoder and writes the trailer, none of which the
 * destructor does.
 */
#include "aac_encoder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ffmpeg_support.h"
#include "tool_error.h"

namespace {

constexpr int kIoBufferBytes = 1 << 16;
constexpr int kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

struct Sink {
    int fd = -1;
    int error = 0;  // errno of the first failed write or seek
};

int WriteFd(void* opaque, std::uint8_t* bytes, int count)
{
    auto* sink = static_cast<Sink*>(opaque);
    for (int done = 0; done < count;) {
        const ssize_t put = write(sink->fd, bytes + done, static_cast<std::size_t>(count - done));
        // An interrupted write put nothing out, so the same bytes are tried again.
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno; ENOSPC stands in, so that the sink's error is nonzero
        // and the loop cannot spin.
        if (put <= 0) {
            sink->error = put < 0 ? errno : ENOSPC;
            return AVERROR(sink->error);
        }
        done += static_cast<int>(put);
    }
    return count;
}

std::int64_t SeekFd(void* opaque, std::int64_t offset, int whence)
{
    auto* sink = static_cast<Sink*>(opaque);
    const std::int64_t at = SeekDescriptor(sink->fd, offset, whence);
    if (at < 0) {
        sink->error = errno;
    }
    return at;
}

}  // namespace

struct AacEncoder::Impl : CodecContexts {
    // The I/O context keeps this member's address, so an Impl must stay where it was allocated.
    Sink sink;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    int channels = 0;
    int filled = 0;  // frames gathered in frame
    std::int64_t pts = 0;
    bool headerWritten = false;

    // Runs before the base's destructor, so the format context and its streams go first;
    // avformat_free_context does not free pb.
    ~Impl()
    {
        if (format != nullptr) {
            avformat_free_context(format);
        }
    }
};

std::string AacEncoder::RateRefusal(int rate)
{
    for (const int r : kAacRates) {
        if (r == rate) {
            return {};
        }
    }
    return "at " + std::to_string(rate) +
           " Hz: AAC takes 7350 up to 96000 Hz at the MPEG rates; give --rate 44100 "
           "or 48000";
}

AacEncoder::AacEncoder(int fd, int rate, int channels, int kbps, const std::string& name)
    : impl_(std::make_unique<Impl>()), name_(name)
{
    SilenceFfmpeg();
    Impl& d = *impl_;
    d.sink.fd = fd;
    d.channels = channels;
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) {
        throw ToolError("cannot write M4A: this libavcodec has no AAC encoder", name_);
    }
    if (avformat_alloc_output_context2(&d.format, nullptr, "ipod", nullptr) < 0 || d.format == nullptr) {
        throw ToolError("cannot write M4A: this libavformat has no M4A muxer", name_);
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    d.io =
        buffer == nullptr ? nullptr : avio_alloc_context(buffer, kIoBufferBytes, 1, &d.sink, nullptr, WriteFd, SeekFd);
    d.codec = avcodec_alloc_context3(aac);
    d.stream = avformat_new_stream(d.format, nullptr);
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (d.io == nullptr || d.codec == nullptr || d.stream == nullptr || d.frame == nullptr || d.packet == nullptr) {
        // The buffer belongs to the I/O context once that exists; only when its creation failed is
        // it freed here. av_free takes null.
        av_free(d.io == nullptr ? buffer : nullptr);
        throw std::bad_alloc();
    }
    d.format->pb = d.io;
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    d.codec->sample_rate = rate;
    av_channel_layout_default(&d.codec->ch_layout, channels);
    d.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d.codec->bit_rate = static_cast<std::int64_t>(kbps) * 1000;
    d.codec->time_base = AVRational{1, rate};
    // Such containers hold the codec's configuration once in their header, so the flag must be set
    // before avcodec_open2 produces it, and the parameters are copied to the stream only after
    // that.
    if ((d.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        d.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int code = avcodec_open2(d.codec, aac, nullptr);
    if (code < 0) {
        Fail("cannot set up the AAC encoder", code);
    }
    avcodec_parameters_from_context(d.stream->codecpar, d.codec);
    // Only a proposal: avformat_write_header may choose another time base, which is why Encode
    // rescales each packet.
    d.stream->time_base = AVRational{1, rate};
    d.frame->nb_samples = d.codec->frame_size;
    d.frame->format = AV_SAMPLE_FMT_FLTP;
    d.frame->sample_rate = rate;
    av_channel_layout_copy(&d.frame->ch_layout, &d.codec->ch_layout);
    if (av_frame_get_buffer(d.frame, 0) < 0) {
        throw std::bad_alloc();
    }
    if ((code = avformat_write_header(d.format, nullptr)) < 0) {
        Fail("cannot write", code);
    }
    d.headerWritten = true;
}

AacEncoder::~AacEncoder() = default;

// An errno kept by the sink wins over libav's code, which may be 0 or less exact when a buffered
// write failed earlier.
void AacEncoder::Fail(const std::string& what, int code) const
{
    const int error = impl_->sink.error;
    throw ToolError(what + ": " + (error != 0 ? std::strerror(error) : AvError(code)), name_);
}

// Splits the interleaved samples into one float plane per channel: in stereo, frame 3 of channel 1
// is samples[7], and -32768 becomes -1.0. A part-filled frame waits for the next call or for
// Finish.
void AacEncoder::Write(const std::int16_t* samples, std::size_t frames)
{
    Impl& d = *impl_;
    const auto channels = static_cast<std::size_t>(d.channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            reinterpret_cast<float*>(d.frame->data[c])[d.filled] =
                static_cast<float>(samples[i * channels + c]) / 32768.0f;
        }
        if (++d.filled == d.frame->nb_samples) {
            Encode(false);
        }
    }
}

// Hands the gathered frame (or, last, the end) to the encoder and writes the
// packets it gives.
void AacEncoder::Encode(bool last)
{
    Impl& d = *impl_;
    int code = 0;
    if (d.filled > 0) {
        const int full = d.frame->nb_samples;
        // A short last frame must not carry samples left from the frame before. The full size is
        // put back afterwards because Write compares filled with it.
        d.frame->nb_samples = d.filled;
        d.frame->pts = d.pts;
        d.pts += d.filled;
        code = avcodec_send_frame(d.codec, d.frame);
        d.frame->nb_samples = full;
        d.filled = 0;
        if (code < 0) {
            Fail("cannot encode AAC", code);
        }
        // The encoder may still hold a reference to the frame's buffers; this gives the frame its
        // own copy before Write fills it again.
        if (av_frame_make_writable(d.frame) < 0) {
            throw std::bad_alloc();
        }
    }
    // A null frame starts draining: the loop below then ends with AVERROR_EOF instead of EAGAIN,
    // which asks for more input.
    if (last && (code = avcodec_send_frame(d.codec, nullptr)) < 0) {
        Fail("cannot encode AAC", code);
    }
    for (;;) {
        code = avcodec_receive_packet(d.codec, d.packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
            return;
        }
        if (code < 0) {
            Fail("cannot encode AAC", code);
        }
        av_packet_rescale_ts(d.packet, d.codec->time_base, d.stream->time_base);
        d.packet->stream_index = d.stream->index;
        code = av_interleaved_write_frame(d.format, d.packet);
        if (code < 0 || d.sink.error != 0) {
            Fail("cannot write", code);
        }
    }
}

void AacEncoder::Finish()
{
    Impl& d = *impl_;
    Encode(true);
    int code = av_write_trailer(d.format);
    // The trailer may still sit in the I/O buffer, so it is flushed before the errors are checked.
    avio_flush(d.io);
    if (code < 0 || d.sink.error != 0 || d.io->error < 0) {
        Fail("cannot write", code < 0 ? code : d.io->error);
    }
}
