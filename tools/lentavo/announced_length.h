// How many frames an input's header announces, to tell a recording that was
// cut short (a download or a copy that stopped) from a whole one.
//
// libsndfile trims a chunk that runs past the end of a file to what is
// there, so the frames it reports for an open file are the frames it can
// read. The header's own figure is found by letting libsndfile parse the
// header again with the file's length out of the way: a figure that does
// not depend on the length is the header's. On a stream libsndfile cannot
// know the length, and its figure is the header's already.
#pragma once

#include <cstdint>
#include <string>

#include <sndfile.h>

// A regular file as libsndfile sees it when told a length far beyond its
// own (reads and seeks stay within the real file, by pread, so that the
// offset of fd stays put). libsndfile then reads the header's lengths as
// they stand.
class FileOfClaimedLength {
public:
    FileOfClaimedLength(int fd, sf_count_t claimedLength);
    FileOfClaimedLength(const FileOfClaimedLength&) = delete;
    FileOfClaimedLength& operator=(const FileOfClaimedLength&) = delete;
    // sf_open_virtual for reading; nullptr if libsndfile refuses the file.
    SNDFILE* Open(SF_INFO* info);

private:
    static SF_VIRTUAL_IO Io();
    // Counts one call while opening; false once the opening has used its
    // share, from when the file seems to end where the claim says.
    bool WithinOpeningBudget();

    int fd_;
    sf_count_t claimedLength_;
    sf_count_t realLength_ = 0;
    sf_count_t position_ = 0;
    long callsLeft_ = -1;  // while opening; -1 when reading
};

// A length beyond any file, to open a file with as above.
constexpr sf_count_t kUnboundedLength = sf_count_t{1} << 40;

// fd: the input (a regular file when isFile, else a stream libsndfile
// opened as info); head: its first bytes. -1 when the header announces no
// length, or says that it is unknown (a WAV stream's 0xFFFFFFFF sizes).
std::int64_t AnnouncedFrames(int fd, bool isFile, const SF_INFO& info, const std::string& head);
