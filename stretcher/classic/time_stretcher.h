// TimeStretcher: changes the playing speed of 8 kHz mono 16-bit PCM speech
// without changing its pitch, by splicing in the time domain.
//
// The input is gathered into 512-byte frames whose starts lie one advance
// (m_nSkipBytes) apart; every frame yields one 240-byte output sequence. The
// sequence continues the previous one seamlessly while that point stays in a
// 192-byte seek window, and is re-placed by a correlation search otherwise.
// Every junction is cross-faded over 40 samples.
//
// One instance serves one stream. Its operations are not thread-safe; distinct
// instances are independent. Nothing is allocated after construction, and
// nothing but the constructor throws.
#pragma once

#include <cstdint>

#include "rate.h"
#include "wave_format.h"

namespace lentavo {

class TimeStretcher {
public:
    // Throws std::bad_alloc when memory runs out, having released whatever
    // it had acquired.
    TimeStretcher();
    virtual ~TimeStretcher();

    TimeStretcher(const TimeStretcher&) = delete;
    TimeStretcher& operator=(const TimeStretcher&) = delete;

    // Starts a new stream: unprimed, nothing held, the rate kept. Allocates
    // nothing.
    void Reset();

    // Sets the advance from a length factor. A factor whose advance 240 / factor
    // is not finite or lies outside [2, 2^31) leaves the advance unchanged.
    void SetStretch(double factor);

    // Sets the rate by mode (kRateSpeed, kRateStretch, kRateNormal). Unknown
    // modes and values outside the working range change nothing.
    void SetRate(double value, std::int32_t mode);

    // Whether SetRate(value, mode) would take effect.
    bool AcceptsRate(double value, std::int32_t mode) const;

    // The same two by RateMode, as every engine offers them; SetRate returns
    // whether the rate was accepted.
    bool SetRate(double value, RateMode mode);
    bool AcceptsRate(double value, RateMode mode) const;

    // Processes the next block of the stream and writes the time-scaled output
    // to dst, its length to *pDstBytes. Returns 1, or 0 for a broken call (null
    // pDstBytes, negative srcBytes, null src or dst where bytes would be read or
    // written, or output too long to report), which changes nothing and writes
    // nothing. Until 320 bytes have arrived the input is held back and no output
    // is produced; the stream then continues as if it had come in one block.
    std::int32_t Calc(const std::uint8_t* src, std::int32_t srcBytes, std::uint8_t* dst, std::int32_t* pDstBytes);

    // Calc with the results every engine gives: the bytes written, or -1 for a
    // broken call (srcBytes negative or above 2^31 - 1, null src or dst where
    // bytes would be read or written), which changes nothing.
    std::int64_t Process(const void* src, std::int64_t srcBytes, void* dst);

    // Exact number of bytes the next Calc or Process with srcBytes of input
    // would write, never more than 240 * (1 + srcBytes / advance); -1 for
    // srcBytes that Process refuses.
    std::int64_t OutputBytesFor(std::int64_t srcBytes) const;

    // Ends the stream: brings out the audio still held inside by feeding
    // silence, and writes just enough of it to dst that the whole output
    // reaches TotalOutputBytes(). Returns 1, or 0 as Calc does for a broken
    // call (which ends nothing). A successful Flush leaves the instance as
    // Reset does: the next Calc starts a new stream at the same rate, and a
    // second Flush writes nothing.
    std::int32_t Flush(std::uint8_t* dst, std::int32_t* pDstBytes);

    // Flush with the results every engine gives: the bytes written, or -1 for
    // a null dst while bytes are due.
    std::int64_t Flush(void* dst);

    // Exact number of bytes Flush would write now.
    std::int64_t FlushBytes() const;

    // The length the whole output of the stream reaches at Flush when
    // moreBytes further bytes of input come first at the current rate: the
    // input's length * 240 / advance per stretch of constant rate, in whole
    // samples. -1 for moreBytes negative or above kMaxCountedBytes. The output
    // can already be longer (Flush then writes nothing): the first 240 bytes
    // come out of any stream of 320 bytes, and above an advance of 512 a
    // frame's whole sequence comes out as the frame completes.
    std::int64_t TotalOutputBytes(std::int64_t moreBytes = 0) const;

    // Input bytes held inside: the held-back start of an unprimed stream, or
    // the frame being gathered.
    std::int64_t LatencyBytes() const;

    // Whether input between frames is never read: an advance above one
    // frame (512 bytes). The part of an advance that runs past a block's end
    // is then dropped, unless the block ends where a frame starts.
    bool SkipsInput() const { return m_nSkipBytes > m_nFrameBufBytes; }

    // A length for the next block that loses no input, as close to
    // wantedBytes (at least 1) as the rate allows; -1 for wantedBytes below 1.
    // While frames overlap, any length is safe except for the block that
    // starts a stream, which has to reach the first frame: wantedBytes, or
    // at least 320 bytes and one advance, counting what is held back. When the
    // stretcher skips input, the longest length up to wantedBytes that ends
    // where a frame starts, or, if no frame starts within it, the length up
    // to the next frame start. Blocks of these lengths give the output of one
    // block of the same input at natural speed and faster (slowing down, how
    // the input is divided changes the splices, never the output's length).
    std::int64_t SafeBlockBytes(std::int64_t wantedBytes) const;

    // The rate in force: the advance against the 240 bytes of a sequence.
    Rate CurrentRate() const;

    // State, for hosts and tests.
    std::int32_t SkipBytes() const { return m_nSkipBytes; }
    bool Primed() const { return m_bPrimed != 0; }
    // Bytes of the current frame gathered so far (meaningful once primed).
    std::int32_t Fill() const { return m_nFill; }
    // Splice offset of the last completed frame (meaningful once primed).
    std::int32_t Offset() const { return m_nOffset; }
    // Input held back while fewer than 320 bytes have arrived.
    std::int32_t HeldBytes() const { return m_nPendingBytes; }

private:
    // The tests' and benchmarks' way in to the set-up and the two kernels
    // (time_stretcher_hooks.h, not installed).
    friend struct TimeStretcherHooks;
    struct BlockInput;
    struct FrameWalk;

    // Fixed set-up: format, frame geometry, buffers and cross-fade weights,
    // natural speed, unprimed. Releases any buffers it already holds first.
    void Configure();
    void ReleaseBuffers();

    // Splice offset in bytes (0 to 188) inside frame (512 bytes) whose start
    // best matches the 40 samples in overlap, by normalised correlation.
    std::int32_t FindSplice(const std::uint8_t* overlap, const std::uint8_t* frame) const;

    // Blends the 40 samples of overlap into the first 40 samples of segment.
    void CrossFade(const std::uint8_t* overlap, std::uint8_t* segment) const;

    bool AdvanceForStretch(double factor, std::int32_t* advance) const;
    std::int64_t PlannedOutput(std::int64_t inputBytes) const;
    // The whole output's length due for inputSinceRate bytes at the current
    // advance, in whole samples.
    std::int64_t ExpectedOutput(std::int64_t inputSinceRate) const;
    // A checked block, counted for Flush.
    std::int64_t Take(const std::uint8_t* src, std::int32_t srcBytes, std::uint8_t* dst);
    // Writes exactly OutputBytesFor(srcBytes) bytes to dst and returns their count.
    std::int64_t RunBlock(const std::uint8_t* src, std::int32_t srcBytes, std::uint8_t* dst);
    bool HoldBack(const std::uint8_t* src, std::int32_t srcBytes);
    void Prime(const BlockInput& input, std::uint8_t* dst);

    // Frames' worth of room in m_pFrameBuf.
    static constexpr std::int32_t kFrameRoomFrames = 8;

    std::int32_t m_nBodyBytes = 0;      // sequence plus the overlap after it
    std::int32_t m_nSeekBytes = 0;      // highest offset accepted without a search
    std::int32_t m_nSeekSamples = 0;    // seek window in sample positions
    std::uint8_t* m_pFrameBuf;          // room for several frames; the one being gathered starts at m_nFrameBase
    std::int32_t m_nFrameBufBytes = 0;  // a frame: seek window plus body
    std::int32_t m_nFill = 0;           // bytes of the current frame gathered
    // Where the current frame starts in m_pFrameBuf. A frame that starts
    // inside the last one starts there, one advance on, so that its first
    // bytes need no moving until the room runs out.
    std::int32_t m_nFrameBase = 0;
    WaveFormat m_wfx{};
    double* m_pFadeIn;         // weights of the new segment
    double* m_pFadeOut;        // weights of the kept overlap
    std::int32_t m_bPrimed;    // nonzero once the stream has started
    std::uint8_t* m_pOverlap;  // the 40 samples after the last sequence
    std::int32_t m_nOverlapBytes = 0;
    std::int32_t m_nOverlapSamples = 0;  // cross-fade and correlation length
    std::int32_t m_nSkipBytes = 0;       // input advance per frame: the rate
    std::int32_t m_nSeqBytes = 0;        // output bytes per frame
    std::int32_t m_nOffset = 0;          // splice offset in the current frame
    std::uint8_t* m_pPending;            // first input held back until priming
    std::int32_t m_nPendingBytes = 0;
    // 1 when the input dropped past the last block's end was an odd number of
    // bytes (possible only with odd block lengths): the next block then starts
    // its frame at its second byte, so that frames stay on whole samples.
    std::int32_t m_nAlignSkip = 0;

    // Bookkeeping for Flush: what the output's length should be so far.
    std::int64_t m_nInputSinceRate = 0;      // input bytes at the current advance
    std::int64_t m_nExpectedBeforeRate = 0;  // expected output of earlier advances
    std::int64_t m_nEmittedBytes = 0;        // output written so far
};

}  // namespace lentavo
