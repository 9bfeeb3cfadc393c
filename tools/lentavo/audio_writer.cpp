/*
 * Takes PCM samples and puts them out as headerless audio, a streaming WAV, an M4A or a file
 * libsndfile encodes. The constructor settles the route once, and afterwards file_, aac_ and wide_
 * tell Write and Finish which one is in use. Samples bound for an encoder, or for another width,
 * gather in a buffer of whole frames, and the flush methods empty it. An output that must be
 * seekable is built in a spool when the target is not, and reaches the target only in Finish.
 * Finish therefore has to be called after the last Write: the destructor just releases handles.
 * Failures surface as ToolError.
 */
#include "audio_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "sample_conversion.h"
#include "encoder_output.h"
#include "sndfile_encoder.h"
#include "sndfile_message.h"
#include "temp_files.h"
#include "tool_error.h"

namespace {

// Counts samples across all channels, not frames. Users round it down to a multiple of the channel
// count: with 6 channels, 32768 becomes 32766, which is 5461 whole frames.
constexpr std::size_t kBufferedSamples = 1 << 15;

// Writes the lowest byte first whatever the host's byte order, as RIFF needs: 0x11223344 comes out
// as 44 33 22 11.
void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Bytes of one sample in a file of width (4 for a lossy codec's floats).
std::size_t FileSampleBytes(std::optional<SampleWidth> width)
{
    return width ? BytesOf(*width) : 4;
}

// A canonical 44-byte PCM WAV header whose RIFF and data sizes say
// "unknown": players read such a stream until it ends.
void StreamingWavHeader(int rate, int channels, std::optional<SampleWidth> width, std::uint8_t* h)
{
    const auto sampleBytes = static_cast<std::uint16_t>(FileSampleBytes(width));
    // Bytes of one frame, from which the byte rate below follows: 24-bit stereo gives 3 * 2 = 6,
    // and at 48000 Hz 288000 bytes a second.
    const auto blockAlign = static_cast<std::uint16_t>(sampleBytes * channels);
    std::memcpy(h, "RIFF", 4);
    PutU32(h + 4, 0xFFFFFFFFu);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutU32(h + 16, 16);
    PutU16(h + 20, width == SampleWidth::kFloat ? 3 : 1);  // IEEE float or integer PCM
    PutU16(h + 22, static_cast<std::uint16_t>(channels));
    PutU32(h + 24, static_cast<std::uint32_t>(rate));
    PutU32(h + 28, static_cast<std::uint32_t>(rate) * blockAlign);
    PutU16(h + 32, blockAlign);
    PutU16(h + 34, static_cast<std::uint16_t>(8 * sampleBytes));
    std::memcpy(h + 36, "data", 4);
    PutU32(h + 40, 0xFFFFFFFFu);
}

}  // namespace

// The early returns below leave file_ null, which the later methods take to mean that there is no
// libsndfile encoder. Members are initialized in the order the class declares them, so width_ has
// to stay declared before wide_, whose value is worked out from it.
AudioWriter::AudioWriter(OutputTarget& target, const OutputFormat& format, int rate, int channels,
                         std::int64_t expectedBytes, const EncoderSettings& settings, bool floatSamples)
    : target_(target),
      format_(format),
      channels_(channels),
      width_(SampleWidthOf(format)),
      inBytes_(floatSamples ? 4 : 2),
      wide_(floatSamples || (width_ && width_ != SampleWidth::k16))
{
    if (wide_) {
        const std::size_t samples = kBufferedSamples - kBufferedSamples % static_cast<std::size_t>(channels);
        floats_.resize(samples);
        ints_.resize(samples);
        // Four bytes is the widest sample packed here, so the buffer holds a full load at any
        // width.
        packed_.resize(4 * samples);
        // The caller counts bytes as Write takes them, but the choice of WAV or RF64 depends on
        // the file's size: 1000000 bytes of 16-bit input are 500000 samples, or 1500000 bytes at
        // 24 bits. An unknown length (-1) must pass through unscaled.
        if (expectedBytes > 0) {
            expectedBytes = expectedBytes / static_cast<std::int64_t>(inBytes_) *
                            static_cast<std::int64_t>(FileSampleBytes(width_));
        }
    }
    if (format_.raw) {
        return;
    }
    if (format_.aac) {
        StartAac(rate, channels, settings);
        return;
    }
    // The header goes out at once, ahead of any samples. From then on this case runs like
    // headerless output, with file_ null.
    if (format_.wav && !target_.Seekable()) {
        std::uint8_t header[44];
        StreamingWavHeader(rate, channels, width_, header);
        WriteBytes(target_.Fd(), header, sizeof header);
        return;
    }
    const std::string refusal = EncoderRefusal(format_, rate, channels);
    if (!refusal.empty()) {
        throw ToolError("cannot write " + format_.name + " " + refusal, target_.Name());
    }
    int fd = target_.Fd();
    if (!target_.Seekable() && !format_.streamable) {
        spoolFd_ = temp_files::CreateAnonymous("cannot write " + format_.name + " to " + target_.Name());
        fd = spoolFd_;
    }
    SF_INFO info = EncoderInfo(format_, rate, channels, expectedBytes);
    // Read from the container EncoderInfo settled on, since a WAV request may become RF64, which
    // the 4 GiB guard must leave alone.
    plainWav_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    output_ = std::make_unique<EncoderOutput>(fd, spoolFd_ >= 0 || target_.Seekable());
    file_ = output_->Open(&info);
    if (file_ == nullptr || output_->Error() != 0) {
        // Writing the header failed (a full disk, /dev/full): the system's
        // reason, else libsndfile's.
        const int error = output_->Error();
        const std::string why = error != 0 ? std::strerror(error) : SndfileMessage(sf_strerror(nullptr));
        if (spoolFd_ >= 0) {
            close(spoolFd_);
            spoolFd_ = -1;
        }
        if (file_ != nullptr) {
            sf_close(file_);
            file_ = nullptr;
        }
        // Some encoders take only some rates and channel counts (Opus, MP3).
        const std::string layout = error != 0 || (rate == 8000 && channels == 1)
                                       ? std::string()
                                       : " (at " + std::to_string(rate) + " Hz with " + std::to_string(channels) +
                                             (channels == 1 ? " channel" : " channels") +
                                             "; another --rate or another format may do)";
        // The layout hint is added only when libsndfile gave the reason and the layout is not 8000
        // Hz mono; a system error such as a full disk has nothing to do with the rate.
        throw ToolError((error != 0 ? "cannot write: " : "cannot write " + format_.name + ": ") + why + layout,
                        target_.Name());
    }
    if (!ConfigureEncoder(file_, format_, info, settings)) {
        const std::string why = SndfileMessage(sf_strerror(file_));
        // The message is fetched before this call, which frees the handle it comes from. Both
        // handles are released by hand because the destructor does not run for an object whose
        // constructor throws.
        sf_close(file_);
        file_ = nullptr;
        if (spoolFd_ >= 0) {
            close(spoolFd_);
            spoolFd_ = -1;
        }
        throw ToolError("cannot set up the " + format_.name + " encoder: " + why, target_.Name());
    }
    // Whole frames only: libsndfile refuses a write that ends inside a frame.
    samples_.resize(kBufferedSamples - kBufferedSamples % static_cast<std::size_t>(channels));
}

// Reached with handles still open only when Finish was not called or threw. The encoder is closed
// before the spool because sf_close may still write to it; errors are ignored here and nothing is
// copied out.
AudioWriter::~AudioWriter()
{
    if (file_ != nullptr) {
        sf_close(file_);
    }
    if (spoolFd_ >= 0) {
        close(spoolFd_);
    }
}

void AudioWriter::StartAac(int rate, int channels, const EncoderSettings& settings)
{
    const std::string refusal = AacEncoder::RateRefusal(rate);
    if (!refusal.empty()) {
        throw ToolError("cannot write " + format_.name + " " + refusal, target_.Name());
    }
    // The MP4 index is written at the end, by going back: on a pipe, the
    // file is finished in a spool first.
    int fd = target_.Fd();
    if (!target_.Seekable()) {
        spoolFd_ = temp_files::CreateAnonymous("cannot write " + format_.name + " to " + target_.Name());
        fd = spoolFd_;
    }
    // Speech from a lossless source: 48 kbps a channel, 64 at least.
    const int kbps = settings.choice.bitrateKbps != 0 ? settings.choice.bitrateKbps
                     : settings.inputKbps != 0        ? settings.inputKbps
                                                      : std::max(64, 48 * channels);
    // A bit rate the user chose comes first, then the lossy input's own, then the default: 64 kbps
    // for mono, 96 for stereo, 288 for six channels.
    aac_ = std::make_unique<AacEncoder>(fd, rate, channels, kbps, target_.Name());
    samples_.resize(kBufferedSamples - kBufferedSamples % static_cast<std::size_t>(channels));
}

// An error of 0 means that write took nothing yet set no errno, so there is no system message to
// quote.
void AudioWriter::Fail(const std::string& what, int error)
{
    throw ToolError(what + ": " + (error != 0 ? std::strerror(error) : "short write"), target_.Name());
}

// While a spool is open, the encoder's writes land in the temporary directory, so the message
// names that place instead of blaming the target alone.
void AudioWriter::FailEncoding()
{
    if (spoolFd_ >= 0) {
        Fail("cannot finish " + format_.name + " in " + temp_files::TemporaryDirectoryForMessages() +
                 " before copying it out",
             output_->Error());
    }
    Fail("cannot write", output_->Error());
}

// A pipe may take only part of a request: if 6 of 10 bytes go, the next turn offers the remaining
// 4. A signal's interruption is retried, and a result of 0 counts as failure so that the loop
// cannot spin forever.
void AudioWriter::WriteBytes(int fd, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t put = write(fd, bytes, count);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            Fail("cannot write", put < 0 ? errno : 0);
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
}

void AudioWriter::Write(const std::uint8_t* bytes, std::size_t count)
{
    if (wide_) {
        WriteWide(bytes, count);
        return;
    }
    if (file_ == nullptr && !aac_) {
        // Straight out, so that a pipe's reader gets the audio as it comes.
        WriteBytes(target_.Fd(), bytes, count);
        return;
    }
    CountDataBytes(static_cast<std::int64_t>(count));
    // Gathered into larger writes: libsndfile makes one system call per call.
    for (std::size_t n = count / 2; n > 0;) {
        // Fills only the room left: with 32000 of 32768 samples held, 1000 new ones split into
        // 768, a flush, then 232. Flushing as soon as the buffer is full keeps that room above
        // zero, so each turn makes progress.
        const std::size_t take = std::min(n, samples_.size() - bufferedSamples_);
        sample_conversion::FromLittleEndian(bytes, take, samples_.data() + bufferedSamples_);
        bufferedSamples_ += take;
        bytes += 2 * take;
        n -= take;
        if (bufferedSamples_ == samples_.size()) {
            Flush();
        }
    }
}

// Hands over whole frames, since the buffer's size is a multiple of the channel count and Write is
// given whole frames. The count is reset before writing, so samples whose write failed are not
// offered again.
void AudioWriter::Flush()
{
    const auto n = static_cast<sf_count_t>(bufferedSamples_);
    bufferedSamples_ = 0;
    if (aac_) {
        // The AAC encoder counts frames, not samples: 32768 stereo samples are 16384 frames.
        aac_->Write(samples_.data(), static_cast<std::size_t>(n) / static_cast<std::size_t>(channels_));
        return;
    }
    const sf_count_t written = sf_write_short(file_, samples_.data(), n);
    // Checked before the written count because it carries the system's reason, which libsndfile's
    // own message would hide.
    if (output_->Error() != 0) {
        FailEncoding();
    }
    if (written != n) {
        throw ToolError("cannot write: " + SndfileMessage(sf_strerror(file_)), target_.Name());
    }
}

// Takes bytes as the file stores them, not as Write receives them, and runs before the samples are
// gathered, so those that would cross the limit never reach the encoder.
void AudioWriter::CountDataBytes(std::int64_t bytes)
{
    dataBytes_ += bytes;
    if (plainWav_ && dataBytes_ > kWavDataLimit) {
        // Only if the input held more than its length promised.
        throw ToolError("the output outgrew the 4 GiB a WAV file holds; write .rf64 or .w64", target_.Name());
    }
}

// Everything passes through float on its way to the file's width. The count is converted first:
// 1024 bytes of 16-bit input are 512 samples, or 1536 bytes in a 24-bit file.
void AudioWriter::WriteWide(const std::uint8_t* bytes, std::size_t count)
{
    CountDataBytes(static_cast<std::int64_t>(count / inBytes_ * FileSampleBytes(width_)));
    for (std::size_t n = count / inBytes_; n > 0;) {
        const std::size_t take = std::min(n, floats_.size() - bufferedSamples_);
        float* to = floats_.data() + bufferedSamples_;
        if (inBytes_ == 4) {
            sample_conversion::FromLittleEndian(bytes, take, to);
        } else {
            std::int16_t shorts[256];
            for (std::size_t done = 0; done < take;) {
                const std::size_t part = std::min<std::size_t>(take - done, 256);
                sample_conversion::FromLittleEndian(bytes + 2 * done, part, shorts);
                // With one channel there is nothing to mix, so this only turns shorts into floats.
                // Interleaved channels can be treated this way because each sample is converted on
                // its own.
                sample_conversion::DownMix(shorts, part, 1, to + done);
                done += part;
            }
        }
        bufferedSamples_ += take;
        bytes += inBytes_ * take;
        n -= take;
        if (bufferedSamples_ == floats_.size()) {
            FlushWide();
        }
    }
    if (file_ == nullptr) {
        // Straight out, so that a pipe's reader gets the audio as it comes.
        FlushWide();
    }
}

// Floats go out unconverted for a float file or a lossy codec; other widths pass through ints_
// first. An empty buffer is harmless, which matters because WriteWide may call this just after a
// full one was flushed.
void AudioWriter::FlushWide()
{
    const std::size_t n = bufferedSamples_;
    bufferedSamples_ = 0;
    const bool floats = !width_ || width_ == SampleWidth::kFloat;
    if (!floats) {
        const int bits = 8 * static_cast<int>(BytesOf(*width_));
        sample_conversion::ToInt32(floats_.data(), n, bits, ints_.data());
    }
    if (file_ == nullptr) {
        if (floats) {
            sample_conversion::ToLittleEndian(floats_.data(), n, packed_.data());
        } else {
            sample_conversion::ToLittleEndian(ints_.data(), n, static_cast<int>(FileSampleBytes(width_)),
                                              packed_.data());
        }
        WriteBytes(target_.Fd(), packed_.data(), n * FileSampleBytes(width_));
        return;
    }
    const auto count = static_cast<sf_count_t>(n);
    const sf_count_t written =
        floats ? sf_write_float(file_, floats_.data(), count) : sf_write_int(file_, ints_.data(), count);
    if (output_->Error() != 0) {
        FailEncoding();
    }
    if (written != count) {
        throw ToolError("cannot write: " + SndfileMessage(sf_strerror(file_)), target_.Name());
    }
}

// The order matters: buffered samples go to the encoder, the encoder is closed so that its last
// bytes reach the spool, and only then is the spool copied.
void AudioWriter::Finish()
{
    if (aac_) {
        Flush();
        aac_->Finish();
        aac_.reset();
        CopyOutSpool();
        return;
    }
    // Has to come before FinishSndfile, which flushes only the 16-bit buffer and then closes the
    // encoder.
    if (wide_) {
        FlushWide();
    }
    if (file_ == nullptr) {
        return;
    }
    FinishSndfile();
    CopyOutSpool();
}

void AudioWriter::FinishSndfile()
{
    if (!wide_) {
        Flush();
    }
    // The encoders' last frames and the final headers are written here.
    const int closed = sf_close(file_);
    // The handle is gone even if closing failed, so it is cleared before any throw; otherwise the
    // destructor would close it again. For the same reason the error text below comes from the
    // returned code.
    file_ = nullptr;
    if (output_->Error() != 0) {
        FailEncoding();
    }
    if (closed != 0) {
        throw ToolError(std::string("cannot finish the file: ") + sf_error_number(closed), target_.Name());
    }
    if (output_->SoughtBack()) {
        throw ToolError("cannot finish " + format_.name + " without going back in it; write it to a file",
                        target_.Name());
    }
}

// Does nothing without a spool, as the target then already holds the output. If copying fails
// midway, the target has received part of the file, and the spool stays open for the destructor to
// close.
void AudioWriter::CopyOutSpool()
{
    if (spoolFd_ < 0) {
        return;
    }
    // Reading shares the descriptor the encoder wrote through, so its position must go back to the
    // start first.
    if (lseek(spoolFd_, 0, SEEK_SET) != 0) {
        Fail("cannot read back the spooled output", errno);
    }
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[1 << 16]);
    for (;;) {
        const ssize_t got = read(spoolFd_, buffer.get(), 1 << 16);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Fail("cannot read back the spooled output", errno);
        }
        if (got == 0) {
            break;
        }
        WriteBytes(target_.Fd(), buffer.get(), static_cast<std::size_t>(got));
    }
    close(spoolFd_);
    spoolFd_ = -1;
}
