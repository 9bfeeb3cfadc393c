// Where libsndfile's encoders write: libsndfile's virtual I/O over one
// descriptor, with every write checked.
//
// Given a descriptor of its own, libsndfile loses write errors: LAME's
// frames and the final flushes in sf_close (MP3, Vorbis, Opus, FLAC) are
// written without looking at the result, so a full disk passed for success.
// Here the first failure is kept, to be checked after each call into
// libsndfile and after sf_close.
#pragma once

#include <sndfile.h>

class EncoderOutput {
public:
    // seekable: fd is a file libsndfile may seek in, from offset 0; else a
    // stream, on which only a "seek" to where the writing already is works.
    EncoderOutput(int fd, bool seekable) : fd_(fd), seekable_(seekable) {}
    EncoderOutput(const EncoderOutput&) = delete;
    EncoderOutput& operator=(const EncoderOutput&) = delete;

    // sf_open_virtual in write mode; nullptr when libsndfile refuses info.
    SNDFILE* Open(SF_INFO* info);

    // errno of the first write that failed, 0 if none did.
    int Error() const { return error_; }
    // libsndfile tried to go back on a stream, to finish a header: what it
    // wrote is incomplete.
    bool SoughtBack() const { return soughtBack_; }

private:
    static sf_count_t Length(void* self);
    static sf_count_t Seek(sf_count_t offset, int whence, void* self);
    static sf_count_t Read(void* buffer, sf_count_t count, void* self);
    static sf_count_t Write(const void* data, sf_count_t count, void* self);
    static sf_count_t Tell(void* self);

    int fd_;
    bool seekable_;
    sf_count_t position_ = 0;
    sf_count_t end_ = 0;  // the length written so far
    int error_ = 0;
    bool soughtBack_ = false;
};
