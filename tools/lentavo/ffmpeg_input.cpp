/*
 * Decodes the audio of an open file with FFmpeg and hands it out as interleaved floats. Open
 * builds the whole chain (I/O callbacks, demuxer, decoder, sample converter) and fills in the
 * rate, channels and announced length; a file it cannot use gives null and a reason, while a
 * failed allocation throws. ReadFrames then drains a buffer of converted samples and has
 * DecodeMore refill it one decoded frame at a time. A failure while decoding is kept in error_ and
 * ends the input, so the caller has to look at Failed() once the frames stop.
 */
#include "ffmpeg_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "ffmpeg_support.h"

namespace {

constexpr int kIoBufferBytes = 1 << 16;
// Below this, libavformat only guessed the format from a few bytes (as it
// does for many a file of another kind); such a guess is not taken.
constexpr int kMinProbeScore = AVPROBE_SCORE_MAX / 4;

int ReadFd(void* opaque, std::uint8_t* buffer, int size)
{
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t got = read(fd, buffer, static_cast<std::size_t>(size));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return AVERROR(errno);
        }
        // libavformat takes AVERROR_EOF, not a count of 0, as the end of the data.
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }
}

std::int64_t SeekFd(void* opaque, std::int64_t offset, int whence)
{
    return SeekDescriptor(*static_cast<int*>(opaque), offset, whence);
}

}  // namespace

struct FfmpegInput::Impl : CodecContexts {
    int fd = -1;
    AVFormatContext* format = nullptr;
    SwrContext* swr = nullptr;
    int stream = -1;
    std::vector<float> pending;  // decoded frames not yet handed out, interleaved
    std::size_t pendingPos = 0;
    bool flushed = false;  // the demuxer ended; the decoder is being drained
    bool ended = false;

    // This body runs before the base class's destructor, so the demuxer is closed while its
    // AVIOContext still exists. The descriptor is only borrowed and stays open.
    ~Impl()
    {
        swr_free(&swr);
        avformat_close_input(&format);
    }
};

FfmpegInput::~FfmpegInput() = default;

std::unique_ptr<FfmpegInput> FfmpegInput::Open(int fd, std::string* why)
{
    SilenceFfmpeg();
    std::unique_ptr<FfmpegInput> input(new FfmpegInput);
    input->impl_ = std::make_unique<Impl>();
    Impl& d = *input->impl_;
    d.fd = fd;
    // The offset may have been moved by an earlier reader, and probing has to see the first bytes.
    // A pipe fails here.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        *why = "cannot seek in it";
        return nullptr;
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    // The callbacks keep the address of d.fd, which holds because Impl lives on the heap and does
    // not move when the FfmpegInput pointer is returned.
    d.io = buffer == nullptr ? nullptr : avio_alloc_context(buffer, kIoBufferBytes, 0, &d.fd, ReadFd, nullptr, SeekFd);
    d.format = avformat_alloc_context();
    if (d.io == nullptr || d.format == nullptr) {
        // Once the context exists it owns the buffer, and the CodecContexts destructor frees both;
        // only without a context is the buffer still loose.
        av_free(d.io == nullptr ? buffer : nullptr);
        throw std::bad_alloc();
    }
    d.format->pb = d.io;
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    int code = avformat_open_input(&d.format, nullptr, nullptr, nullptr);
    if (code < 0) {
        d.format = nullptr;  // freed by the failed open
        *why = AvError(code);
        return nullptr;
    }
    if (d.format->probe_score < kMinProbeScore) {
        *why = "no format known from its contents";
        return nullptr;
    }
    if ((code = avformat_find_stream_info(d.format, nullptr)) < 0) {
        *why = AvError(code);
        return nullptr;
    }
    const AVCodec* decoder = nullptr;
    // libavformat ranks the audio streams itself, and passing &decoder makes it choose one that
    // has a decoder.
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (d.stream < 0 || decoder == nullptr) {
        *why = d.stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its audio" : "no audio stream in it";
        return nullptr;
    }
    const AVStream* stream = d.format->streams[d.stream];
    d.codec = avcodec_alloc_context3(decoder);
    if (d.codec == nullptr || avcodec_parameters_to_context(d.codec, stream->codecpar) < 0 ||
        (code = avcodec_open2(d.codec, decoder, nullptr)) < 0) {
        *why = "cannot open its " + std::string(decoder->name) + " decoder";
        return nullptr;
    }
    if (d.codec->ch_layout.nb_channels < 1 || d.codec->sample_rate < 1) {
        *why = "its audio stream gives no channels or rate";
        return nullptr;
    }
    // Rate and layout are the same on both sides, so only the sample format changes: whatever the
    // decoder gives, often one plane per channel, becomes interleaved float.
    if (swr_alloc_set_opts2(&d.swr, &d.codec->ch_layout, AV_SAMPLE_FMT_FLT, d.codec->sample_rate, &d.codec->ch_layout,
                            d.codec->sample_fmt, d.codec->sample_rate, 0, nullptr) < 0 ||
        swr_init(d.swr) < 0) {
        *why = "cannot convert its samples";
        return nullptr;
    }
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (d.packet == nullptr || d.frame == nullptr) {
        throw std::bad_alloc();
    }
    input->rate_ = d.codec->sample_rate;
    input->channels_ = d.codec->ch_layout.nb_channels;
    // The stream's own duration is preferred to the container's, which covers all streams. Either
    // is converted from its time base to frames: 96000 ticks of 1/48000 s are 2 s, or 88200 frames
    // at 44100 Hz. With neither, announcedFrames_ stays -1.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        input->announcedFrames_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, input->rate_});
    } else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0) {
        input->announcedFrames_ = av_rescale_q(d.format->duration, AV_TIME_BASE_Q, AVRational{1, input->rate_});
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(d.codec->codec_id);
    input->lossy_ = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) != 0;
    input->description_ =
        std::string(descriptor != nullptr ? descriptor->name : decoder->name) + " in " + d.format->iformat->name;
    return input;
}

std::int64_t FfmpegInput::LengthTolerance() const
{
    const AVCodecParameters* p = impl_->format->streams[impl_->stream]->codecpar;
    // Two codec frames (at least 1024 each), the declared padding and 20 ms. For a frame size of
    // 1024, 1024 of initial padding and 44100 Hz that is 2048 + 1024 + 0 + 882 = 3954 frames.
    return 2 * std::max(p->frame_size, 1024) + p->initial_padding + p->trailing_padding + rate_ / 50;
}

// Decodes the next frame into pending; false at the end or on an error.
bool FfmpegInput::DecodeMore()
{
    Impl& d = *impl_;
    // The decoder is asked for a frame first and given a packet only when it answers EAGAIN, so it
    // has room for that packet. One packet may yield no frame or several, hence the loop.
    for (;;) {
        int code = avcodec_receive_frame(d.codec, d.frame);
        if (code == 0) {
            const auto samples = static_cast<std::size_t>(d.frame->nb_samples);
            // The 64 extra frames are room for anything the converter still holds; the second
            // resize cuts pending to what really came out, so that ReadFrames can take its size as
            // the count of valid samples.
            d.pending.resize((samples + 64) * static_cast<std::size_t>(channels_));
            auto* out = reinterpret_cast<std::uint8_t*>(d.pending.data());
            const int converted =
                swr_convert(d.swr, &out, static_cast<int>(samples + 64),
                            const_cast<const std::uint8_t**>(d.frame->extended_data), d.frame->nb_samples);
            av_frame_unref(d.frame);
            if (converted < 0) {
                error_ = "cannot convert its samples: " + AvError(converted);
                return false;
            }
            d.pending.resize(static_cast<std::size_t>(converted) * static_cast<std::size_t>(channels_));
            d.pendingPos = 0;
            return true;
        }
        if (code == AVERROR_EOF) {
            return false;
        }
        if (code != AVERROR(EAGAIN)) {
            error_ = "cannot decode it: " + AvError(code);
            return false;
        }
        // The demuxer's end, or data that stops inside a packet, ends the
        // input; the decoder then gives out what it holds.
        code = av_read_frame(d.format, d.packet);
        if (code < 0) {
            // The error is noted but does not stop the loop: the null packet starts draining, and
            // the frames still inside the decoder are handed out until it answers AVERROR_EOF.
            if (code != AVERROR_EOF && !d.flushed) {
                error_ = "its data ends inside a packet: " + AvError(code);
            }
            d.flushed = true;
            avcodec_send_packet(d.codec, nullptr);
            continue;
        }
        if (d.packet->stream_index != d.stream) {
            av_packet_unref(d.packet);
            continue;
        }
        code = avcodec_send_packet(d.codec, d.packet);
        av_packet_unref(d.packet);
        if (code < 0 && code != AVERROR(EAGAIN)) {
            error_ = "cannot decode it: " + AvError(code);
            return false;
        }
    }
}

std::size_t FfmpegInput::ReadFrames(float* out, std::size_t frames)
{
    Impl& d = *impl_;
    const auto channels = static_cast<std::size_t>(channels_);
    std::size_t done = 0;
    while (done < frames && !d.ended) {
        // A refill may succeed with no samples; n is then 0 and the loop comes back here for
        // another. Once DecodeMore gives up, ended keeps later calls from touching the decoder
        // again.
        if (d.pendingPos == d.pending.size() && !DecodeMore()) {
            d.ended = true;
            break;
        }
        const std::size_t n = std::min(frames - done, (d.pending.size() - d.pendingPos) / channels);
        std::copy_n(d.pending.data() + d.pendingPos, n * channels, out + done * channels);
        d.pendingPos += n * channels;
        done += n;
    }
    return done;
}
