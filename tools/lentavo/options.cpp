/*
 * Turns the command line into a filled Options, or into a message and a usage error. ParseOptions
 * reads every option in one getopt loop, where small parsers check one value each and print their
 * own message before they return false. Rules that join several options wait until the loop has
 * ended, because options may come in any order. Only then do the operands become input and output
 * names. The struct is filled in place as the options are read, so after an outcome other than
 * kRun it may be half filled and is not meant to be used.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "decimal_text.h"
#include "engine_ranges.h"
#include "native_stretcher.h"
#include "rate.h"
#include "output_format.h"
#include "time_stretcher.h"
#include "tool_error.h"

#ifndef LENTAVO_VERSION
// Stands in when the build defines no LENTAVO_VERSION, so that --version still has something to
// print.
#  define LENTAVO_VERSION "unknown"
#endif

namespace {

// "from LOW up to HIGH", as help and messages give a whole-number range.
std::string WholeRange(std::int64_t low, std::int64_t high)
{
    return "from " + std::to_string(low) + " up to " + std::to_string(high);
}

// Words joined into lines of at most kHelpWidth characters.
constexpr std::size_t kHelpWidth = 79;

// Breaks text at its spaces and ends it with a newline. A word longer than kHelpWidth is not cut:
// it gets a line to itself and sticks out.
std::string Wrapped(const std::string& text)
{
    std::string out;
    std::size_t lineLength = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // After the last word find gives npos, which min brings back to the end of the text; pos
        // then lands one past the end and the loop stops.
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        const std::size_t length = end - pos;
        // The 1 is the space that would join the word to the line. With 70 characters on the line,
        // a word of 8 still fits (79), while one of 9 would make 80 and starts a new line.
        if (lineLength > 0 && lineLength + 1 + length > kHelpWidth) {
            out += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            out += ' ';
            ++lineLength;
        }
        out.append(text, pos, length);
        lineLength += length;
        pos = end + 1;
    }
    return out + '\n';
}

// The help text. Ranges and the output extensions come from the engines and
// the format table, so that the help says what the tool does.
std::string Usage()
{
    using engine_ranges::ClassicLengthFactors;
    using engine_ranges::ClassicSpeeds;
    const std::string blockRange = WholeRange(Options::kMinBlockBytes, Options::kMaxBlockBytes);
    const std::string outputRates =
        WholeRange(lentavo::NativeStretcher::kMinSampleRate, lentavo::NativeStretcher::kMaxSampleRate);
    return "Usage: lentavo [options] INPUT [OUTPUT]\n"
           "       lentavo [options] -o OUTDIR FILE...\n"
           "       lentavo [options] --suffix TEXT FILE...\n"
           "Changes the playing speed of speech without changing its pitch.\n"
           "INPUT and OUTPUT may be '-' for standard input and output. Without OUTPUT\n"
           "the output is INPUT-<speed>x.EXT beside INPUT, never written over a file.\n"
           "\n"
           "  -s, --speed X       playing speed: 1.5 plays 1.5 times as fast\n"
           "                      (" +
           engine_ranges::NativeRates() +
           "; default 1; with --classic\n"
           "                      " +
           ClassicSpeeds() +
           ")\n"
           "  -t, --stretch F     length factor: 2 makes the output twice as long\n"
           "                      (" +
           engine_ranges::NativeRates() +
           "; with --classic\n"
           "                      " +
           ClassicLengthFactors() +
           ")\n"
           "      --speed-map FILE  speeds from input times on: lines of TIME SPEED, TIME\n"
           "                      in seconds or m:ss, growing; # starts a comment; before\n"
           "                      the first TIME the -s or -t rate plays (default 1).\n"
           "                      The same on the command line: -s 1@0,1.5@0:30\n"
           "      --rate HZ       output sample rate, " +
           outputRates +
           "; the input\n"
           "                      is resampled first (default: the input's own rate, or\n"
           "                      for Opus and MP3 the nearest rate they take)\n"
           "      --max-pause MS  play each pause at most MS milliseconds (" +
           WholeRange(lentavo::NativeStretcher::kMinMaxPauseMillis, lentavo::NativeStretcher::kMaxMaxPauseMillis) +
           ");\n"
           "                      pauses under 150 ms and 40 ms next to speech stay\n"
           "      --pause-speed X play pauses X times faster than speech (1 to " +
           engine_ranges::Decimal(lentavo::NativeStretcher::kMaxSpeed) +
           ")\n"
           "      --smart         shorten pauses: --max-pause " +
           std::to_string(Options::kSmartMaxPauseMillis) + " --pause-speed " +
           engine_ranges::Decimal(Options::kSmartPauseSpeed) +
           "\n"
           "      --classic       the classic engine: 8 kHz mono output, byte for byte\n"
           "                      what a host of DllZo_SetRate/DllZo_Calc gets\n"
           "      --low-latency   the native engine as a live stream has it: at most\n"
           "                      20 ms of input held, at some cost in sound\n"
           "  -b, --block BYTES   block size handed to the classic engine\n"
           "                      (" +
           blockRange +
           "; default 4096); the default\n"
           "                      engine's output does not depend on block sizes\n"
           "  -r, --raw           headerless PCM in and out (16-bit little-endian mono 8 kHz\n"
           "                      unless the --raw- options below say otherwise)\n"
           "      --raw-in        headerless input only (the output as its name says)\n"
           "      --raw-out       headerless output only, at the output's rate and channels\n"
           "      --raw-rate HZ   sample rate of the headerless side (default 8000)\n"
           "      --raw-channels N  channels of the headerless side, 1 to 8 (default 1)\n"
           "      --raw-format F  samples of the headerless side, little-endian: s16, s24,\n"
           "                      s32 or f32 (default s16)\n"
           "      --loudness LUFS one gain brings the output to LUFS of EBU R128 loudness,\n"
           "                      from " +
           engine_ranges::Decimal(LoudnessTarget::kMinLufs) + " up to " +
           engine_ranges::Decimal(LoudnessTarget::kMaxLufs) +
           " (-16 for podcasts, -23 for broadcast),\n"
           "                      with a limiter keeping the true peak under --true-peak\n"
           "      --true-peak DB  with --loudness, the highest true peak in dBTP, from " +
           engine_ranges::Decimal(LoudnessTarget::kMinTruePeak) + "\n                      up to " +
           engine_ranges::Decimal(LoudnessTarget::kMaxTruePeak) + " (default " +
           engine_ranges::Decimal(LoudnessTarget::kDefaultTruePeak) +
           ")\n"
           "      --bits W        output samples of 16, 24, 32 bits or float, where the\n"
           "                      format holds them (default: the input's own)\n"
           "      --bitrate KBPS  bit rate of MP3, Ogg Vorbis, Opus and M4A output, from 8\n"
           "                      up to 320 (default: the input's own, when it has one)\n"
           "      --quality Q     variable-rate quality of MP3, Ogg Vorbis and Opus output,\n"
           "                      from 0 (smallest) up to 10 (best)\n"
           "      --compression N FLAC compression level, from 0 (fastest) up to 8 (smallest)\n"
           "  -o, --output-dir DIR  process every FILE into DIR, in parallel\n"
           "  -R, --recursive     with -o or --suffix: take the audio files in directories\n"
           "                      among the FILEs, and mirror their tree under -o's DIR\n"
           "      --suffix TEXT   name each output after its FILE plus TEXT, beside it\n"
           "                      (talk.wav -s 1.5 --suffix -1.5x gives talk-1.5x.wav)\n"
           "      --format EXT    with -o or --suffix: write every output as EXT (mp3, ...)\n"
           "  -j, --jobs N        files processed at once with -o or --suffix (default: one\n"
           "                      per core)\n"
           "  -n, --no-clobber    leave existing output files as they are, and skip them\n"
           "      --no-tags       leave out the input's tags and cover art (carried over\n"
           "                      by default where both formats hold them)\n"
           "  -q, --quiet         no summary, note or progress on standard error\n"
           "  -h, --help          show this help\n"
           "  -V, --version       show the version\n"
           "\n" +
           Wrapped(
               "Input may be any format libsndfile reads (WAV, FLAC, Ogg Vorbis, AIFF, ...) or FFmpeg decodes (M4A, "
               "WMA, ...). The default "
               "(native) engine keeps its sample rate (or --rate) and its " +
               engine_ranges::NativeChannels() +
               "; --classic converts it to 8 kHz mono first. Output is PCM of the input's width (or --bits) where the "
               "format "
               "holds PCM, in the format its extension names: " +
               SupportedExtensions() + ", WAV when it has none.") +
           "Exit status: 0 success, 1 bad usage, 2 a file failed.\n";
}

using decimal_text::IsDecimal;

// Accepts digits and nothing else. strtoll by itself would also take leading spaces, a sign, or a
// number with other text behind it. The cast is needed because isdigit is undefined for negative
// char values, which bytes above 127 can be.
bool IsWholeNumber(const char* text)
{
    if (*text == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

// Parses a whole number in [low, high]; false with a message otherwise.
bool ParseCount(const char* name, const char* text, std::int64_t low, std::int64_t high, std::int64_t* value)
{
    // Made first because both messages below end with it.
    const std::string range = WholeRange(low, high);
    if (!IsWholeNumber(text)) {
        ReportUsageError(std::string(name) + " needs a whole number " + range + ", not '" + text + "'");
        return false;
    }
    // strtoll reports overflow through errno alone and does not clear it, so an old ERANGE would
    // refuse a good number. The text is known to be all digits by now, so no end pointer is
    // needed. value is written only on success; after a failure it keeps what it held.
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE || v < low || v > high) {
        ReportUsageError(std::string(name) + " " + text + " is out of range: give a whole number " + range);
        return false;
    }
    *value = v;
    return true;
}

// Long options without a short form.
constexpr int kClassicOption = 256;
// Codes from 256 up cannot collide with the letter of a short option, which getopt_long returns
// through the same int. Beyond that they only need to differ from each other, as they are case
// labels of one switch.
constexpr int kLowLatencyOption = 300;
constexpr int kRateOption = 257;
constexpr int kBitrateOption = 258;
constexpr int kQualityOption = 259;
constexpr int kCompressionOption = 260;
constexpr int kSuffixOption = 261;
constexpr int kFormatOption = 262;
constexpr int kNoTagsOption = 280;
constexpr int kBitsOption = 270;
constexpr int kRawRateOption = 271;
constexpr int kRawChannelsOption = 272;
constexpr int kRawFormatOption = 273;
constexpr int kRawInOption = 274;
constexpr int kRawOutOption = 275;
constexpr int kSpeedMapOption = 290;
constexpr int kLoudnessOption = 291;
constexpr int kTruePeakOption = 292;
constexpr int kMaxPauseOption = 310;
constexpr int kPauseSpeedOption = 311;
constexpr int kSmartOption = 312;

// --max-pause MS, --pause-speed X or --smart, each once.
bool ParsePauseOption(int c, const char* text, Options* options, bool* smart)
{
    // Only noted here: the values --smart stands for depend on whether --max-pause or
    // --pause-speed is given too, perhaps later on the line. text is not read, since the option
    // takes no value. Giving --smart twice changes nothing.
    if (c == kSmartOption) {
        *smart = true;
        return true;
    }
    const bool limit = c == kMaxPauseOption;
    const char* name = limit ? "--max-pause" : "--pause-speed";
    // 0 means not given in both fields. A pause speed that was accepted is at least 1, so it
    // cannot look absent.
    if (limit ? options->maxPauseMillis != 0 : options->pauseSpeed != 0.0) {
        ReportUsageError(std::string("give ") + name + " only once");
        return false;
    }
    if (limit) {
        std::int64_t millis = 0;
        if (!ParseCount(name, text, lentavo::NativeStretcher::kMinMaxPauseMillis,
                        lentavo::NativeStretcher::kMaxMaxPauseMillis, &millis)) {
            return false;
        }
        options->maxPauseMillis = static_cast<std::int32_t>(millis);
        return true;
    }
    // Text that is not a decimal number becomes 0, which the range test refuses, so that one
    // message serves both mistakes.
    const double speed = IsDecimal(text) ? std::strtod(text, nullptr) : 0.0;
    if (!(speed >= 1.0 && speed <= lentavo::NativeStretcher::kMaxSpeed)) {
        ReportUsageError(std::string(name) + " needs a number from 1 to " +
                         engine_ranges::Decimal(lentavo::NativeStretcher::kMaxSpeed) + ", not '" + text + "'");
        return false;
    }
    options->pauseSpeed = speed;
    return true;
}

using WidthNames = std::pair<std::string_view, SampleWidth>[4];
// The tables must keep exactly four names: the array type says so, and ParseWidth takes entry 3 as
// the last one when it lists them.
constexpr WidthNames kBitsNames = {
    {"16", SampleWidth::k16}, {"24", SampleWidth::k24}, {"32", SampleWidth::k32}, {"float", SampleWidth::kFloat}};
constexpr WidthNames kRawFormatNames = {
    {"s16", SampleWidth::k16}, {"s24", SampleWidth::k24}, {"s32", SampleWidth::k32}, {"f32", SampleWidth::kFloat}};

// --bits 16|24|32|float, --raw-format s16|s24|s32|f32: once each.
bool ParseWidth(const char* option, const char* text, const WidthNames& names, std::optional<SampleWidth>* width)
{
    // The optional itself tells whether the option was given, so no separate flag is needed.
    if (*width) {
        ReportUsageError(std::string("give ") + option + " only once");
        return false;
    }
    for (const auto& [name, w] : names) {
        // The whole text must match, in lower case: 'FLOAT' or '16 ' is refused.
        if (name == text) {
            *width = w;
            return true;
        }
    }
    std::string all;
    // entry has to be a reference: its address is compared with that of the last name to place the
    // ' or '. For --bits the list comes out as '16, 24, 32 or float'.
    for (const auto& entry : names) {
        all += (all.empty() ? "" : &entry == &names[3] ? " or " : ", ") + std::string(entry.first);
    }
    ReportUsageError(std::string(option) + " takes " + all + ", not '" + text + "'");
    return false;
}

// --raw-rate HZ and --raw-channels N, once each.
bool ParseRawCount(const char* option, const char* text, std::int64_t low, std::int64_t high, std::optional<int>* value)
{
    if (*value) {
        ReportUsageError(std::string("give ") + option + " only once");
        return false;
    }
    // ParseCount works in 64 bits and the result is narrowed to int below, so high must fit an
    // int.
    std::int64_t v = 0;
    if (!ParseCount(option, text, low, high, &v)) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// How the headerless side's description goes with the other options; false
// after reporting a usage error.
bool CheckRawLayout(Options* options)
{
    const RawLayout& raw = options->rawLayout;
    // This asks whether an option was given, not whether it differs from the default: --raw-rate
    // 8000 without a headerless side is refused as well.
    const bool described = raw.rate || raw.channels || raw.width;
    if (described && !options->rawIn && !options->rawOut) {
        ReportUsageError(
            "--raw-rate, --raw-channels and --raw-format describe headerless audio; give --raw, "
            "--raw-in or --raw-out with them");
        return false;
    }
    const bool anyRaw = options->rawIn || options->rawOut;
    // Rate() and Channels() are used instead of the optionals, so that a layout left at its
    // defaults is judged by the values that will be in force. Spelling out --raw-rate 8000
    // --raw-channels 1 is therefore accepted with --classic.
    if (anyRaw && options->classic && (raw.Rate() != 8000 || raw.Channels() != 1)) {
        ReportUsageError("--classic takes headerless audio at 8000 Hz mono only, not " + std::to_string(raw.Rate()) +
                         " Hz with " + std::to_string(raw.Channels()) +
                         (raw.Channels() == 1 ? " channel" : " channels"));
        return false;
    }
    // A --rate equal to the headerless rate is harmless and passes: --raw --raw-rate 16000 goes
    // with --rate 16000 but not with --rate 8000. An options->rate of 0 means that --rate was not
    // given.
    if (options->rawIn && options->rate != 0 && options->rate != raw.Rate()) {
        ReportUsageError("--rate " + std::to_string(options->rate) + " does not go with --raw, which is " +
                         std::to_string(raw.Rate()) + " Hz in and out (--raw-rate)");
        return false;
    }
    // raw.rate is tested as given or not: without --raw-rate, options->rate stays as it is. With
    // --raw-out --raw-rate 16000 it becomes 16000, just as --rate 16000 would set it, and the same
    // number given through both options is no conflict.
    if (options->rawOut && !options->rawIn && raw.rate) {
        // Headerless output alone: its rate is the output's rate.
        if (options->rate != 0 && options->rate != *raw.rate) {
            ReportUsageError("give only one of --rate and --raw-rate");
            return false;
        }
        options->rate = *raw.rate;
    }
    // Both options would set the sample width of the same output, so they are refused together
    // even when they agree.
    if (options->rawOut && options->bits) {
        ReportUsageError("--bits does not go with --raw or --raw-out; --raw-format chooses headerless samples");
        return false;
    }
    return true;
}

// --bitrate, --quality and --compression, each once, and only one of the
// first two.
bool ParseEncoderOption(int option, const char* text, EncoderChoice* choice)
{
    const char* name = option == kBitrateOption   ? "--bitrate"
                       : option == kQualityOption ? "--quality"
                                                  : "--compression";
    // The mark for 'not given' differs: 0 for the bit rate, whose lowest value is 8, but a
    // negative number for quality and compression, where 0 is a real setting. Testing those two
    // against 0 would let --quality 0 be given twice.
    const bool given = option == kBitrateOption   ? choice->bitrateKbps != 0
                       : option == kQualityOption ? choice->quality >= 0
                                                  : choice->compression >= 0;
    if (given) {
        ReportUsageError(std::string("give ") + name + " only once");
        return false;
    }
    // Quality takes fractions, such as 4.5, so it is read as a double; the other two go through
    // ParseCount as whole numbers.
    if (option == kQualityOption) {
        if (!IsDecimal(text)) {
            ReportUsageError(std::string(name) + " needs a number written in decimal, not '" + text + "'");
            return false;
        }
        const double q = std::strtod(text, nullptr);
        if (!(q >= 0 && q <= 10)) {
            ReportUsageError(std::string(name) + " " + text + " is out of range: give a number from 0 up to 10");
            return false;
        }
        choice->quality = q;
    } else {
        std::int64_t value = 0;
        const bool bitrate = option == kBitrateOption;
        // The limits are 8 to 320 for --bitrate and 0 to 8 for --compression.
        if (!ParseCount(name, text, bitrate ? 8 : 0, bitrate ? 320 : 8, &value)) {
            return false;
        }
        (bitrate ? choice->bitrateKbps : choice->compression) = static_cast<int>(value);
    }
    // Tested after each value is stored, so the clash is found whichever of the two options comes
    // first. --compression may go with either of them.
    if (choice->bitrateKbps != 0 && choice->quality >= 0) {
        ReportUsageError("give only one of --bitrate and --quality");
        return false;
    }
    return true;
}

// "talk-1.5x.wav" beside "talk.wav", at the speed asked for;
// "talk-speedmap.wav" for a map.
std::string DefaultOutputName(const std::string& input, const Options& options)
{
    // RateFor gives the speed for either mode, so the name carries a speed also when the rate was
    // asked for as a length factor.
    lentavo::Rate asked;
    lentavo::RateFor(options.rateValue, options.rateMode, &asked);
    char speed[32];
    // %.6g keeps six significant digits and drops trailing zeros: 1.5 gives '1.5x', 2 gives '2x'
    // and 1.2345678 gives '1.23457x'.
    std::snprintf(speed, sizeof speed, "%.6gx", asked.speed);
    const std::string label = options.speedMap.empty() ? speed : "speedmap";
    // Only the last extension is split off, and the directory stays: 'a/talk.v2.wav' at speed 1.5
    // becomes 'a/talk.v2-1.5x.wav'. A name without an extension gets none, so 'talk' becomes
    // 'talk-1.5x'.
    const std::filesystem::path path(input);
    return (path.parent_path() / (path.stem().string() + "-" + label + path.extension().string())).string();
}

// A speed map's error, in one line: "lentavo: WHERE: WHAT".
bool ReportSpeedMapError(const std::string& where, const std::string& what)
{
    // Returns false so that a caller can end with 'error.empty() || ReportSpeedMapError(...)'.
    // Unlike ReportUsageError it adds no pointer to --help, as the trouble lies in the map and not
    // in how the options were used.
    std::fprintf(stderr, "lentavo: %s: %s\n", where.c_str(), what.c_str());
    return false;
}

// --speed-map FILE, or -s's SPEED@TIME list (fromFile false); once only.
bool TakeSpeedMap(const char* text, bool fromFile, Options* options)
{
    // A map that is already there, from either source, refuses a second one, so two maps are not
    // merged.
    if (!options->speedMap.empty()) {
        ReportUsageError("give one speed map: --speed-map once, or -s SPEED@TIME,... without it");
        return false;
    }
    std::string error;
    if (!fromFile) {
        // The parser tells failure through error alone: the text stays empty when the list was
        // good.
        options->speedMap = ParseSpeedList(text, &error);
        return error.empty() || ReportSpeedMapError(std::string("-s ") + text, error);
    }
    // Cleared so that what is read below comes from this attempt to open the file and not from an
    // earlier call.
    errno = 0;
    std::ifstream in(text, std::ios::binary);
    // A directory can open for reading without an error, so it is asked about separately. errno
    // may then still be 0, and EISDIR supplies the reason.
    if (!in.is_open() || std::filesystem::is_directory(text)) {
        const int error = errno != 0 ? errno : EISDIR;
        return ReportSpeedMapError(text, std::string("cannot read the speed map: ") + std::strerror(error));
    }
    std::ostringstream content;
    content << in.rdbuf();
    options->speedMap = ParseSpeedMapFile(content.str(), &error);
    return error.empty() || ReportSpeedMapError(text, error);
}

// --loudness LUFS and --true-peak DB: a decimal number of decibels in
// [low, high], once.
bool ParseDecibels(const char* name, const char* text, double low, double high, std::optional<double>* value)
{
    // An optional is needed here, as no number could mark the option as absent: 0 is a valid true
    // peak.
    if (*value) {
        ReportUsageError(std::string("give ") + name + " only once");
        return false;
    }
    if (!IsDecimal(text)) {
        ReportUsageError(std::string(name) + " needs a number written in decimal, not '" + text + "'");
        return false;
    }
    const double v = std::strtod(text, nullptr);
    // Both ends are allowed, so --loudness takes -50 and -5 themselves. Written as a negated
    // 'inside the range', the test would also refuse a value that is not a number.
    if (!(v >= low && v <= high)) {
        ReportUsageError(std::string(name) + " " + text + " is out of range: give a number from " +
                         engine_ranges::Decimal(low) + " up to " + engine_ranges::Decimal(high));
        return false;
    }
    *value = v;
    return true;
}

// The loudness target from --loudness and --true-peak; false after a usage
// error.
bool SetLoudness(const std::optional<double>& lufs, const std::optional<double>& truePeak, Options* options)
{
    // The two options may come in either order, so this can only be judged once both have had
    // their chance.
    if (truePeak && !lufs) {
        ReportUsageError("--true-peak goes with --loudness, which it limits");
        return false;
    }
    // Without --loudness the field is left alone. --loudness -16 by itself asks for -16 LUFS with
    // the peaks held under the default of -1 dBTP.
    if (lufs) {
        options->loudness = LoudnessTarget{*lufs, truePeak.value_or(LoudnessTarget::kDefaultTruePeak)};
    }
    return true;
}

}  // namespace

// Only prints. The caller still has to return the usage error, or the run would go on.
void ReportUsageError(const std::string& message)
{
    std::fprintf(stderr, "lentavo: %s\nTry 'lentavo --help' for more information.\n", message.c_str());
}

// Returns kRun with options ready for a run, kExitOk once --help or --version has been answered,
// and kUsageError after a message has been printed. options must come in freshly constructed:
// fields are not reset here, and several of the 'only once' checks read them to see whether an
// option was given.
ParseOutcome ParseOptions(int argc, char** argv, Options* options)
{
    // A long name with a short form returns its letter, so both spellings reach the same case
    // below. The entry of zeros ends the table for getopt_long and must stay last.
    static const struct option kLong[] = {
        {"speed", required_argument, nullptr, 's'},
        {"stretch", required_argument, nullptr, 't'},
        {"block", required_argument, nullptr, 'b'},
        {"raw", no_argument, nullptr, 'r'},
        {"output-dir", required_argument, nullptr, 'o'},
        {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},
        {"no-clobber", no_argument, nullptr, 'n'},
        {"recursive", no_argument, nullptr, 'R'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"classic", no_argument, nullptr, kClassicOption},
        {"low-latency", no_argument, nullptr, kLowLatencyOption},
        {"rate", required_argument, nullptr, kRateOption},
        {"bitrate", required_argument, nullptr, kBitrateOption},
        {"quality", required_argument, nullptr, kQualityOption},
        {"compression", required_argument, nullptr, kCompressionOption},
        {"suffix", required_argument, nullptr, kSuffixOption},
        {"format", required_argument, nullptr, kFormatOption},
        {"no-tags", no_argument, nullptr, kNoTagsOption},
        {"bits", required_argument, nullptr, kBitsOption},
        {"raw-rate", required_argument, nullptr, kRawRateOption},
        {"raw-channels", required_argument, nullptr, kRawChannelsOption},
        {"raw-format", required_argument, nullptr, kRawFormatOption},
        {"raw-in", no_argument, nullptr, kRawInOption},
        {"raw-out", no_argument, nullptr, kRawOutOption},
        {"speed-map", required_argument, nullptr, kSpeedMapOption},
        {"loudness", required_argument, nullptr, kLoudnessOption},
        {"true-peak", required_argument, nullptr, kTruePeakOption},
        {"max-pause", required_argument, nullptr, kMaxPauseOption},
        {"pause-speed", required_argument, nullptr, kPauseSpeedOption},
        {"smart", no_argument, nullptr, kSmartOption},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long would otherwise print its own messages besides the ones below.
    opterr = 0;
    // The scan starts at the first argument, whatever an earlier use of getopt left here.
    optind = 1;
    char rateGiven = 0;  // 's' or 't' once one was given
    bool blockGiven = false;
    bool jobsGiven = false;
    bool rateGivenHz = false;
    bool rateOverflowed = false;
    const char* infoOption = nullptr;  // --help or --version, answered once the operands are known
    bool suffixGiven = false;
    bool speedList = false;  // -s gave a map
    std::optional<double> loudness;
    std::optional<double> truePeak;
    bool smart = false;
    int c = 0;
    // The leading ':' makes a missing value come back as ':' instead of '?', so that it gets its
    // own message. GNU getopt_long also moves the operands behind the options, which is why
    // options may follow file names and why argv from optind on holds just the operands after the
    // loop.
    while ((c = getopt_long(argc, argv, ":s:t:b:ro:j:nRqhV", kLong, nullptr)) != -1) {
        switch (c) {
        case 's':
        case 't': {
            const bool speed = c == 's';
            const char* name = speed ? "--speed" : "--stretch";
            // One variable serves both options, since either of them sets the one rate there is.
            // '-s 1.5 -s 2' and '-s 1.5 -t 2' are both refused, each with its own wording.
            if (rateGiven != 0) {
                ReportUsageError(rateGiven == c ? std::string("give ") + name + " only once"
                                                : std::string("give only one of --speed and --stretch"));
                return ParseOutcome::kUsageError;
            }
            rateGiven = static_cast<char>(c);
            // A SPEED@TIME list leaves rateValue and rateMode at their defaults, and speedList
            // later skips the range check meant for a single number. rateGiven is set already, so
            // -t cannot join such a list, whereas --speed-map FILE can be combined with a plain -s
            // or -t for the part before its first time.
            if (speed && IsSpeedList(optarg)) {
                speedList = true;
                if (!TakeSpeedMap(optarg, false, options)) {
                    return ParseOutcome::kUsageError;
                }
                break;
            }
            if (!IsDecimal(optarg)) {
                ReportUsageError(std::string(name) + " needs a number written in decimal, not '" + optarg + "'");
                return ParseOutcome::kUsageError;
            }
            // strtod signals a number beyond the range of a double through errno only. That is
            // remembered rather than reported here, because the message names the working range,
            // which depends on whether --classic turns up.
            errno = 0;
            options->rateValue = std::strtod(optarg, nullptr);
            rateOverflowed = errno == ERANGE;
            options->rateMode = speed ? lentavo::kRateSpeed : lentavo::kRateStretch;
            // Keeps the number as it was typed, under the long option name, for later messages:
            // '-s 1.50' is quoted as '--speed 1.50'.
            options->rateText = std::string(name) + " " + optarg;
            break;
        }
        case 'b':
            // blockBytes has a default, so its value cannot show whether --block was given; the
            // flag does.
            if (blockGiven) {
                ReportUsageError("give --block only once");
                return ParseOutcome::kUsageError;
            }
            blockGiven = true;
            if (!ParseCount("--block", optarg, Options::kMinBlockBytes, Options::kMaxBlockBytes,
                            &options->blockBytes)) {
                return ParseOutcome::kUsageError;
            }
            break;
        // Short for --raw-in and --raw-out together. The flags are only ever set, so mixing or
        // repeating the three options does no harm.
        case 'r':
            options->rawIn = true;
            options->rawOut = true;
            break;
        case kClassicOption:
            options->classic = true;
            break;
        case kLowLatencyOption:
            options->lowLatency = true;
            break;
        case kRateOption: {
            // Not to be confused with rateGiven, which belongs to the playing speed.
            if (rateGivenHz) {
                ReportUsageError("give --rate only once");
                return ParseOutcome::kUsageError;
            }
            rateGivenHz = true;
            std::int64_t hz = 0;
            if (!ParseCount("--rate", optarg, lentavo::NativeStretcher::kMinSampleRate,
                            lentavo::NativeStretcher::kMaxSampleRate, &hz)) {
                return ParseOutcome::kUsageError;
            }
            options->rate = static_cast<int>(hz);
            break;
        }
        case kBitrateOption:
        case kQualityOption:
        case kCompressionOption:
            if (!ParseEncoderOption(c, optarg, &options->encoder)) {
                return ParseOutcome::kUsageError;
            }
            break;
        case kSuffixOption:
            if (suffixGiven) {
                ReportUsageError("give --suffix only once");
                return ParseOutcome::kUsageError;
            }
            suffixGiven = true;
            // An empty suffix would name the output after the input itself, 'talk.wav' for
            // 'talk.wav', and a '/' would move it out of the input's directory.
            if (*optarg == '\0' || std::strchr(optarg, '/') != nullptr) {
                ReportUsageError(*optarg == '\0' ? "--suffix needs some text, such as -1.5x"
                                                 : "--suffix cannot hold a '/': it names a file beside its input");
                return ParseOutcome::kUsageError;
            }
            options->suffix = optarg;
            break;
        case kNoTagsOption:
            options->noTags = true;
            break;
        case kBitsOption:
            if (!ParseWidth("--bits", optarg, kBitsNames, &options->bits)) {
                return ParseOutcome::kUsageError;
            }
            break;
        case kRawFormatOption:
            if (!ParseWidth("--raw-format", optarg, kRawFormatNames, &options->rawLayout.width)) {
                return ParseOutcome::kUsageError;
            }
            break;
        case kRawRateOption:
            if (!ParseRawCount("--raw-rate", optarg, lentavo::NativeStretcher::kMinSampleRate,
                               lentavo::NativeStretcher::kMaxSampleRate, &options->rawLayout.rate)) {
                return ParseOutcome::kUsageError;
            }
            break;
        case kRawChannelsOption:
            if (!ParseRawCount("--raw-channels", optarg, 1, lentavo::NativeStretcher::kMaxChannels,
                               &options->rawLayout.channels)) {
                return ParseOutcome::kUsageError;
            }
            break;
        case kRawInOption:
            options->rawIn = true;
            break;
        case kRawOutOption:
            options->rawOut = true;
            break;
        case kLoudnessOption:
            // Kept in a local variable until SetLoudness has both numbers.
            if (!ParseDecibels("--loudness", optarg, LoudnessTarget::kMinLufs, LoudnessTarget::kMaxLufs, &loudness)) {
                return ParseOutcome::kUsageError;
            }
            break;
        case kTruePeakOption:
            if (!ParseDecibels("--true-peak", optarg, LoudnessTarget::kMinTruePeak, LoudnessTarget::kMaxTruePeak,
                               &truePeak)) {
                return ParseOutcome::kUsageError;
            }
            break;
        case kSpeedMapOption:
            if (!TakeSpeedMap(optarg, true, options)) {
                return ParseOutcome::kUsageError;
            }
            break;
        case kMaxPauseOption:
        case kPauseSpeedOption:
        case kSmartOption:
            if (!ParsePauseOption(c, optarg, options, &smart)) {
                return ParseOutcome::kUsageError;
            }
            break;
        case kFormatOption:
            if (!options->format.empty() || *optarg == '\0') {
                ReportUsageError(*optarg == '\0' ? "--format needs an extension, such as mp3"
                                                 : "give --format only once");
                return ParseOutcome::kUsageError;
            }
            // A leading dot is dropped, so '.mp3' and 'mp3' mean the same.
            options->format = *optarg == '.' ? optarg + 1 : optarg;
            break;
        case 'o':
            // An empty outputDir means not given. This holds because an empty name is refused just
            // below, and batch mode relies on it as well.
            if (!options->outputDir.empty()) {
                ReportUsageError("give --output-dir only once");
                return ParseOutcome::kUsageError;
            }
            if (*optarg == '\0') {
                ReportUsageError("--output-dir needs a directory, not an empty name");
                return ParseOutcome::kUsageError;
            }
            options->outputDir = optarg;
            break;
        case 'j': {
            // The flag is read again after the loop, where --jobs without batch mode is refused.
            if (jobsGiven) {
                ReportUsageError("give --jobs only once");
                return ParseOutcome::kUsageError;
            }
            jobsGiven = true;
            std::int64_t jobs = 0;
            if (!ParseCount("--jobs", optarg, 1, 4096, &jobs)) {
                return ParseOutcome::kUsageError;
            }
            options->jobs = static_cast<unsigned>(jobs);
            break;
        }
        case 'q':
            options->quiet = true;
            break;
        case 'n':
            options->noClobber = true;
            break;
        case 'R':
            options->recursive = true;
            break;
        case 'h':
        case 'V':
            // The first of the two wins: '-V -h' prints the version. The loop goes on all the
            // same, so a bad option further along is still reported.
            infoOption = infoOption != nullptr ? infoOption : c == 'h' ? "--help" : "--version";
            break;
        case ':':
            ReportUsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
            return ParseOutcome::kUsageError;
        default:
            ReportUsageError(optopt != 0 ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                                         : std::string("unknown option '") + argv[optind - 1] + "'");
            return ParseOutcome::kUsageError;
        }
    }

    // Answered before the rules that join options, so '--help --classic --low-latency' shows the
    // help instead of a complaint. The text goes to standard output, as it is what was asked for.
    if (infoOption != nullptr) {
        if (optind < argc) {
            ReportUsageError(std::string(infoOption) + " takes no operands, not '" + argv[optind] + "'");
            return ParseOutcome::kUsageError;
        }
        if (std::strcmp(infoOption, "--help") == 0) {
            std::fputs(Usage().c_str(), stdout);
        } else {
            std::printf("lentavo %s\n", LENTAVO_VERSION);
        }
        return ParseOutcome::kExitOk;
    }
    // Either option alone makes this a batch run. It is settled here because the checks below and
    // the reading of the operands depend on it.
    options->batch = !options->outputDir.empty() || suffixGiven;
    for (const auto& [given, name] :
         {std::pair{jobsGiven, "--jobs"}, std::pair{!options->format.empty(), "--format"}}) {
        if (given && !options->batch) {
            ReportUsageError(std::string(name) + " goes with -o DIR or --suffix TEXT, for many files at once");
            return ParseOutcome::kUsageError;
        }
    }
    if (!options->format.empty()) {
        try {
            // Called for its exception only, with a made-up file name. An extension the tool
            // cannot write is thus refused once, before any file is touched.
            OutputFormatFor("output." + options->format, false);
        } catch (const ToolError& e) {
            ReportUsageError(std::string("--format ") + options->format + ": " + e.what());
            return ParseOutcome::kUsageError;
        }
    }

    // The range depends on the engine, known only once every option is read.
    if (!SetLoudness(loudness, truePeak, options)) {
        return ParseOutcome::kUsageError;
    }
    if (!options->speedMap.empty() && options->classic) {
        ReportUsageError(
            "a speed map goes with the default engine, not --classic: the classic engine changes speed between "
            "its blocks, never at an exact input time");
        return ParseOutcome::kUsageError;
    }
    // A SPEED@TIME list is left out: rateValue was not set from it and says nothing about its
    // speeds.
    if (rateGiven != 0 && !speedList) {
        const bool speed = rateGiven == 's';
        // The number as typed, a speed or a length factor. The native engine's check below holds
        // both to the same kMinSpeed to kMaxSpeed, without converting one into the other.
        const double v = options->rateValue;
        const std::string classicRange = speed ? std::string("speeds ") + engine_ranges::ClassicSpeeds()
                                               : std::string("length factors ") + engine_ranges::ClassicLengthFactors();
        if (options->classic) {
            lentavo::TimeStretcher probe;
            // The classic engine is asked itself, so the check cannot drift away from what it
            // accepts. rateOverflowed comes first, since after an overflow v is no longer the
            // number that was typed.
            if (rateOverflowed || !probe.AcceptsRate(v, options->rateMode)) {
                ReportUsageError(options->rateText + " is outside the working range: " + classicRange);
                return ParseOutcome::kUsageError;
            }
        } else if (rateOverflowed ||
                   !(v >= lentavo::NativeStretcher::kMinSpeed && v <= lentavo::NativeStretcher::kMaxSpeed)) {
            ReportUsageError(options->rateText +
                             " is outside the working range: " + (speed ? "speeds " : "length factors ") +
                             engine_ranges::NativeRates() + "; --classic takes " + classicRange);
            return ParseOutcome::kUsageError;
        }
    }
    if (options->lowLatency && options->classic) {
        ReportUsageError("--low-latency does not go with --classic, whose latency is its own");
        return ParseOutcome::kUsageError;
    }
    // --smart fills in its pair only when neither value was given. With '--smart --max-pause 300'
    // the limit of 300 stands alone and no pause speed is added.
    if (smart && options->maxPauseMillis == 0 && options->pauseSpeed == 0.0) {
        options->maxPauseMillis = Options::kSmartMaxPauseMillis;
        options->pauseSpeed = Options::kSmartPauseSpeed;
    }
    // Worked out after --smart has been resolved, so that the two refusals below catch --smart
    // too.
    const bool pauses = options->maxPauseMillis != 0 || options->pauseSpeed != 0.0;
    if (options->classic && pauses) {
        ReportUsageError("--max-pause, --pause-speed and --smart go with the native engine, not --classic");
        return ParseOutcome::kUsageError;
    }
    if (options->lowLatency && pauses) {
        ReportUsageError(
            "--max-pause, --pause-speed and --smart wait for a pause decision, which --low-latency "
            "cannot afford");
        return ParseOutcome::kUsageError;
    }
    // --rate 8000 is accepted with --classic, since it asks for what that engine gives anyway. The
    // test stands before CheckRawLayout, which may write options->rate, so the number in the
    // message is one given with --rate.
    if (options->rate != 0 && options->rate != 8000 && options->classic) {
        ReportUsageError("--rate " + std::to_string(options->rate) +
                         " does not go with --classic, whose output is 8000 Hz");
        return ParseOutcome::kUsageError;
    }
    if (!CheckRawLayout(options)) {
        return ParseOutcome::kUsageError;
    }

    std::vector<std::string> operands(argv + optind, argv + argc);
    if (options->batch) {
        // Messages name the option that brought batch mode about; when both were given, that is
        // -o.
        const std::string batchOption = options->outputDir.empty() ? "--suffix" : "-o";
        if (operands.empty()) {
            ReportUsageError(batchOption + " needs at least one input FILE");
            return ParseOutcome::kUsageError;
        }
        // One bad name refuses the whole run, before any of the files is processed.
        for (const std::string& operand : operands) {
            if (operand.empty()) {
                ReportUsageError("input FILEs need names, not empty strings");
                return ParseOutcome::kUsageError;
            }
            if (operand == "-") {
                ReportUsageError(batchOption + " takes files, not standard input ('-')");
                return ParseOutcome::kUsageError;
            }
        }
        options->inputs = operands;
        return ParseOutcome::kRun;
    }
    // One operand with a name is enough, as the output's name can be made from it. Standard input
    // has no name to build on, so a single '-' falls through to the count check and is asked for
    // an OUTPUT.
    if (operands.size() == 1 && operands[0] != "-" && !operands[0].empty()) {
        options->inputs = operands;
        options->output = DefaultOutputName(operands[0], *options);
        // main reads this flag to refuse a derived name that already exists, and to show the name
        // before the work starts.
        options->outputDefaulted = true;
        return ParseOutcome::kRun;
    }
    // The wording follows the count: none, one, or more than two.
    if (operands.size() != 2) {
        ReportUsageError(operands.empty()      ? "give an INPUT and an OUTPUT"
                         : operands.size() < 2 ? "give an OUTPUT for standard input"
                                               : "too many operands; use -o DIR for many files");
        return ParseOutcome::kUsageError;
    }
    for (const std::string& operand : operands) {
        if (operand.empty()) {
            ReportUsageError("INPUT and OUTPUT need names, not empty strings");
            return ParseOutcome::kUsageError;
        }
    }
    // A '-' on either side is passed on as it is; here it counts as a name like any other.
    options->inputs = {operands[0]};
    options->output = operands[1];
    return ParseOutcome::kRun;
}
