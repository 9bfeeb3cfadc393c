#include "stretch_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "audio_reader.h"
#include "audio_writer.h"
#include "time_stretcher.h"
#include "tool_error.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSamples = 4096;
// The first call carries at least one advance so that the first frame starts
// inside it; beyond this size the advance skips so much that it no longer
// matters, and the first block is not allowed to grow with it.
constexpr std::int64_t kLargestFirstBlock = 1 << 20;
constexpr double kProgressAfterSeconds = 2.0;

std::string Shown(const std::string& path)
{
    return path == "-" ? std::string("standard input") : path;
}

double Seconds(std::int64_t bytes)
{
    return static_cast<double>(bytes) / (2.0 * AudioReader::kRate);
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

class Job {
public:
    Job(const std::string& input, const std::string& output, const Options& options, bool showProgress)
        : input_(input), output_(output), options_(options), showProgress_(showProgress)
    {
    }

    std::string Run()
    {
        const Clock::time_point start = Clock::now();
        AudioReader reader(input_, options_.raw);
        if (!reader.Conversion().empty() && !options_.quiet) {
            std::fprintf(stderr, "lentavo: %s: converting %s to 8000 Hz mono\n", Shown(input_).c_str(),
                         reader.Conversion().c_str());
        }
        if (reader.CutShort()) {
            std::fprintf(stderr, "lentavo: warning: %s: the file ends before the audio its header announces; "
                                 "processing what is there\n",
                         Shown(input_).c_str());
        }
        stretcher_.SetRate(options_.rateValue, options_.rateMode);
        const std::int64_t advance = stretcher_.SkipBytes();
        const std::int64_t block = options_.blockBytes;
        const std::int64_t first = std::max({block, std::int64_t{320}, std::min(advance, kLargestFirstBlock)});
        if (240 * (1 + std::max(block, first) / advance) > std::numeric_limits<std::int32_t>::max()) {
            throw ToolError("--block " + std::to_string(block) + " is too large at this rate");
        }

        AudioWriter writer(output_, options_.raw);
        Progress progress(showProgress_, Shown(input_), reader.KnownSeconds());
        std::vector<std::int16_t> samples(kReadSamples);
        pending_.reserve(static_cast<std::size_t>(std::max(first, block)) + 2 * kReadSamples);
        std::int64_t need = first;
        for (;;) {
            const std::size_t got = reader.Read(samples.data(), samples.size());
            if (got == 0) {
                break;
            }
            for (std::size_t i = 0; i < got; ++i) {
                const auto raw = static_cast<std::uint16_t>(samples[i]);
                pending_.push_back(static_cast<std::uint8_t>(raw & 0xFF));
                pending_.push_back(static_cast<std::uint8_t>(raw >> 8));
            }
            inputBytes_ += static_cast<std::int64_t>(2 * got);
            std::size_t used = 0;
            while (static_cast<std::int64_t>(pending_.size() - used) >= need) {
                Feed(pending_.data() + used, need, writer);
                used += static_cast<std::size_t>(need);
                need = block;
            }
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
            progress.Update(Seconds(inputBytes_));
        }
        if (inputBytes_ == 0) {
            throw ToolError("no audio in the input");
        }
        if (!pending_.empty()) {
            Feed(pending_.data(), static_cast<std::int64_t>(pending_.size()), writer);
        }
        out_.resize(static_cast<std::size_t>(stretcher_.FlushBytes()));
        std::int32_t written = 0;
        if (stretcher_.Flush(out_.data(), &written) != 1) {
            throw ToolError("the stretcher refused to finish the stream");
        }
        Emit(written, writer);
        writer.Commit();

        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        char summary[512];
        std::snprintf(summary, sizeof summary, "lentavo: %s: %.2f s in, %.2f s out, speed %.3g, %.0fx real time",
                      Shown(input_).c_str(), Seconds(inputBytes_), Seconds(outputBytes_),
                      static_cast<double>(stretcher_.SkipBytes()) / 240.0,
                      elapsed > 0 ? Seconds(inputBytes_) / elapsed : 0.0);
        return summary;
    }

private:
    void Feed(const std::uint8_t* bytes, std::int64_t count, AudioWriter& writer)
    {
        const auto n = static_cast<std::int32_t>(count);
        out_.resize(static_cast<std::size_t>(stretcher_.OutputBytesFor(n)));
        std::int32_t written = 0;
        if (stretcher_.Calc(bytes, n, out_.data(), &written) != 1) {
            throw ToolError("the stretcher refused a block of " + std::to_string(count) + " bytes");
        }
        Emit(written, writer);
    }

    void Emit(std::int32_t written, AudioWriter& writer)
    {
        if (written > 0) {
            writer.Write(out_.data(), static_cast<std::size_t>(written));
            outputBytes_ += written;
        }
    }

    const std::string& input_;
    const std::string& output_;
    const Options& options_;
    bool showProgress_;
    lentavo::TimeStretcher stretcher_;
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> out_;
    std::int64_t inputBytes_ = 0;
    std::int64_t outputBytes_ = 0;
};

}  // namespace

JobReport RunStretchJob(const std::string& input, const std::string& output, const Options& options,
                        bool showProgress)
{
    try {
        Job job(input, output, options, showProgress);
        return {true, job.Run()};
    } catch (const std::exception& e) {  // ToolError, or the library's own, such as bad_alloc
        return {false, "lentavo: " + Shown(input) + ": " + e.what()};
    }
}
