#include "announced_length.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "little_endian.h"

FileOfClaimedLength::FileOfClaimedLength(int fd, sf_count_t claimedLength) : fd_(fd), claimedLength_(claimedLength)
{
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        realLength_ = st.st_size;
    }
}

// Some header parsers (libsndfile's 8SVX) walk a cut header chunk by chunk
// up to the length claimed, 2^40 bytes: opening stops that after as many
// calls as any real header needs, by showing them the file's end.
constexpr long kOpeningCalls = 100000;

SNDFILE* FileOfClaimedLength::Open(SF_INFO* info)
{
    static SF_VIRTUAL_IO io = Io();
    position_ = 0;
    callsLeft_ = kOpeningCalls;
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, info, this);
    callsLeft_ = -1;
    return file;
}

bool FileOfClaimedLength::WithinOpeningBudget()
{
    if (callsLeft_ == 0) {
        position_ = claimedLength_;
        return false;
    }
    if (callsLeft_ > 0) {
        --callsLeft_;
    }
    return true;
}

SF_VIRTUAL_IO FileOfClaimedLength::Io()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return static_cast<FileOfClaimedLength*>(user)->claimedLength_; };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        auto* f = static_cast<FileOfClaimedLength*>(user);
        if (!f->WithinOpeningBudget()) {
            return f->position_;
        }
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position_ : f->realLength_;
        if (base + offset < 0) {
            return sf_count_t{-1};
        }
        f->position_ = base + offset;
        return f->position_;
    };
    io.read = [](void* buffer, sf_count_t count, void* user) {
        auto* f = static_cast<FileOfClaimedLength*>(user);
        if (!f->WithinOpeningBudget()) {
            return sf_count_t{0};
        }
        const ssize_t got = pread(f->fd_, buffer, static_cast<std::size_t>(count), f->position_);
        if (got <= 0) {
            return sf_count_t{0};
        }
        f->position_ += got;
        return static_cast<sf_count_t>(got);
    };
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.tell = [](void* user) {
        auto* f = static_cast<FileOfClaimedLength*>(user);
        f->WithinOpeningBudget();
        return f->position_;
    };
    return io;
}

namespace {

// A second length beyond any file: a frame count that differs between the
// two comes from the length, not from the header.
constexpr sf_count_t kOtherUnboundedLength = kUnboundedLength << 1;

// The frames libsndfile reports for the file at fd when told it is
// claimedLength bytes long; -1 if it does not open then.
sf_count_t FramesClaimingLength(int fd, sf_count_t claimedLength)
{
    FileOfClaimedLength file(fd, claimedLength);
    SF_INFO info{};
    SNDFILE* probe = file.Open(&info);
    if (probe == nullptr) {
        return -1;
    }
    sf_close(probe);
    return info.frames;
}

// Bytes per frame of the PCM-like codings, 0 for the others.
int BytesPerFrame(const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return info.channels;
    case SF_FORMAT_PCM_16:
        return 2 * info.channels;
    case SF_FORMAT_PCM_24:
        return 3 * info.channels;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4 * info.channels;
    case SF_FORMAT_DOUBLE:
        return 8 * info.channels;
    default:
        return 0;
    }
}

// Wave64 is the one format whose data size libsndfile sets aside when the
// file seems long enough: its data chunk is read here. Chunks are a 16-byte
// GUID (the data chunk's starts "data"), a 64-bit size that counts the 24
// bytes of the chunk's own header, and padding to 8 bytes.
std::int64_t Wave64DataFrames(int fd, const SF_INFO& info)
{
    static const unsigned char kDataGuid[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                                0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    const int frameBytes = BytesPerFrame(info);
    if (frameBytes == 0) {
        return -1;
    }
    constexpr int kMaxChunks = 64;
    off_t at = 40;  // after the riff GUID, its size and the wave GUID
    for (int i = 0; i < kMaxChunks; ++i) {
        unsigned char chunk[24];
        if (pread(fd, chunk, sizeof chunk, at) != static_cast<ssize_t>(sizeof chunk)) {
            return -1;
        }
        const std::uint64_t size = LittleEndian(chunk + 16, 8);
        if (size < 24 || size > (std::uint64_t{1} << 62)) {
            return -1;
        }
        if (std::memcmp(chunk, kDataGuid, sizeof kDataGuid) == 0) {
            return static_cast<std::int64_t>((size - 24) / static_cast<std::uint64_t>(frameBytes));
        }
        at += static_cast<off_t>((size + 7) & ~std::uint64_t{7});
    }
    return -1;
}

// A RIFF size of 0xFFFFFFFF (or 0) is how a WAV stream says that its length
// is not known: its data size is then no promise either.
bool WavStreamOfUnknownLength(const std::string& head)
{
    if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0) {
        return false;
    }
    const auto size = LittleEndian(reinterpret_cast<const unsigned char*>(head.data()) + 4, 4);
    return size == 0xFFFFFFFFu || size == 0;
}

bool IsCount(sf_count_t frames)
{
    return frames > 0 && frames < SF_COUNT_MAX;
}

}  // namespace

std::int64_t AnnouncedFrames(int fd, bool isFile, const SF_INFO& info, const std::string& head)
{
    if (WavStreamOfUnknownLength(head)) {
        return -1;
    }
    if (!isFile) {
        return IsCount(info.frames) ? info.frames : -1;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64) {
        return Wave64DataFrames(fd, info);
    }
    const sf_count_t first = FramesClaimingLength(fd, kUnboundedLength);
    const sf_count_t second = FramesClaimingLength(fd, kOtherUnboundedLength);
    // A count that grows with the claimed length comes from the length.
    return IsCount(first) && first == second ? first : -1;
}
