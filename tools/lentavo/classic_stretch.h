// The stretch step with the classic engine (lentavo::TimeStretcher): 8 kHz mono
// 16-bit samples in, time-scaled samples in the same format out, exactly
// input length * 240 / advance bytes long in the end.
//
// Every block is as long as the stretcher says it takes without losing input
// (SafeBlockBytes). Where it skips input between frames (advances above 512
// bytes), that is a whole number of advances, ending where the next frame
// starts, as the part of an advance past a block's end would be dropped. Of
// such a block it reads only the frames (and, in the first block, the 320 bytes it
// starts with); only those bytes are copied into the block, whose other pages
// are never touched, so that memory stays small even when one advance is
// gigabytes long. The last frame's sequence may still run past the promised
// length; the step holds back one sequence of output and trims it at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sample_sink.h"
#include "time_stretcher.h"

class ClassicStretch {
public:
    static constexpr int kRate = 8000;
    static constexpr std::size_t kSampleBytes = 2;  // 16-bit samples in and out
    static constexpr int kChannels = 1;

    // value and mode as lentavo::TimeStretcher::SetRate takes them, already checked;
    // requestedBlock from 2 up to 2^24 bytes.
    ClassicStretch(double value, std::int32_t mode, std::int64_t requestedBlock);

    // Room for count samples at the end of the input held, for a reader to
    // fill in place; Commit then takes the ones it filled. Throws ToolError
    // (from the sink too).
    std::int16_t* InputRoom(std::size_t count);
    void Commit(std::size_t count, SampleSink& sink);
    // Ends the stream: the tail, trimmed to the exact length. Throws
    // ToolError, also when no input came at all.
    void Finish(SampleSink& sink);

    // The output's length for inputBytes of input in all (at least what came
    // so far), as the stretcher gives it.
    std::int64_t ExpectedOutputBytes(std::int64_t inputBytes) const;

    std::int64_t InputBytes() const { return inputBytes_; }
    std::int64_t OutputBytes() const { return outputBytes_; }
    double Speed() const;

private:
    void SparseRoom();
    void CommitToFrames(const std::uint8_t* bytes, std::size_t count, SampleSink& sink);
    void Feed(const std::uint8_t* bytes, std::int64_t count, SampleSink& sink);
    void Emit(const std::uint8_t* bytes, std::size_t count, SampleSink& sink);
    void Send(const std::uint8_t* bytes, std::size_t count, SampleSink& sink);

    lentavo::TimeStretcher stretcher_;
    std::int64_t advance_ = 0;
    std::int64_t requested_ = 0;
    std::int64_t need_ = 0;  // bytes the next block takes
    // Input not yet handed to the stretcher, as little-endian bytes; its end
    // is kept on an even offset so that samples can be read into it.
    std::vector<std::uint8_t> pending_;
    std::size_t pendingBegin_ = 0;
    std::size_t pendingEnd_ = 0;
    std::vector<std::int16_t> staging_;  // where InputRoom points on big-endian hosts
    // Above an advance of 512: the block being gathered, written only where
    // the stretcher reads it.
    bool sparse_ = false;
    std::unique_ptr<std::uint8_t[]> sparseBlock_;
    std::int64_t sparseBytes_ = 0;
    std::int64_t sparseFill_ = 0;
    bool firstBlock_ = true;
    std::vector<std::uint8_t> staged_;  // little-endian bytes on big-endian hosts
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> held_;  // the latest output, not yet sent
    std::size_t heldBytes_ = 0;
    std::int64_t inputBytes_ = 0;
    std::int64_t fedBytes_ = 0;  // handed to the stretcher
    std::int64_t outputBytes_ = 0;
};

// A note when the stretcher runs at another rate than the one asked for
// (the advance is whole samples), e.g. "--speed 1.33 runs at speed 1.325";
// empty when it runs as asked.
std::string RateRoundingNote(double value, std::int32_t mode, const std::string& rateText);
