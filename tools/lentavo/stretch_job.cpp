#include "stretch_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "audio_reader.h"
#include "audio_writer.h"
#include "classic_stretch.h"
#include "loudness.h"
#include "native_stretch.h"
#include "output_format.h"
#include "output_target.h"
#include "rate.h"
#include "sndfile_encoder.h"
#include "tag_copy.h"
#include "tool_error.h"

namespace {

lentavo::NativePauses PausesOf(const Options& options)
{
    return lentavo::NativePauses{options.maxPauseMillis, options.pauseSpeed};
}

using Clock = std::chrono::steady_clock;

// Reads from a file come in large pieces; from a pipe in small ones, which
// libsndfile waits to fill, so that a live stream is not held up long.
constexpr std::size_t kFileReadFrames = 1 << 15;
constexpr std::size_t kStreamReadFrames = 4096;
constexpr double kProgressAfterSeconds = 2.0;

std::string Shown(const std::string& path)
{
    return path == "-" ? std::string("standard input") : path;
}

// Seconds that bytes of frames of sampleBytes samples last at rate and
// channels.
double Seconds(std::int64_t bytes, std::size_t sampleBytes, int rate, int channels)
{
    return static_cast<double>(bytes) / (static_cast<double>(sampleBytes) * rate * channels);
}

std::string Layout(int rate, int channels)
{
    return std::to_string(rate) + " Hz " +
           (channels == 1 ? std::string("mono") : std::to_string(channels) + " channels");
}

// Shows how far a long job has come, on a terminal only, and clears the line
// when done.
class Progress {
public:
    Progress(bool enabled, std::string name, double totalSeconds)
        : enabled_(enabled), name_(std::move(name)), total_(totalSeconds), start_(Clock::now()), last_(start_)
    {
    }
    ~Progress()
    {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
        }
    }
    void Update(double doneSeconds)
    {
        if (!enabled_) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (std::chrono::duration<double>(now - start_).count() < kProgressAfterSeconds ||
            std::chrono::duration<double>(now - last_).count() < 0.25) {
            return;
        }
        last_ = now;
        shown_ = true;
        if (total_ > 0) {
            std::fprintf(stderr, "\rlentavo: %s: %3.0f%%", name_.c_str(), 100.0 * std::min(1.0, doneSeconds / total_));
        } else {
            std::fprintf(stderr, "\rlentavo: %s: %.1f s", name_.c_str(), doneSeconds);
        }
    }

private:
    bool enabled_;
    std::string name_;
    double total_;
    Clock::time_point start_;
    Clock::time_point last_;
    bool shown_ = false;
};

// "cut short: the file ends after 1.25 s of the 2.00 s its header announces; ..."
std::string CutShortNote(const AudioReader& reader)
{
    char note[256];
    const double rate = reader.InputRate();
    std::snprintf(note, sizeof note,
                  "cut short: the file ends after %.2f s of the %.2f s its header announces; what is there was "
                  "processed",
                  static_cast<double>(reader.FramesRead()) / rate,
                  static_cast<double>(reader.AnnouncedFrames()) / rate);
    return note;
}

std::string DroppedBytesNote(std::size_t bytes, const RawLayout& raw)
{
    const bool halfSample = raw.Width() == SampleWidth::k16 && raw.Channels() == 1;
    return halfSample ? "ends in half a sample (an odd number of bytes); its last byte was left out"
                      : "ends inside a frame; its last " + std::to_string(bytes) + " bytes were left out";
}

std::string Warning(const std::string& input, const std::string& what)
{
    return "lentavo: warning: " + Shown(input) + ": " + what + "\n";
}

// Reads the whole input through the stretch step into the writer.
template <typename Stretch>
void Stream(AudioReader& reader, Stretch& stretch, SampleSink& sink, Progress& progress)
{
    const std::size_t frames = reader.FromFile() ? kFileReadFrames : kStreamReadFrames;
    const std::size_t readSamples = frames * static_cast<std::size_t>(reader.Channels());
    for (;;) {
        const std::size_t got = reader.Read(stretch.InputRoom(readSamples), readSamples);
        if (got == 0) {
            break;
        }
        stretch.Commit(got, sink);
        progress.Update(Seconds(stretch.InputBytes(), Stretch::kSampleBytes, reader.Rate(), reader.Channels()));
    }
}

// The output's format at --bits, checked before any input is read: only
// formats that hold PCM take --bits, and only the widths they hold.
OutputFormat RequestedFormat(const std::string& output, const Options& options)
{
    const std::string shown = ShownOutput(output);
    if (options.rawOut) {
        return RawOutputFormat(options.rawLayout.Width());
    }
    const OutputFormat format = OutputFormatFor(output, false);
    if (!options.bits) {
        return format;
    }
    if (!format.pcm) {
        throw ToolError("--bits goes with formats that hold PCM (WAV, FLAC, AIFF, ...), not " + format.name, shown);
    }
    try {
        return WithSampleWidth(format, *options.bits);
    } catch (const ToolError& e) {
        throw ToolError(e.what(), shown);
    }
}

// Carries the input's tags into the finished output before it is put in
// place; where the output goes straight to a pipe or device, or its format
// holds no tags, says so instead.
void CarryTags(const CarriedTags& tags, const OutputTarget& target, const OutputFormat& format, const Options& options)
{
    if (tags.Empty()) {
        return;
    }
    const char* leftOut = !FormatHoldsTags(format)       ? "holds no tags"
                          : target.PendingPath().empty() ? "is not a file"
                                                         : nullptr;
    if (leftOut == nullptr) {
        WriteCarriedTags(tags, target.PendingPath(), format, target.Name());
    } else if (!options.quiet) {
        std::fprintf(stderr, "lentavo: %s: the input's tags were left out: the output %s\n", target.Name().c_str(),
                     leftOut);
    }
}

// Without --bits, a PCM output keeps the input's sample width where its
// format holds it, or else 24 bits where it holds those (FLAC for 32-bit or
// float input); otherwise 16.
OutputFormat KeepInputWidth(const OutputFormat& format, SampleWidth input)
{
    if (input == SampleWidth::k16) {
        return format;
    }
    for (const SampleWidth width : {input, SampleWidth::k24}) {
        try {
            return WithSampleWidth(format, width);
        } catch (const ToolError&) {
            // Not held: try the next.
        }
    }
    return format;
}

// "speed 1.5", or a map's range of speeds, for the summary line.
std::string SpeedWords(const Options& options, double speed)
{
    if (!options.speedMap.empty()) {
        lentavo::Rate before;
        lentavo::RateFor(options.rateValue, options.rateMode, &before);
        return SpeedMapSummary(options.speedMap, before.speed);
    }
    char text[32];
    std::snprintf(text, sizeof text, "speed %.6g", speed);
    return text;
}

// Where a job's output goes, settled before the stretch starts.
struct Destination {
    OutputTarget& target;
    const OutputFormat& format;
    bool floats;  // the stretch step's samples are float
};

// What one stretch produced, for the summary line.
struct StretchFigures {
    std::int64_t inputBytes = 0;
    std::int64_t outputBytes = 0;
    double speed = 1.0;
    std::size_t sampleBytes = 2;
    std::string levelled;  // ", gain ...", with --loudness
};

// The whole input through stretch into the destination; with --loudness the
// output is measured whole before its gain is known, and only then written.
template <typename Stretch>
StretchFigures StretchInto(AudioReader& reader, Stretch& stretch, const Destination& destination,
                           const Options& options, Progress& progress, const std::string& input, std::string* warnings)
{
    StretchFigures figures;
    figures.sampleBytes = Stretch::kSampleBytes;
    const int rate = reader.Rate();
    const int channels = reader.Channels();
    const std::int64_t known = reader.KnownSamples();
    const std::int64_t expected =
        known >= 0 ? stretch.ExpectedOutputBytes(static_cast<std::int64_t>(figures.sampleBytes) * known) : -1;
    std::optional<LoudnessLeveller> leveller;
    if (options.loudness) {
        leveller.emplace(rate, channels, figures.sampleBytes == 4, *options.loudness);
    }
    AudioWriter writer(destination.target, destination.format, rate, channels, expected,
                       EncoderSettings{options.encoder, reader.InputKbps()}, destination.floats);
    SampleSink& sink = leveller ? static_cast<SampleSink&>(*leveller) : writer;
    Stream(reader, stretch, sink, progress);
    if (reader.CutShort()) {
        *warnings += Warning(input, CutShortNote(reader));
    }
    if (reader.DroppedBytes() != 0) {
        *warnings += Warning(input, DroppedBytesNote(reader.DroppedBytes(), options.rawLayout));
    }
    stretch.Finish(sink);
    if (leveller) {
        figures.levelled = ", " + LevelGainSummary(leveller->WriteLevelled(writer));
    }
    writer.Finish();
    figures.inputBytes = stretch.InputBytes();
    figures.outputBytes = stretch.OutputBytes();
    figures.speed = stretch.Speed();
    return figures;
}

// "lentavo: talk.wav: 10.00 s in, 6.67 s out (16000 Hz mono), speed 1.5, ..."
std::string SummaryLine(const std::string& input, const StretchFigures& figures, int rate, int channels,
                        const Options& options, double elapsed)
{
    const double inSeconds = Seconds(figures.inputBytes, figures.sampleBytes, rate, channels);
    char summary[512];
    std::snprintf(summary, sizeof summary, "lentavo: %s: %.2f s in, %.2f s out (%s), %s, %s engine%s, %.0fx real time",
                  Shown(input).c_str(), inSeconds, Seconds(figures.outputBytes, figures.sampleBytes, rate, channels),
                  Layout(rate, channels).c_str(), SpeedWords(options, figures.speed).c_str(),
                  options.classic ? "classic" : "native", figures.levelled.c_str(),
                  elapsed > 0 ? inSeconds / elapsed : 0.0);
    return summary;
}

std::string RunJob(const std::string& input, const std::string& output, const Options& options, bool showProgress,
                   std::string* warnings, double* inputSeconds)
{
    const Clock::time_point start = Clock::now();
    // Everything about the destination is settled before any input is read.
    OutputFormat format = RequestedFormat(output, options);
    const std::string refusal = EncoderChoiceRefusal(options.encoder, format);
    if (!refusal.empty()) {
        throw ToolError(refusal, ShownOutput(output));
    }
    const std::optional<FileId> inputFile = InputFileAt(input);
    if (inputFile && ExistingFileAt(output) == inputFile) {
        throw ToolError("is the input itself; write the output to another file", ShownOutput(output));
    }
    OutputTarget target(output);
    const CarriedTags tags = options.noTags || options.rawIn ? CarriedTags{} : ReadCarriedTags(input);

    // The classic engine takes 8 kHz mono only; headerless input is as
    // --raw-rate, --raw-channels and --raw-format describe it.
    const RawLayout& raw = options.rawLayout;
    ReadLayout layout = options.classic ? ReadLayout{ClassicStretch::kRate, true}
                        : options.rawIn ? ReadLayout{raw.Rate(), false}
                                        : ReadLayout{options.rate, false};
    layout.rawChannels = raw.Channels();
    layout.rawWidth = raw.Width();
    AudioReader reader(input, options.rawIn, layout);
    // The classic engine's output is 16-bit by nature: it stays so.
    if (!options.bits && !options.rawOut && !options.classic && format.pcm) {
        format = KeepInputWidth(format, reader.InputWidth());
    }
    if (options.rawOut && !options.rawIn && raw.channels && reader.Channels() != *raw.channels) {
        throw ToolError("has " + std::to_string(reader.Channels()) + " channels, which the output keeps; not the " +
                        std::to_string(*raw.channels) + " of --raw-channels");
    }
    // Opus and MP3 take only some rates: another is resampled for them,
    // unless --rate asked for it.
    const int encoderRate = RateTheEncoderTakes(format, reader.Rate());
    if (options.rate == 0 && !options.rawIn && encoderRate != reader.Rate()) {
        if (!options.quiet) {
            std::fprintf(stderr, "lentavo: note: %s: %s takes no %d Hz; resampling to %d Hz for it\n",
                         Shown(input).c_str(), format.name.c_str(), reader.Rate(), encoderRate);
        }
        reader.ResampleTo(encoderRate);
    }
    if (!reader.Conversion().empty() && !options.quiet) {
        std::fprintf(stderr, "lentavo: %s: converting %s\n", Shown(input).c_str(), reader.Conversion().c_str());
    }
    // Wider samples go through the native engine as float, at full precision;
    // the classic engine's 16-bit output is widened on writing.
    const SampleWidth width = options.rawOut ? raw.Width() : SampleWidthOf(format).value_or(SampleWidth::k16);
    const bool floats = !options.classic && width != SampleWidth::k16;
    if (floats) {
        reader.DeliverFloats();
    }
    const int rate = reader.Rate();
    const int channels = reader.Channels();
    Progress progress(showProgress, Shown(input), reader.KnownSeconds());
    // Each engine's step is made before the writer, so that a format the
    // engine refuses leaves no output begun.
    const Destination destination{target, format, floats};
    StretchFigures figures;
    const lentavo::NativeLatency latency =
        options.lowLatency ? lentavo::NativeLatency::kLow : lentavo::NativeLatency::kDefault;
    if (options.classic) {
        ClassicStretch stretch(options.rateValue, options.rateMode, options.blockBytes);
        figures = StretchInto(reader, stretch, destination, options, progress, input, warnings);
    } else {
        // The native engine takes the samples the reader delivers: float or 16-bit.
        auto stretchNative = [&](auto sample) {
            NativeStretch<decltype(sample)> stretch(options.rateValue, options.rateMode, rate, channels, latency,
                                                    PausesOf(options));
            stretch.FollowSpeedMap(options.speedMap);
            return StretchInto(reader, stretch, destination, options, progress, input, warnings);
        };
        figures = floats ? stretchNative(float{}) : stretchNative(std::int16_t{});
    }
    CarryTags(tags, target, format, options);
    target.Commit();
    const std::int64_t inputFrames = figures.inputBytes / (static_cast<std::int64_t>(figures.sampleBytes) * channels);
    if (!options.speedMap.empty() && !options.quiet && ChangeFrame(options.speedMap.back(), rate) > inputFrames) {
        std::fprintf(stderr,
                     "lentavo: note: %s: the input ends before the speed map's last time; what lies past its "
                     "end was not reached\n",
                     Shown(input).c_str());
    }
    *inputSeconds = Seconds(figures.inputBytes, figures.sampleBytes, rate, channels);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return SummaryLine(input, figures, rate, channels, options, elapsed);
}

}  // namespace

JobReport RunStretchJob(const std::string& input, const std::string& output, const Options& options, bool showProgress)
{
    JobReport report;
    try {
        if (options.noClobber && output != "-" && ExistingFileAt(output)) {
            report.ok = true;
            report.skipped = true;
            report.message = "lentavo: " + output + ": exists; left as it is (--no-clobber)";
            return report;
        }
        report.message = RunJob(input, output, options, showProgress, &report.warnings, &report.inputSeconds);
        report.ok = true;
    } catch (const ToolError& e) {
        report.message = "lentavo: " + (e.subject.empty() ? Shown(input) : e.subject) + ": " + e.what();
    } catch (const std::exception& e) {  // the library's own, such as bad_alloc
        report.message = "lentavo: " + Shown(input) + ": " + e.what();
    }
    return report;
}
