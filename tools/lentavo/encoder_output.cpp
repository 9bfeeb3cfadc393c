/*
 * Lets libsndfile encode into one descriptor through five callbacks, each given the object back as
 * its self pointer. The position and the length are tracked here: on a file, pread and pwrite are
 * told where to work, so the descriptor's own offset plays no part; on a stream, bytes simply go
 * out in order. The first write error is latched and stops later writes, for the caller to read
 * through Error().
 */
#include "encoder_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

SNDFILE* EncoderOutput::Open(SF_INFO* info)
{
    static SF_VIRTUAL_IO io = {Length, Seek, Read, Write, Tell};
    return sf_open_virtual(&io, SFM_WRITE, info, this);
}

sf_count_t EncoderOutput::Length(void* self)
{
    return static_cast<EncoderOutput*>(self)->end_;
}

sf_count_t EncoderOutput::Seek(sf_count_t offset, int whence, void* self)
{
    auto* out = static_cast<EncoderOutput*>(self);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? out->position_ : out->end_;
    const sf_count_t target = base + offset;
    if (target < 0) {
        return -1;
    }
    // A stream accepts a seek only where it changes nothing. With 44 bytes out, a seek to 44
    // succeeds, while one to 0 is refused and remembered in soughtBack_.
    if (!out->seekable_ && target != out->position_) {
        out->soughtBack_ = true;
        return -1;
    }
    out->position_ = target;
    return target;
}

sf_count_t EncoderOutput::Read(void* buffer, sf_count_t count, void* self)
{
    auto* out = static_cast<EncoderOutput*>(self);
    if (!out->seekable_ || count <= 0) {
        return 0;
    }
    const ssize_t got = pread(out->fd_, buffer, static_cast<std::size_t>(count), out->position_);
    if (got <= 0) {
        return 0;
    }
    out->position_ += got;
    return got;
}

sf_count_t EncoderOutput::Write(const void* data, sf_count_t count, void* self)
{
    auto* out = static_cast<EncoderOutput*>(self);
    if (out->error_ != 0) {
        return 0;  // nothing more lands after a hole
    }
    const auto* bytes = static_cast<const char*>(data);
    sf_count_t done = 0;
    while (done < count) {
        const auto left = static_cast<std::size_t>(count - done);
        const ssize_t put = out->seekable_ ? pwrite(out->fd_, bytes + done, left, out->position_ + done)
                                           : write(out->fd_, bytes + done, left);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write of nothing without an error: the medium took no more.
            out->error_ = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
    }
    out->position_ += done;
    // Rewriting a header must not shrink the length: after 1000 bytes, 4 written at offset 40
    // leave position_ at 44 and end_ at 1000.
    out->end_ = std::max(out->end_, out->position_);
    return done;
}

sf_count_t EncoderOutput::Tell(void* self)
{
    return static_cast<EncoderOutput*>(self)->position_;
}
