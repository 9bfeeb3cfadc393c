// Command-line options of lentavo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loudness.h"
#include "output_format.h"
#include "speed_map.h"

// How the lossy and FLAC encoders are set; each negative or 0 when not given.
struct EncoderChoice {
    double quality = -1.0;  // --quality, 0 (smallest) up to 10 (best): MP3, Vorbis, Opus
    int bitrateKbps = 0;    // --bitrate: MP3, Vorbis, Opus
    int compression = -1;   // --compression, 0 (fastest) up to 8 (smallest): FLAC
};

// The headerless side's samples (--raw-rate, --raw-channels, --raw-format),
// little-endian; each unset when not given.
struct RawLayout {
    static constexpr int kDefaultRate = 8000;
    std::optional<int> rate;
    std::optional<int> channels;
    std::optional<SampleWidth> width;
    int Rate() const { return rate.value_or(kDefaultRate); }
    int Channels() const { return channels.value_or(1); }
    SampleWidth Width() const { return width.value_or(SampleWidth::k16); }
};

struct Options {
    static constexpr std::int64_t kMinBlockBytes = 2;
    // Every rate has room for this block's output in one call (240 bytes per
    // advance of 2 bytes stays below 2^31).
    static constexpr std::int64_t kMaxBlockBytes = 1 << 24;

    double rateValue = 1.0;
    std::int32_t rateMode = 2;       // natural speed unless --speed or --stretch
    std::string rateText;            // as typed, for messages
    SpeedMap speedMap;               // --speed-map or -s SPEED@TIME,...; the rate above plays before it
    std::int64_t blockBytes = 4096;  // host block size handed to the classic stretcher
    bool classic = false;            // the classic engine: 8 kHz mono, as the exported pair
    bool lowLatency = false;         // the native engine's low-latency design
    // Pause shortening (native engine): --max-pause, --pause-speed, --smart.
    std::int32_t maxPauseMillis = 0;  // 0: off
    double pauseSpeed = 0.0;          // 0: off
    // What --smart gives where the two are not set otherwise: the setting
    // bench/quality/smart_speed.py measured best of those tried.
    static constexpr std::int32_t kSmartMaxPauseMillis = 200;
    static constexpr double kSmartPauseSpeed = 3.0;
    int rate = 0;         // output rate; 0: the input's own
    bool rawIn = false;   // --raw or --raw-in: headerless input
    bool rawOut = false;  // --raw or --raw-out: headerless output
    RawLayout rawLayout;
    bool quiet = false;
    bool noClobber = false;  // -n: an existing output is left as it is
    bool noTags = false;     // --no-tags: the input's tags are not carried over
    bool batch = false;      // -o or --suffix given: many files
    std::string outputDir;   // batch mode; empty: beside each input
    bool recursive = false;  // -R: directories among the FILEs are walked
    std::string suffix;      // batch mode: added to each output's name before its extension
    std::string format;      // batch mode: the outputs' extension, without the dot; empty: each input's
    unsigned jobs = 0;       // 0: one per core
    EncoderChoice encoder;
    std::optional<SampleWidth> bits;         // --bits; none: 16-bit
    std::optional<LoudnessTarget> loudness;  // --loudness and --true-peak
    std::vector<std::string> inputs;
    std::string output;            // single-file mode
    bool outputDefaulted = false;  // no OUTPUT given: INPUT-<speed>x.EXT beside INPUT, never over a file
};

enum class ParseOutcome { kRun, kExitOk, kUsageError };

// Parses argv; prints help, version or a usage error itself.
ParseOutcome ParseOptions(int argc, char** argv, Options* options);

// Prints "lentavo: MESSAGE" and the hint to --help on standard error.
void ReportUsageError(const std::string& message);
