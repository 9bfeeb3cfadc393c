// NativeStretcher: changes the playing speed of speech without changing its
// pitch, at the input's own sample rate (8000 to 192000 Hz), with 1 to 8
// interleaved channels of 16-bit integer or 32-bit float samples.
//
// The method is splicing in the time domain (WSOLA). The output is built of
// sequences of a fixed length; sequence k is meant to start at input position
// k * sequence * speed (its nominal position). Each sequence begins with a
// cross-fade from the input that followed the previous sequence into the
// input at a splice position within a seek radius of the nominal one, chosen
// where the two match best (normalised correlation summed over all channels,
// so every channel splices at the same points).
//
// Block sizes never change the output: the input is gathered into an internal
// buffer, and which sequences a call writes depends only on stream positions,
// never on the data or on how the stream was divided into calls.
//
// Lengths: every length is in bytes of whole interleaved frames (channels *
// bytes per sample). After Flush the whole output holds exactly
// sum over stretches of constant rate of floor(inputFrames * factor + 0.5)
// frames, where factor = output duration / input duration (1.0 / speed in
// double precision for a speed) and a stretch runs from one rate change to
// the next.
//
// Nothing is allocated after construction. One instance serves one stream at
// a time and is not thread-safe; distinct instances are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame_geometry.h"
#include "rate.h"
#include "sample_format.h"

namespace lentavo {

// How much input a stream may hold before its output reflects it: the
// default design (up to about 80 ms; the best sound), or at most 20 ms with
// 10 ms blocks, for jitter buffers and live speed control.
enum class NativeLatency : std::int32_t {
    kDefault = 0,
    kLow = 1,
};

struct NativeConfig {
    std::int32_t sampleRate;  // 8000 to 192000 Hz
    std::int32_t channels;    // 1 to 8, interleaved
    SampleFormat format;
};

// Pause shortening, off by default. A pause is found from the signal alone
// (the energy against the room's noise floor); one shorter than 150 ms (a stop
// inside a word) is never touched, 40 ms of it next to speech play at the
// speech rate, and the rest plays faster: the room noise goes on, shortened.
struct NativePauses {
    // Each pause plays at most this long, in ms of output (the part past it
    // is spliced out); 0: no limit.
    std::int32_t maxPauseMillis = 0;
    // Pauses play this many times faster than speech (up to the highest
    // speed); 0: at the speech rate.
    double pauseSpeed = 0.0;

    bool On() const { return maxPauseMillis > 0 || pauseSpeed > 0.0; }
};

class NativeStretcher {
public:
    static constexpr std::int32_t kMinSampleRate = 8000;
    static constexpr std::int32_t kMaxSampleRate = 192000;
    static constexpr std::int32_t kMaxChannels = 8;
    // Accepted speeds (and length factors, their inverses).
    static constexpr double kMinSpeed = 0.1;
    static constexpr double kMaxSpeed = 10.0;

    // Accepted pause settings: maxPauseMillis 0 or within these, pauseSpeed
    // 0 or within [1, kMaxSpeed].
    static constexpr std::int32_t kMinMaxPauseMillis = 100;
    static constexpr std::int32_t kMaxMaxPauseMillis = 60000;

    static bool IsValid(const NativeConfig& config);
    static bool IsValid(const NativePauses& pauses);
    // Pause settings a stream of that latency takes: a low-latency stream
    // cannot wait for a pause decision, so it takes none.
    static bool IsValid(const NativePauses& pauses, NativeLatency latency);

    // All allocation happens here. A config or pause settings that are not
    // valid give an instance that accepts no input (every Process fails).
    // kLow chooses the low-latency design: an onset at the start of a 10 ms
    // block is in the output by the end of the second block after it, at
    // every rate and speed, right after a rate change too (a change takes
    // effect within that much input); lengths, block-size independence and
    // exactness as above. Pause shortening waits up to 150 ms of input for
    // its decision, which no low-latency stream can afford, so the two
    // together give an invalid instance.
    explicit NativeStretcher(const NativeConfig& config, NativeLatency latency = NativeLatency::kDefault);
    NativeStretcher(const NativeConfig& config, const NativePauses& pauses,
                    NativeLatency latency = NativeLatency::kDefault);
    ~NativeStretcher();

    NativeStretcher(const NativeStretcher&) = delete;
    NativeStretcher& operator=(const NativeStretcher&) = delete;

    // Whether SetRate(value, mode) would take effect: mode kRateSpeed (value a
    // speed), kRateStretch (value a length factor), each within
    // [kMinSpeed, kMaxSpeed], or kRateNormal (value ignored).
    bool AcceptsRate(double value, std::int32_t mode) const;

    // Sets the rate from the current stream position on; false (and nothing
    // changes) when not accepted. Setting the rate already in force does not
    // start a new stretch.
    bool SetRate(double value, std::int32_t mode);

    // The same two by RateMode, as every engine offers them.
    bool AcceptsRate(double value, RateMode mode) const { return AcceptsRate(value, static_cast<std::int32_t>(mode)); }
    bool SetRate(double value, RateMode mode) { return SetRate(value, static_cast<std::int32_t>(mode)); }

    // Exact number of bytes the next Process with srcBytes would write, or -1
    // when srcBytes is negative or not whole frames. With pause shortening
    // on, an upper bound: how much is written depends on the input's pauses.
    std::int64_t OutputBytesFor(std::int64_t srcBytes) const;

    // Takes srcBytes of input (whole frames) and writes the output that is due
    // to dst, which must have room for OutputBytesFor(srcBytes). Returns the
    // bytes written, or -1 (nothing changes) for a broken call: invalid
    // config, srcBytes negative or not whole frames, null src or dst where
    // bytes would be read or written.
    std::int64_t Process(const void* src, std::int64_t srcBytes, void* dst);

    // Exact number of bytes Flush would write now.
    std::int64_t FlushBytes() const;

    // Ends the stream: writes the audio still held inside, continued by
    // silence where needed, so that the whole output has exactly the length
    // above. Returns the bytes written (FlushBytes()), or -1 for a null dst
    // where bytes are due or an invalid config. Afterwards the instance is
    // as after Reset, the rate kept.
    std::int64_t Flush(void* dst);

    // Starts a new stream: nothing held, the rate kept. Allocates nothing.
    void Reset();

    // Input received and not yet reflected in the output, in bytes: the
    // input frames received minus the furthest input position the output so
    // far has read (through a copy or either side of a cross-fade); 0 before
    // any input and after Flush or Reset. So an onset in the input sounds in
    // the output only once it is no longer held, and the next sequence can
    // reach it only then: it may start a seek radius (10 ms) before its
    // nominal position and enter by a cross-fade. A host adds this figure to
    // its delay figures; it grows as input comes in and drops as output is
    // written. With pause shortening on it includes the input waiting for the
    // pause decisions (up to 150 ms, more while a pause is held).
    std::int64_t LatencyBytes() const;

    // The length the whole output of the stream has after Flush when
    // moreBytes further bytes of input come first at the current rate (the
    // length above, exactly); -1 for an invalid config, or moreBytes negative,
    // not whole frames or above kMaxCountedBytes. With pause shortening on,
    // the length the output has when the input from here on holds no pause
    // that is shortened: exact for moreBytes 0, an upper bound otherwise.
    std::int64_t TotalOutputBytes(std::int64_t moreBytes = 0) const;

    // A length for the next block as close to wantedBytes as whole frames
    // allow (every division of the input gives the same output): wantedBytes
    // rounded down to whole frames, at least one frame; -1 for wantedBytes
    // below 1 or an invalid config.
    std::int64_t SafeBlockBytes(std::int64_t wantedBytes) const;

    const NativeConfig& Config() const { return config_; }
    const NativePauses& Pauses() const { return pauses_; }
    bool ShortensPauses() const { return pauseTrack_ != nullptr; }
    const NativeGeometry& Geometry() const { return geometry_; }
    std::int32_t FrameBytes() const { return frameBytes_; }
    // Output duration / input duration in force.
    double Factor() const { return factor_; }

    // Input kept before the earliest position the next sequence can read, so
    // that the rounding of a rate change's anchor never reaches below what is
    // kept.
    static constexpr std::int64_t kKeepMarginFrames = 16;

private:
    // Tests and tuning reach the constructor below (native_stretcher_hooks.h,
    // not installed).
    friend struct NativeStretcherHooks;
    // The same with the geometry of another design.
    NativeStretcher(const NativeConfig& config, const NativeGeometry& geometry, const NativePauses& pauses = {});

    // The searches, each in a file of its own, and the view of the input
    // they share (native_search.h, not installed).
    struct SearchInput;
    class SpliceSearch;
    class PeriodSearch;

    // From here on, output position `output` maps to input position `input`
    // at `speed` input frames per output frame.
    struct Anchor {
        std::int64_t output;
        std::int64_t input;
        double speed;
        double factor;
        // A splice to `input` however the output ran before: where a pause
        // shortened to its longest skips the rest of it.
        bool jump;
    };

    // A position the fine splice pass tried, with its correlation with the
    // pattern and its energy, for the choice of the nearest.
    struct SpliceCandidate {
        std::int64_t position;
        std::int64_t cross;
        std::int64_t energy;
    };

    // The schedule, which every step of the engine asks: inline, in
    // native_schedule.h (not installed); the rate and the lengths of the
    // public calls are in schedule.cpp.
    inline bool Ready(std::int64_t outputPos, std::int64_t receivedFrames) const;
    inline std::int64_t LookaheadAt(std::int64_t outputPos) const;
    // Where the output follows periods at every speed (the low-latency
    // design): the input a sequence may read past its nominal position
    // once a speed has settled, and right after a rate change: the most
    // any settled speed reads, which the fades and searches after a change
    // keep to (schedule.cpp).
    std::int64_t SettledLookahead(double speed) const;
    std::int64_t ReachAt(double speed) const;  // SettledLookahead, worked out
    std::int64_t ChangeLookahead() const;
    inline std::int64_t DueFrames(std::int64_t outputPos, std::int64_t receivedFrames) const;
    inline std::int64_t DueFramesByDivision(std::int64_t outputPos, std::int64_t receivedFrames) const;
    inline std::int64_t DueSequencesByHalving(std::int64_t outputPos, std::int64_t receivedFrames) const;
    inline bool DueByDivision() const;
    inline bool AtNaturalRate() const;
    inline void NoteAnchors();
    inline bool ContinuesNaturally() const;
    inline bool InNaturalRun() const;
    inline std::int64_t DueFramesPast(std::int64_t past) const;  // in such a run
    inline std::int64_t ExpectedOutput(std::int64_t receivedFrames) const;
    inline const Anchor& AnchorAt(std::int64_t outputPos) const;
    inline std::int64_t NominalInput(std::int64_t outputPos) const;
    inline bool FollowsPeriods(std::int64_t outputPos) const;
    inline void DropPassedAnchors();
    inline void AdvanceOutput(std::int32_t frames, std::int64_t lowestRead);
    inline void KeepFromSequenceAt(std::int64_t outputPos, std::int64_t lowestRead);
    inline std::int64_t ScheduledFrames(std::int64_t receivedFrames) const;
    static inline std::int64_t OutputAt(const Anchor& anchor, std::int64_t input);
    // Pause shortening (pause_schedule.cpp): the detector's state and the
    // rate changes it makes, in a record of their own (pause_track.h, not
    // installed); null when it is off.
    struct PauseTrack;
    std::int64_t ShortenPauses();
    void FeedPauses(const std::uint8_t* src, std::int64_t frames);
    void FinishPauses();
    std::int64_t PausedTotalOutput(std::int64_t moreFrames) const;
    std::int64_t PausedOutputBound(std::int64_t srcFrames) const;
    // Division by a divisor fixed at a stream's start, as a multiply and a
    // shift (inline, in small_divisor.h, not installed).
    struct Divisor {
        std::int32_t divisor = 1;
        std::int32_t shift = 31;
        std::uint64_t magic = std::uint64_t{1} << 31;
    };
    static inline Divisor DivisorOf(std::int32_t d);
    static inline std::int64_t Quotient(const Divisor& d, std::int64_t n);
    // The input buffer (input_buffer.cpp).
    std::int64_t Append(const std::uint8_t* src, std::int64_t frames);
    std::int64_t DroppableFrames() const;
    bool CompactionPays() const;
    void Compact();
    std::int64_t LetGoOfFront();
    void CutUnreadInput();
    void CompactCoarse(std::int64_t newStart);
    inline void AdvanceCoarse();                  // coarse_count.h
    inline std::int64_t FirstKeptCoarse() const;  // coarse_count.h
    // The search samples and the coarse copy (search_samples.cpp), whose
    // frames pass through a row on the stack: a design's coarse frame is at
    // most this long.
    static constexpr std::int32_t kMaxCoarseStep = 256;
    void ToSearchSamples(const std::uint8_t* src, std::size_t count, std::int16_t* search) const;
    void HeldToSearchSamples(std::int64_t from, std::int64_t frames, std::int16_t* search) const;
    void BuildCoarse(std::int64_t from, std::int64_t to);
    void CoarseFromInput(std::int64_t from, std::int64_t to);
    void CoarseFrom(const std::int16_t* in, std::int64_t from, std::int64_t to);
    void HoldInWindow(std::int64_t from, std::int64_t to);
    const std::int16_t* PatternApart(std::int64_t at, std::int32_t frames);
    void PrepareSearch(std::int64_t pattern, std::int32_t patternFrames, std::int64_t first, std::int64_t end);
    // The searches (splice_search.cpp, period_search.cpp).
    std::int64_t ChooseSplice(std::int64_t tail, std::int64_t nominal);
    std::int32_t ChoosePeriod(std::int64_t at, double speed);
    // The output: spliced (sequence_output.cpp), following periods
    // (period_output.cpp), and the cross-fade both use (cross_fade.cpp).
    void EmitSequence(std::int32_t frames, std::uint8_t* dst);
    // At natural speed (natural_speed.cpp): the due sequences in one copy,
    // and a whole call that copies its block's part straight through.
    std::int64_t EmitNaturalRun(std::uint8_t* dst);
    static std::int32_t NaturalReachBackOf(const NativeGeometry& g);
    std::int64_t NaturalRingFrames() const;
    inline void AdvanceNaturalRun(std::int64_t frames);
    std::int64_t ProcessNatural(const std::uint8_t* src, std::int64_t frames, std::uint8_t* dst);
    inline std::int64_t HeldSlot(std::int64_t frame) const;
    bool WrapHeld(std::int64_t frames);
    void LetGoOfHeldFront();
    void StraightenHeld();
    inline void LeaveNaturalRun();  // held_slots.h
    std::int64_t ProcessSequences(const std::uint8_t* in, std::int64_t frames, std::uint8_t* out);
    void GatherAfresh(std::int64_t first, const std::uint8_t* src, std::int64_t frames);
    void EmitPeriods(std::int32_t frames, std::uint8_t* dst);
    // The frames the next EmitSequence call writes: a sequence, or where
    // the output follows periods at every speed and one rate is in force,
    // every sequence due (period_output.cpp).
    std::int32_t DueSequenceFrames() const;
    // Inline, in period_output.cpp: steps of EmitPeriods's loop.
    inline bool StartPeriod(std::int64_t outputPos, std::int64_t sequenceStart);
    inline std::int64_t LowestPeriodRead() const;
    inline bool BlendOutlastsChecks(std::int64_t outputPos, std::int64_t nextSequence) const;
    inline bool CopyOutlastsChecks(std::int64_t outputPos, std::int64_t frames) const;
    // Where the output follows periods at every speed: the input the
    // sequence at sequenceStart may read (all before `end`), whether later
    // sequences' reach grows with the speed (settled) or stays put (after a
    // rate change), and the fade under way kept within it
    // (period_output.cpp).
    struct Horizon {
        std::int64_t end = 0;
        bool growing = false;
    };
    inline Horizon HorizonOf(std::int64_t sequenceStart) const;
    inline std::int64_t BlendRoom(const Horizon& horizon, std::int64_t outputPos) const;
    inline bool BlendMayOutrun(std::int64_t outputPos, const Horizon& horizon) const;
    inline void ShortenBlend(std::int64_t rest);
    inline std::int64_t FramesOnSchedule(std::int64_t outputPos, std::int64_t limit) const;
    void EmitBlend(std::int32_t frames, std::uint8_t* dst);
    void CrossFadeInput(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut, const float* fadeIn,
                        std::int32_t frames, std::uint8_t* dst);
    void Decode(const std::uint8_t* raw, std::int32_t frames, float* out) const;
    void Encode(const float* samples, std::int32_t frames, std::uint8_t* dst) const;

    // The stream's arrays, all in one allocation (stream_arrays.cpp): each
    // member below of type Room is a view of its part.
    template <typename T>
    struct Room {
        T* at = nullptr;
        T* get() const { return at; }
        T* data() const { return at; }
        T& operator[](std::size_t i) const { return at[i]; }
    };
    void PlaceArrays();
    std::unique_ptr<std::byte[]> arrays_;

    NativeConfig config_;
    NativePauses pauses_;
    bool valid_ = false;
    NativeGeometry geometry_;
    std::int32_t channels_ = 1;
    std::int32_t frameBytes_ = 0;
    Divisor frameDivisor_;
    Divisor coarseDivisor_;              // of geometry_.coarseStep
    Divisor sequenceDivisor_;            // of geometry_.sequenceFrames
    std::int32_t lookaheadFrames_ = 0;   // input past a nominal position a sequence needs
    std::int32_t naturalReachBack_ = 0;  // input before the continuation a natural run keeps
    std::int64_t ringFrames_ = 0;        // the part of the buffer a natural run's frames run on around

    // The gathered input from stream frame bufStart_ to bufEnd_ (exclusive),
    // its bytes as they came; searchEnd_ is bufEnd_ as it was when a search
    // last ran.
    Room<std::uint8_t> raw_;
    std::int64_t searchEnd_ = 0;
    // The input on the 16-bit scale, for the searches: the search samples of
    // stream frames windowStart_ to windowEnd_, room for windowRoom_ frames
    // (what one search reads, and more), converted when a search first
    // reads them; and a pattern that lies away from its candidates. Each
    // search points windowSamples_ and patternSamples_, indexed by stream
    // frame, at what it reads.
    Room<std::int16_t> window_;
    std::int64_t windowRoom_ = 0;
    std::int64_t windowStart_ = 0;
    std::int64_t windowEnd_ = 0;
    Room<std::int16_t> patternRow_;
    const std::int16_t* windowSamples_ = nullptr;
    const std::int16_t* patternSamples_ = nullptr;
    // The searches' scratch rows, sized for the widest search and written
    // only as far as each search reaches.
    Room<std::int64_t> crossScratch_;   // one search's correlations
    Room<std::int64_t> energyScratch_;  // and its candidates' energies
    Room<SpliceCandidate> candidates_;  // one splice search's fine candidates
    std::int64_t candidateRoom_ = 0;
    // The search samples averaged over coarseStep frames, coarse frames
    // coarseStart_ to coarseEnd_ (frame c covers input frames c * step on),
    // built up to coarseBuilt_ (straight from the input, whose frames past
    // it are still held).
    Room<std::int16_t> coarse_;
    std::int64_t coarseBuilt_ = 0;
    std::int64_t coarseCapacity_ = 0;
    std::int32_t coarseShift_ = 0;  // log2 of the power of two at or above coarseStep
    std::int64_t coarseStart_ = 0;
    std::int64_t coarseEnd_ = 0;
    Room<float> fadeIn_;
    Room<float> fadeOut_;
    std::int64_t capacityFrames_ = 0;
    std::int64_t bufStart_ = 0;
    std::int64_t bufEnd_ = 0;
    std::int64_t keepFrom_ = 0;   // no later sequence reads input before this
    std::int64_t cutFrames_ = 0;  // input cut out as read by nothing, this stream

    std::int64_t received_ = 0;      // input frames of this stream
    std::int64_t emitted_ = 0;       // output frames of this stream
    std::int64_t continuation_ = 0;  // input position that follows the output so far
    std::int64_t reflected_ = 0;     // the output so far has read the input before this

    // A period's cross-fade under way: from the input at blendTail_ into the
    // input at blendHead_, blendLength_ frames, blendLeft_ still to write.
    std::int64_t blendTail_ = 0;
    std::int64_t blendHead_ = 0;
    std::int32_t blendLength_ = 0;
    std::int32_t blendLeft_ = 0;
    double blendSpeed_ = 0.0;  // the speed it started at
    bool started_ = false;
    bool dueByDivision_ = false;  // DueByDivision's answer, kept by NoteAnchors

    // The anchors still needed: the one in force for the next sequence, then
    // those of changes whose output is still to come. Room for one per frame
    // of the longest look-ahead, so that every stretch keeps its own rate.
    Room<Anchor> anchors_;
    std::int64_t anchorRoom_ = 0;
    std::int64_t anchorCount_ = 1;
    double speed_ = 1.0;
    double factor_ = 1.0;
    // The settled look-ahead of the speed last asked about, and the one
    // after a rate change (the geometry's, worked out once).
    mutable double lookaheadSpeed_ = 0.0;
    mutable std::int64_t speedLookahead_ = 0;
    std::int64_t changeLookahead_ = 0;

    std::unique_ptr<PauseTrack> pauseTrack_;
    // A copy that FlushBytes ends the stream on, to count what Flush writes,
    // with a copy of the anchors.
    std::unique_ptr<PauseTrack> pauseProbe_;
    mutable std::vector<Anchor> probeAnchors_;
    std::int64_t settledFrames_ = -1;  // input the pause decisions have reached; -1 when off

    // The slot of raw_ that holds frame bufStart_: 0 but in a natural run,
    // which lets go of input by moving it on rather than moving the input
    // (the held frames then run on around the buffer's end). Last, so that
    // the members the other calls use keep their places in the cache lines.
    std::int64_t heldOrigin_ = 0;
    bool coarseUncounted_ = false;  // a natural run took input without counting its coarse frames
};

}  // namespace lentavo
