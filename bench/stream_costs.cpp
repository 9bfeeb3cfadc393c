// What a server that runs one native stream per call pays, beside sonic and
// SoundTouch measured in the same run on the same speech: memory per stream,
// throughput at speed 1.0, the cost of a second channel, and 8 kHz mono
// across speeds against SoundTouch with its speech settings. Each timed case
// is a whole pass over the speech; the cases run several times in a shuffled
// order, so that drift of the machine falls on every engine alike, and the
// tables give medians in times faster than real time.
//
//   stream_costs [--quick] [memory] [natural] [channels] [speech]
//
// With no table named, all four.
#include <sonic.h>
#include <soundtouch/SoundTouch.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "native_stretcher.h"
#include "speech_layouts.h"

namespace {

using bench_input::Layout;
using lentavo::SampleFormat;

// The timed tables read both values; MemoryTable takes no options, so its second of speech and its
// stream counts stay the same under --quick.
struct Options {
    double seconds = 20.0;  // speech per timed pass
    int rounds = 7;
};

const char* FormatName(SampleFormat f)
{
    return f == SampleFormat::kInt16 ? "int16" : "float32";
}

std::string LayoutName(const Layout& l)
{
    // The rate prints with %g, so whole kilohertz show no decimals: 44100 with 2 channels gives
    // "44.1 kHz stereo", 48000 with 6 gives "48 kHz 6 ch". The return value is a std::string built
    // from the buffer, so nothing points into this frame afterwards.
    char text[48];
    const char* ch = l.channels == 1 ? "mono" : (l.channels == 2 ? "stereo" : nullptr);
    if (ch != nullptr) {
        std::snprintf(text, sizeof text, "%g kHz %s", l.rate / 1000.0, ch);
    } else {
        std::snprintf(text, sizeof text, "%g kHz %d ch", l.rate / 1000.0, l.channels);
    }
    return text;
}

// One pass of an engine over the speech, in blocks of `blockFrames`.
struct Pass {
    Layout layout;
    SampleFormat format = SampleFormat::kInt16;
    double speed = 1.0;
    // Counted in frames, not samples or bytes: each runner multiplies by the channel count or the
    // frame size to step through its interleaved input.
    std::size_t blockFrames = 4096;
    double seconds = 20.0;
};

// Opens a fresh stream, feeds it the whole speech and flushes it, so the cost of opening and
// closing a stream is part of the timed pass. The returned total only gives the caller a result to
// store; no table prints it.
std::int64_t RunNative(const Pass& p)
{
    const std::vector<std::uint8_t>& in = bench_input::SpeechBytesIn(p.layout, p.format, p.seconds);
    lentavo::NativeStretcher s({p.layout.rate, p.layout.channels, p.format});
    s.SetRate(p.speed, lentavo::kRateSpeed);
    const std::size_t blockBytes = p.blockFrames * static_cast<std::size_t>(s.FrameBytes());
    static std::vector<std::uint8_t> out;
    // The buffer is static and never shrinks, so once the warm-up pass has sized it, later passes
    // spend no time allocating it. With blocks of 8192 bytes it holds at least 8192 * 12 + 65536 *
    // 64 = 4292608 bytes, far more than the slowest speed here, 0.5, makes of one block.
    out.resize(std::max(out.size(), blockBytes * 12 + 65536 * 64));
    std::int64_t total = 0;
    for (std::size_t pos = 0; pos < in.size(); pos += blockBytes) {
        // The last block is cut to what is left, so the read never passes the end of the input.
        const auto n = static_cast<std::int64_t>(std::min(blockBytes, in.size() - pos));
        total += s.Process(in.data() + pos, n, out.data());
    }
    // The flush may need more room than a block did. Growing the buffer can move it, which does no
    // harm: the earlier output is no longer needed and data() is taken again below.
    out.resize(std::max(out.size(), static_cast<std::size_t>(s.FlushBytes())));
    return total + s.Flush(out.data());
}

// One pass through sonic of samples of one type, with its pair of calls for
// that type.
template <typename Sample>
std::int64_t SonicPass(sonicStream stream, const Sample* in, std::size_t samples, const Pass& p,
                       int (*write)(sonicStream, Sample*, int), int (*read)(sonicStream, Sample*, int))
{
    // The input length and the loop position count interleaved samples, while sonic's calls and
    // the total count frames; every crossing between the two goes through this number.
    const auto channels = static_cast<std::size_t>(p.layout.channels);
    // In frames: blocks of 4096 give 4096 * 12 + 65536 = 114688, which for stereo makes a buffer
    // of 229376 samples. Each instantiation of the template has its own static buffer, one for
    // short and one for float.
    const std::size_t room = p.blockFrames * 12 + 65536;
    static std::vector<Sample> out;
    out.resize(room * channels);
    std::int64_t total = 0;
    // Reads until sonic has nothing more to give. Each read overwrites the one before, as only the
    // count is kept.
    auto drain = [&] {
        int got = 0;
        while ((got = read(stream, out.data(), static_cast<int>(room))) > 0) {
            total += got;
        }
    };
    for (std::size_t pos = 0; pos < samples; pos += p.blockFrames * channels) {
        const auto n = static_cast<int>(std::min(p.blockFrames * channels, samples - pos) / channels);
        // The write function is declared with a pointer to non-const samples, hence the cast on
        // the shared input.
        write(stream, const_cast<Sample*>(in + pos), n);
        drain();
    }
    // The flush makes sonic process the tail it was still holding, so a second drain has to follow
    // it.
    sonicFlushStream(stream);
    drain();
    return total;
}

// sonic takes 16-bit or float samples.
std::int64_t RunSonic(const Pass& p)
{
    sonicStream stream = sonicCreateStream(p.layout.rate, p.layout.channels);
    sonicSetSpeed(stream, static_cast<float>(p.speed));
    std::int64_t total = 0;
    if (p.format == SampleFormat::kInt16) {
        const std::vector<std::uint8_t>& bytes = bench_input::SpeechBytesIn(p.layout, p.format, p.seconds);
        // The int16 speech is stored as bytes, two to a sample, so halving the size gives the
        // sample count that SonicPass expects.
        total = SonicPass(stream, reinterpret_cast<const short*>(bytes.data()), bytes.size() / 2, p,
                          sonicWriteShortToStream, sonicReadShortFromStream);
    } else {
        const std::vector<float>& in = bench_input::SpeechIn(p.layout, p.seconds);
        total = SonicPass(stream, in.data(), in.size(), p, sonicWriteFloatToStream, sonicReadFloatFromStream);
    }
    sonicDestroyStream(stream);
    return total;
}

// SoundTouch's tempo change (its samples are floats), with its defaults or
// with the settings its own tool offers for speech.
void SetUpSoundTouch(soundtouch::SoundTouch& st, const Layout& layout, double speed, bool speech)
{
    // Both the timed passes and the memory table set their streams up here, so the two measure the
    // same configuration.
    st.setSampleRate(static_cast<unsigned>(layout.rate));
    st.setChannels(static_cast<unsigned>(layout.channels));
    st.setTempo(speed);
    if (speech) {
        // All three are in milliseconds. SpeechTable writes the same figures into its heading by
        // hand, so a change here must be made there too.
        st.setSetting(SETTING_SEQUENCE_MS, 40);
        st.setSetting(SETTING_SEEKWINDOW_MS, 15);
        st.setSetting(SETTING_OVERLAP_MS, 8);
    }
}

// Reads the float speech whatever p.format says; the tables therefore register their SoundTouch
// cases as kFloat32.
std::int64_t RunSoundTouch(const Pass& p, bool speech)
{
    const std::vector<float>& in = bench_input::SpeechIn(p.layout, p.seconds);
    const auto channels = static_cast<std::size_t>(p.layout.channels);
    soundtouch::SoundTouch st;
    SetUpSoundTouch(st, p.layout, p.speed, speech);
    static std::vector<float> out;
    const std::size_t room = p.blockFrames * 12 + 65536;
    out.resize(room * channels);
    std::int64_t total = 0;
    auto drain = [&] {
        unsigned got = 0;
        while ((got = st.receiveSamples(out.data(), static_cast<unsigned>(room))) > 0) {
            total += got;
        }
    };
    for (std::size_t pos = 0; pos < in.size(); pos += p.blockFrames * channels) {
        // putSamples counts frames, so the interleaved sample count of the block, cut short at the
        // end of the input, is divided by the channels.
        const auto n = static_cast<unsigned>(std::min(p.blockFrames * channels, in.size() - pos) / channels);
        st.putSamples(in.data() + pos, n);
        drain();
    }
    st.flush();
    drain();
    return total;
}

enum class Engine { kNative, kSonic, kSoundTouch, kSoundTouchSpeech };

// The switch has no default, which lets a compiler warn when an engine is added to the enum
// without a case here. The final return only serves a value outside the enum.
std::int64_t Run(Engine e, const Pass& p)
{
    switch (e) {
    case Engine::kNative:
        return RunNative(p);
    case Engine::kSonic:
        return RunSonic(p);
    case Engine::kSoundTouch:
        return RunSoundTouch(p, false);
    case Engine::kSoundTouchSpeech:
        return RunSoundTouch(p, true);
    }
    return 0;
}

// Timed cases, run round after round in a shuffled order; each one's median
// in times faster than real time.
class Timings {
public:
    // Returns the case's index, to be passed to Realtime after RunAll. An index stays valid as
    // further cases are added, where a pointer into the vector would not.
    int Add(Engine e, const Pass& p)
    {
        cases_.push_back({e, p, {}});
        return static_cast<int>(cases_.size()) - 1;
    }

    // Register every case of a table before calling this: the shuffle can only spread the
    // machine's drift over cases that are already in the list. The untimed first pass leaves no
    // entry in the results.
    void RunAll(int rounds)
    {
        std::vector<int> order(cases_.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = static_cast<int>(i);
        }
        for (Case& c : cases_) {
            Run(c.engine, c.pass);  // builds the input and warms the caches
        }
        // The seed is fixed, so the same build with the same cases runs them in the same order
        // each time. Each round shuffles the order left by the round before.
        std::mt19937 shuffle(19);
        for (int r = 0; r < rounds; ++r) {
            std::shuffle(order.begin(), order.end(), shuffle);
            for (const int i : order) {
                Case& c = cases_[static_cast<std::size_t>(i)];
                const auto start = std::chrono::steady_clock::now();
                // The volatile store makes the result count as used, so the optimizer can't
                // discard the pass as having no effect.
                volatile std::int64_t sink = Run(c.engine, c.pass);
                (void)sink;
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                c.seconds.push_back(took.count());
            }
        }
    }

    // Times faster than real time, the median of the rounds.
    double Realtime(int i) const
    {
        const Case& c = cases_[static_cast<std::size_t>(i)];
        // Sorts a copy, which leaves the recorded rounds in order and lets the method be const.
        std::vector<double> s = c.seconds;
        std::sort(s.begin(), s.end());
        // With 7 rounds this is index 3, the true middle; with 3 it is index 1. An even number
        // takes the upper of the two middle values, so 4 rounds give index 2.
        const double median = s.empty() ? 0.0 : s[s.size() / 2];
        // Length of the speech in seconds, from the float input for either sample format: 1764000
        // samples in 44.1 kHz stereo are 1764000 / 2 / 44100 = 20 s. A median of 0.01 s would then
        // come out as 2000 times real time.
        const double audio = static_cast<double>(bench_input::SpeechIn(c.pass.layout, c.pass.seconds).size()) /
                             c.pass.layout.channels / c.pass.layout.rate;
        return median > 0 ? audio / median : 0.0;
    }

private:
    struct Case {
        Engine engine;
        Pass pass;
        // One wall-clock time per round, in the order the rounds ran.
        std::vector<double> seconds;
    };
    std::vector<Case> cases_;
};

// Resident memory of this process, in bytes.
long long ResidentBytes()
{
    // Linux gives these figures in pages: the first is the total program size, read only to get
    // past it, and the second is the resident set.
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Resident growth per stream over `count` streams open at once, one second of
// speech pushed through each in 10 ms blocks at speed 1.5, measured in a
// child process so that no earlier case's freed memory is reused. `open`
// opens and feeds one stream and keeps it.
template <typename Open>
long long GrowthPerStream(int count, Open open)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    // The child works on its own copy of everything `open` captured, so the streams it opens never
    // exist in the parent, whose vectors stay empty.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        open(0, true);  // the input, built before the count starts
        // Taken after the preparing call, so the input and the shared output buffer are not
        // charged to the streams.
        const long long before = ResidentBytes();
        for (int i = 0; i < count; ++i) {
            open(i, false);
        }
        // The streams are all still open here; the growth is divided evenly, in whole bytes.
        const long long per = (ResidentBytes() - before) / count;
        const bool sent = write(fds[1], &per, sizeof per) == static_cast<ssize_t>(sizeof per);
        // _exit skips destructors and the flushing of stdio. The child inherited the parent's
        // unwritten output, and an ordinary exit could print that part of the table twice.
        _exit(sent ? 0 : 1);
    }
    // The parent must close its own write end before reading. Otherwise a child that died without
    // writing would leave the read waiting for ever instead of meeting the end of the pipe.
    close(fds[1]);
    long long per = -1;
    // Anything but a whole value, such as the end of the pipe, counts as a failed measurement and
    // gives -1.
    if (read(fds[0], &per, sizeof per) != static_cast<ssize_t>(sizeof per)) {
        per = -1;
    }
    close(fds[0]);
    int status = 0;
    // Collects the finished child, so that the many measurements of a table leave no zombie
    // processes behind.
    waitpid(child, &status, 0);
    return per;
}

constexpr double kMemorySpeed = 1.5;

long long NativeGrowth(const Layout& l, SampleFormat f, int count, double speed = kMemorySpeed)
{
    std::vector<std::unique_ptr<lentavo::NativeStretcher>> streams;
    std::vector<std::uint8_t> out;
    return GrowthPerStream(count, [&](int, bool prepare) {
        const std::vector<std::uint8_t>& in = bench_input::SpeechBytesIn(l, f, 1.0);
        if (prepare) {
            // resize writes zeros through the whole buffer, so its pages are resident before the
            // baseline is read. The reserve keeps the vector from reallocating while growth is
            // being counted.
            out.resize(1 << 20);
            streams.reserve(static_cast<std::size_t>(count));
            return;
        }
        streams.push_back(std::make_unique<lentavo::NativeStretcher>(lentavo::NativeConfig{l.rate, l.channels, f}));
        lentavo::NativeStretcher& s = *streams.back();
        s.SetRate(speed, lentavo::kRateSpeed);
        // 10 ms in bytes: 441 frames at 44.1 kHz, times the stream's frame size. The streams are
        // never flushed, so each is measured with whatever it holds in mid-speech.
        const std::size_t block = static_cast<std::size_t>(l.rate / 100) * static_cast<std::size_t>(s.FrameBytes());
        for (std::size_t pos = 0; pos < in.size(); pos += block) {
            s.Process(in.data() + pos, static_cast<std::int64_t>(std::min(block, in.size() - pos)), out.data());
        }
    });
}

long long SonicGrowth(const Layout& l, int count)
{
    std::vector<sonicStream> streams;
    std::vector<short> out;
    return GrowthPerStream(count, [&](int, bool prepare) {
        const std::vector<std::uint8_t>& bytes = bench_input::SpeechBytesIn(l, SampleFormat::kInt16, 1.0);
        const auto* in = reinterpret_cast<const short*>(bytes.data());
        const std::size_t samples = bytes.size() / 2;
        if (prepare) {
            out.resize(1 << 20);
            streams.reserve(static_cast<std::size_t>(count));
            return;
        }
        sonicStream s = sonicCreateStream(l.rate, l.channels);
        // Nothing destroys these handles: they must stay open until the memory is read, and the
        // end of the child process then releases them.
        streams.push_back(s);
        sonicSetSpeed(s, static_cast<float>(kMemorySpeed));
        // In samples, not frames: 48 kHz with 6 channels gives 480 * 6 = 2880.
        const auto block = static_cast<std::size_t>(l.rate / 100 * l.channels);
        for (std::size_t pos = 0; pos < samples; pos += block) {
            const auto n = static_cast<int>(std::min(block, samples - pos) / static_cast<std::size_t>(l.channels));
            sonicWriteShortToStream(s, const_cast<short*>(in + pos), n);
            // Output is read and dropped so that it doesn't pile up inside the stream and count as
            // its memory. The room is given in frames, hence the division by the channels.
            while (sonicReadShortFromStream(s, out.data(), static_cast<int>(out.size() / l.channels)) > 0) {
            }
        }
    });
}

long long SoundTouchGrowth(const Layout& l, int count, bool speech)
{
    std::vector<std::unique_ptr<soundtouch::SoundTouch>> streams;
    std::vector<float> out;
    return GrowthPerStream(count, [&](int, bool prepare) {
        const std::vector<float>& in = bench_input::SpeechIn(l, 1.0);
        if (prepare) {
            out.resize(1 << 20);
            streams.reserve(static_cast<std::size_t>(count));
            return;
        }
        streams.push_back(std::make_unique<soundtouch::SoundTouch>());
        soundtouch::SoundTouch& st = *streams.back();
        // Set up before any samples go in, with the same function as the timed passes, at the
        // speed the sonic column uses too.
        SetUpSoundTouch(st, l, kMemorySpeed, speech);
        const auto channels = static_cast<std::size_t>(l.channels);
        const auto block = static_cast<std::size_t>(l.rate / 100) * channels;
        for (std::size_t pos = 0; pos < in.size(); pos += block) {
            st.putSamples(in.data() + pos, static_cast<unsigned>(std::min(block, in.size() - pos) / channels));
            while (st.receiveSamples(out.data(), static_cast<unsigned>(out.size() / channels)) > 0) {
            }
        }
    });
}

void MemoryTable()
{
    const Layout layouts[] = {{8000, 1}, {16000, 1}, {44100, 2}, {48000, 2}, {48000, 6}, {192000, 8}};
    std::printf(
        "\nMemory per stream: resident growth over N open streams, 1 s of speech pushed through each\n"
        "(10 ms blocks, speed %.1f), in KB (1000 bytes)\n\n",
        kMemorySpeed);
    std::printf(
        "| layout | N | native int16 | native float32 | native int16, speed 1.0 | native float32, speed 1.0 | "
        "sonic | SoundTouch | SoundTouch speech |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Layout& l : layouts) {
        // The test is on samples per second: 48 kHz with 6 channels makes 288000 and keeps 1000
        // streams, while 192 kHz with 8 makes 1536000 and drops to 100.
        const int count = l.rate * l.channels > 400000 ? 100 : 1000;
        // C++ leaves the order of these calls open, which is harmless because each one measures in
        // a child process of its own.
        std::printf("| %s | %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", LayoutName(l).c_str(), count,
                    NativeGrowth(l, SampleFormat::kInt16, count) / 1000.0,
                    NativeGrowth(l, SampleFormat::kFloat32, count) / 1000.0,
                    NativeGrowth(l, SampleFormat::kInt16, count, 1.0) / 1000.0,
                    NativeGrowth(l, SampleFormat::kFloat32, count, 1.0) / 1000.0, SonicGrowth(l, count) / 1000.0,
                    SoundTouchGrowth(l, count, false) / 1000.0, SoundTouchGrowth(l, count, true) / 1000.0);
        // Shows each row as soon as it is measured, and empties the output buffer before the next
        // row's forks copy it.
        std::fflush(stdout);
    }
}

std::size_t TenMs(const Layout& l)
{
    // Whole frames: 80 at 8 kHz, 441 at 44.1 kHz.
    return static_cast<std::size_t>(l.rate / 100);
}

void NaturalSpeedTable(const Options& o)
{
    const Layout layouts[] = {{8000, 1}, {16000, 1}, {44100, 2}, {48000, 2}, {48000, 6}};
    struct Row {
        Layout layout;
        SampleFormat format;
        std::size_t block;
        // This and the next field are indices from Timings::Add, not results; the figures are
        // looked up after RunAll.
        int native;
        int sonic;
    };
    Timings t;
    std::vector<Row> rows;
    for (const Layout& l : layouts) {
        for (const SampleFormat f : {SampleFormat::kInt16, SampleFormat::kFloat32}) {
            for (const std::size_t block : {TenMs(l), std::size_t{4096}}) {
                const Pass p{l, f, 1.0, block, o.seconds};
                // Braces evaluate from left to right, so the native case is always added before
                // the sonic one. Five layouts, two formats and two block sizes make 20 rows and 40
                // cases.
                rows.push_back({l, f, block, t.Add(Engine::kNative, p), t.Add(Engine::kSonic, p)});
            }
        }
    }
    t.RunAll(o.rounds);
    std::printf("\nSpeed 1.0, times faster than real time (median of %d)\n\n", o.rounds);
    std::printf("| layout | samples | block (frames) | native | sonic | native / sonic |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        const double n = t.Realtime(r.native);
        const double s = t.Realtime(r.sonic);
        std::printf("| %s | %s | %zu | %.0f | %.0f | %.2f |\n", LayoutName(r.layout).c_str(), FormatName(r.format),
                    r.block, n, s, s > 0 ? n / s : 0.0);
    }
}

// Shared by the channel and speech tables, so a speed added here lengthens both.
const double kSpeeds[] = {0.5, 0.7, 1.0, 1.5, 2.0, 2.5, 3.0};

// Time per frame in stereo over time per frame in mono, at the same rate.
void ChannelTable(const Options& o)
{
    const int rates[] = {8000, 48000};
    struct Row {
        int rate;
        double speed;
        int cases[4][2];  // native int16, native float32, sonic, SoundTouch; mono, stereo
    };
    Timings t;
    std::vector<Row> rows;
    // Two rates, seven speeds, two channel counts and four engines add up to 112 cases, all
    // registered before any is timed.
    for (const int rate : rates) {
        for (const double speed : kSpeeds) {
            Row r{rate, speed, {}};
            for (int channels = 1; channels <= 2; ++channels) {
                const Layout l{rate, channels};
                // Column of the case: 0 for mono, 1 for stereo, the order the printing loop reads
                // them in.
                const int k = channels - 1;
                r.cases[0][k] = t.Add(Engine::kNative, Pass{l, SampleFormat::kInt16, speed, 4096, o.seconds});
                r.cases[1][k] = t.Add(Engine::kNative, Pass{l, SampleFormat::kFloat32, speed, 4096, o.seconds});
                r.cases[2][k] = t.Add(Engine::kSonic, Pass{l, SampleFormat::kInt16, speed, 4096, o.seconds});
                r.cases[3][k] = t.Add(Engine::kSoundTouch, Pass{l, SampleFormat::kFloat32, speed, 4096, o.seconds});
            }
            rows.push_back(r);
        }
    }
    t.RunAll(o.rounds);
    std::printf(
        "\nCost of a second channel: time per frame in stereo / in mono, blocks of 4096 frames (median of "
        "%d)\n\n",
        o.rounds);
    std::printf("| rate | speed | native int16 | native float32 | sonic | SoundTouch |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        std::printf("| %g kHz | %.1f |", r.rate / 1000.0, r.speed);
        for (const auto& c : r.cases) {
            const double mono = t.Realtime(c[0]);
            const double stereo = t.Realtime(c[1]);
            // Both layouts hold the same length of speech, so the ratio of speeds turned over is
            // the ratio of times. Mono at 3000 times real time and stereo at 2000 print 1.50: a
            // stereo frame costs half as much again as a mono one.
            std::printf(" %.2f |", stereo > 0 ? mono / stereo : 0.0);
        }
        std::printf("\n");
    }
}

// 8 kHz mono across speeds against SoundTouch with its speech settings.
void SpeechTable(const Options& o)
{
    const Layout l{8000, 1};
    struct Row {
        double speed;
        std::size_t block;
        int i16;
        int f32;
        int st;
        int sonic;
    };
    Timings t;
    std::vector<Row> rows;
    for (const std::size_t block : {TenMs(l), std::size_t{4096}}) {
        for (const double speed : kSpeeds) {
            // The cases must stand in the order of Row's fields, since all four are plain ints and
            // a swap would compile without complaint.
            rows.push_back({speed, block,
                            t.Add(Engine::kNative, Pass{l, SampleFormat::kInt16, speed, block, o.seconds}),
                            t.Add(Engine::kNative, Pass{l, SampleFormat::kFloat32, speed, block, o.seconds}),
                            t.Add(Engine::kSoundTouchSpeech, Pass{l, SampleFormat::kFloat32, speed, block, o.seconds}),
                            t.Add(Engine::kSonic, Pass{l, SampleFormat::kInt16, speed, block, o.seconds})});
        }
    }
    t.RunAll(o.rounds);
    std::printf(
        "\n8 kHz mono, times faster than real time (median of %d); SoundTouch with sequence 40 ms, seek 15 "
        "ms, overlap 8 ms\n\n",
        o.rounds);
    std::printf(
        "| block (frames) | speed | native int16 | native float32 | SoundTouch speech | sonic | int16 / ST | "
        "float32 / ST |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        const double i = t.Realtime(r.i16);
        const double f = t.Realtime(r.f32);
        const double st = t.Realtime(r.st);
        // The last two columns divide native by SoundTouch, so above 1 the native engine is the
        // faster; a missing SoundTouch figure gives 0 instead of a division by zero.
        std::printf("| %zu | %.1f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f |\n", r.block, r.speed, i, f, st,
                    t.Realtime(r.sonic), st > 0 ? i / st : 0.0, st > 0 ? f / st : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::vector<std::string> tables;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            // A quarter of the speech and three rounds, still an odd number, so the median stays a
            // measured middle value.
            o.seconds = 5.0;
            o.rounds = 3;
        } else if (arg == "memory" || arg == "natural" || arg == "channels" || arg == "speech") {
            tables.push_back(arg);
        } else {
            // One unknown argument ends the program before anything is measured, even if valid
            // table names came before it.
            std::fprintf(stderr, "usage: stream_costs [--quick] [memory] [natural] [channels] [speech]\n");
            return 2;
        }
    }
    // Names only select tables: they run in the fixed order below whatever their order on the
    // command line, and naming one twice runs it once.
    auto wanted = [&](const char* name) {
        return tables.empty() || std::find(tables.begin(), tables.end(), name) != tables.end();
    };
    // Memory comes first, while this process is still small. The children inherit its heap, and
    // space freed there by the timed tables could take in new streams without any resident growth.
    if (wanted("memory")) {
        MemoryTable();
    }
    if (wanted("natural")) {
        NaturalSpeedTable(o);
    }
    if (wanted("channels")) {
        ChannelTable(o);
    }
    if (wanted("speech")) {
        SpeechTable(o);
    }
    return 0;
}
