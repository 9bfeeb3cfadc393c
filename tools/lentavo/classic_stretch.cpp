/*
 * Cuts a stream of 16-bit samples into blocks for the stretcher and passes its output to a sink. A
 * caller repeats InputRoom and Commit, then calls Finish once. Commit gathers bytes in pending_,
 * or in sparseBlock_ when the stretcher skips input, and gives each full block to Feed. Feed runs
 * the stretcher and renews need_, the next block's length; Emit keeps the latest output back, and
 * Send counts what leaves, which Finish relies on to trim the end.
 */
#include "classic_stretch.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "frame_geometry.h"
#include "sample_conversion.h"
#include "tool_error.h"

namespace {

using lentavo::ClassicGeometry;

// Caps the first allocation when a block is long; InputRoom grows the buffer as input arrives.
constexpr std::size_t kInitialPendingBytes = 1 << 20;

}  // namespace

ClassicStretch::ClassicStretch(double value, std::int32_t mode, std::int64_t requestedBlock)
    : requested_(requestedBlock)
{
    // The rate must be set first: the advance, the block length and whether input is skipped are
    // all asked of the stretcher after it.
    stretcher_.SetRate(value, mode);
    advance_ = stretcher_.SkipBytes();
    // Each block is as long as the stretcher takes without losing input:
    // the first one reaches the first frame, and where input between frames
    // is skipped, every block ends where a frame starts.
    need_ = stretcher_.SafeBlockBytes(requested_);
    held_.resize(ClassicGeometry::kSequenceBytes);
    sparse_ = stretcher_.SkipsInput();
    if (sparse_) {
        SparseRoom();
    } else {
        pending_.resize(static_cast<std::size_t>(std::min<std::int64_t>(need_, kInitialPendingBytes)));
    }
}

// Left uninitialised: pages the frames never reach are never touched. Every
// block ends where a frame starts, so all of them are as long as the first.
void ClassicStretch::SparseRoom()
{
    // A new block does not keep the old one's bytes, so this is called only when none are waiting:
    // at construction and right after a block was fed.
    if (sparseBytes_ < need_) {
        sparseBlock_.reset(new std::uint8_t[static_cast<std::size_t>(need_)]);
        sparseBytes_ = need_;
    }
}

// The pointer holds only until the next call, as a resize may move the buffer. Commit may be given
// fewer samples than were asked for here.
std::int16_t* ClassicStretch::InputRoom(std::size_t count)
{
    if (sparse_) {
        if (staging_.size() < count) {
            staging_.resize(count);
        }
        return staging_.data();
    }
    const std::size_t bytes = 2 * count;
    if (pendingEnd_ + bytes > pending_.size()) {
        // At least doubling keeps the copying small over many short reads.
        pending_.resize(std::max(pendingEnd_ + bytes, 2 * pending_.size()));
    }
    if constexpr (std::endian::native == std::endian::little) {
        // Samples in memory already are the little-endian bytes: no copy.
        return reinterpret_cast<std::int16_t*>(pending_.data() + pendingEnd_);
    } else {
        staging_.resize(count);
        return staging_.data();
    }
}

void ClassicStretch::Commit(std::size_t count, SampleSink& sink)
{
    if (sparse_) {
        if constexpr (std::endian::native == std::endian::little) {
            CommitToFrames(reinterpret_cast<const std::uint8_t*>(staging_.data()), 2 * count, sink);
        } else {
            staged_.resize(2 * count);
            sample_conversion::ToLittleEndian(staging_.data(), count, staged_.data());
            CommitToFrames(staged_.data(), 2 * count, sink);
        }
        return;
    }
    if constexpr (std::endian::native != std::endian::little) {
        sample_conversion::ToLittleEndian(staging_.data(), count, pending_.data() + pendingEnd_);
    }
    const std::size_t bytes = 2 * count;
    pendingEnd_ += bytes;
    inputBytes_ += static_cast<std::int64_t>(bytes);
    // One commit may complete several blocks, and Feed may change need_ between them.
    while (static_cast<std::int64_t>(pendingEnd_ - pendingBegin_) >= need_) {
        // Feed overwrites need_ with the next block's length, so the length just used is kept for
        // moving pendingBegin_.
        const std::int64_t fed = need_;
        Feed(pending_.data() + pendingBegin_, fed, sink);
        pendingBegin_ += static_cast<std::size_t>(fed);
    }
    // What is left (less than a block) moves to the front, to an even end.
    const std::size_t left = pendingEnd_ - pendingBegin_;
    // With 5 bytes left they go to offset 1 and end at 6, so that the next samples start on an
    // even address.
    const std::size_t front = left % 2;
    if (pendingBegin_ != front) {
        std::memmove(pending_.data() + front, pending_.data() + pendingBegin_, left);
        pendingBegin_ = front;
        pendingEnd_ = front + left;
    }
}

// Copies what the stretcher will read of the next count input bytes into the
// block at its place, and hands each completed block over.
void ClassicStretch::CommitToFrames(const std::uint8_t* bytes, std::size_t count, SampleSink& sink)
{
    inputBytes_ += static_cast<std::int64_t>(count);
    while (count > 0) {
        const std::int64_t from = sparseFill_;
        // This round covers block offsets from up to to, stopping at the block's end; the rest of
        // the input takes another round.
        const std::int64_t to = from + std::min<std::int64_t>(static_cast<std::int64_t>(count), need_ - from);
        // Frame j of a block covers [j * advance, j * advance + 512); in the
        // first block the stream's first 320 bytes take frame 0's place.
        for (std::int64_t j = from / advance_; j * advance_ < to; ++j) {
            const std::int64_t start = j * advance_;
            const std::int64_t end =
                start + (j == 0 && firstBlock_ ? ClassicGeometry::kBodyBytes : ClassicGeometry::kFrameBytes);
            // The part of the frame that this input covers. With an advance of 1000, input for
            // offsets 1200 to 3100 copies 1200 to 1512 of frame 1, 2000 to 2512 of frame 2 and
            // 3000 to 3100 of frame 3; the next round or call goes on from 3100.
            const std::int64_t a = std::max(from, start);
            const std::int64_t b = std::min(to, end);
            if (a < b) {
                std::memcpy(sparseBlock_.get() + a, bytes + (a - from), static_cast<std::size_t>(b - a));
            }
        }
        // Skipped bytes count as well, since sparseFill_ is a position in the block and not the
        // amount copied.
        bytes += to - from;
        count -= static_cast<std::size_t>(to - from);
        sparseFill_ = to;
        if (sparseFill_ == need_) {
            Feed(sparseBlock_.get(), sparseFill_, sink);
            // Must follow Feed, which reads the old block and sets the need_ that the new one is
            // sized by.
            SparseRoom();
            sparseFill_ = 0;
            firstBlock_ = false;
        }
    }
}

void ClassicStretch::Finish(SampleSink& sink)
{
    if (inputBytes_ == 0) {
        throw ToolError("no audio in the input");
    }
    // The last block may be short. Only one of the two buffers is in use in a given object, so at
    // most one of these steps feeds anything.
    if (sparseFill_ > 0) {
        Feed(sparseBlock_.get(), sparseFill_, sink);
        sparseFill_ = 0;
    }
    if (pendingEnd_ > pendingBegin_) {
        Feed(pending_.data() + pendingBegin_, static_cast<std::int64_t>(pendingEnd_ - pendingBegin_), sink);
        pendingBegin_ = pendingEnd_ = 0;
    }
    // Asked before the flush, which ends the stream.
    const std::int64_t expected = stretcher_.TotalOutputBytes();
    const auto tail = static_cast<std::size_t>(stretcher_.FlushBytes());
    if (out_.size() < tail) {
        out_.resize(tail);
    }
    std::int32_t written = 0;
    if (stretcher_.Flush(out_.data(), &written) != 1) {
        throw ToolError("the stretcher refused to finish the stream");
    }
    Emit(out_.data(), static_cast<std::size_t>(written), sink);

    // Cuts the held output to the promised length: with 4800 bytes expected, 4700 sent and 240
    // held, 100 go out and 140 are dropped. Only held bytes can still be cut, which is why Emit
    // keeps them back.
    const std::int64_t room = std::max<std::int64_t>(0, expected - outputBytes_);
    Send(held_.data(), static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(heldBytes_))),
         sink);
    heldBytes_ = 0;
}

std::int64_t ClassicStretch::ExpectedOutputBytes(std::int64_t inputBytes) const
{
    // The stretcher is asked about input it has yet to get, so bytes still waiting in pending_
    // count as to come: 10000 in all with 6000 fed asks for 4000 more.
    return stretcher_.TotalOutputBytes(inputBytes - fedBytes_);
}

double ClassicStretch::Speed() const
{
    return stretcher_.CurrentRate().speed;
}

// Runs one block through the stretcher. The output room is asked for before Calc, and need_ after
// it, since it depends on where the stream then stands. A refusal throws before any count changes.
void ClassicStretch::Feed(const std::uint8_t* bytes, std::int64_t count, SampleSink& sink)
{
    const auto n = static_cast<std::int32_t>(count);
    const auto room = static_cast<std::size_t>(stretcher_.OutputBytesFor(n));
    if (out_.size() < room) {
        out_.resize(room);
    }
    std::int32_t written = 0;
    if (stretcher_.Calc(bytes, n, out_.data(), &written) != 1) {
        throw ToolError("the stretcher refused a block of " + std::to_string(count) + " bytes");
    }
    fedBytes_ += count;
    need_ = stretcher_.SafeBlockBytes(requested_);
    Emit(out_.data(), static_cast<std::size_t>(written), sink);
}

// Everything but the latest sequence's worth of output goes to the sink.
void ClassicStretch::Emit(const std::uint8_t* bytes, std::size_t count, SampleSink& sink)
{
    const std::size_t hold = held_.size();
    // The new output alone fills the hold, so everything held goes first, in stream order. With a
    // hold of 240 and 1000 new bytes, 760 follow it and the last 240 stay.
    if (count >= hold) {
        Send(held_.data(), heldBytes_, sink);
        Send(bytes, count - hold, sink);
        std::memcpy(held_.data(), bytes + count - hold, hold);
        heldBytes_ = hold;
        return;
    }
    const std::size_t total = heldBytes_ + count;
    if (total > hold) {
        // With a hold of 240, 200 held and 100 new bytes, the oldest 60 are sent, 140 move to the
        // front and the new 100 fill it up. As count is below hold, the excess never exceeds what
        // is held.
        const std::size_t excess = total - hold;
        Send(held_.data(), excess, sink);
        std::memmove(held_.data(), held_.data() + excess, heldBytes_ - excess);
        heldBytes_ -= excess;
    }
    std::memcpy(held_.data() + heldBytes_, bytes, count);
    heldBytes_ += count;
}

void ClassicStretch::Send(const std::uint8_t* bytes, std::size_t count, SampleSink& sink)
{
    // The sink gets no empty writes, and bytes are counted only once Write has returned.
    if (count > 0) {
        sink.Write(bytes, count);
        outputBytes_ += static_cast<std::int64_t>(count);
    }
}

std::string RateRoundingNote(double value, std::int32_t mode, const std::string& rateText)
{
    lentavo::Rate asked;
    // No note at the normal rate, nor for a value that RateFor turns down.
    if (mode == lentavo::kRateNormal || !lentavo::RateFor(value, mode, &asked)) {
        return {};
    }
    // A separate stretcher finds the rate that would really run, without touching a stream.
    lentavo::TimeStretcher probe;
    probe.SetRate(value, mode);
    const lentavo::Rate runs = probe.CurrentRate();
    const bool bySpeed = mode == lentavo::kRateSpeed;
    const double effective = bySpeed ? runs.speed : runs.factor;
    // Compared exactly, so the smallest difference gives a note, even if six digits do not show
    // it.
    if (effective == (bySpeed ? asked.speed : asked.factor)) {
        return {};
    }
    char note[256];
    std::snprintf(note, sizeof note, "%s runs at %s %.6g: the input advances in whole samples, %d bytes per %d out",
                  rateText.c_str(), bySpeed ? "speed" : "length factor", effective, probe.SkipBytes(),
                  ClassicGeometry::kSequenceBytes);
    return note;
}
