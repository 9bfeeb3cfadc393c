/*
 * Runs the stretch step over many inputs with a pool of threads. RunBatch first has PlanOutputs
 * work out and check every output name, then makes the directories, and only then starts the
 * workers, so a refused plan leaves the disk untouched. Workers draw input indices from one atomic
 * counter, and the outputs vector runs parallel to the inputs, so index i means the same file in
 * both. The tally, the progress line and the report printing are shared, and the workers touch
 * them only under one mutex.
 */
#include "batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "exit_status.h"
#include "output_format.h"
#include "output_target.h"
#include "sndfile_encoder.h"
#include "stretch_job.h"
#include "tool_error.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// "37 min", "42 s", "2 h 05 min".
std::string Duration(double seconds)
{
    char text[32];
    // The limits sit where rounding would carry over: 59.4 prints as "59 s", while 59.5 becomes "1
    // min" rather than "60 s". Likewise 3570 s is 59.5 min, which rounds to 60 and prints as "1 h
    // 00 min".
    if (seconds < 59.5) {
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    } else if (seconds < 3570) {
        std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    } else {
        const long minutes = std::lround(seconds / 60);
        std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
    }
    return text;
}

// "3:20", "1:02:05".
std::string Clock(double seconds)
{
    // Rounded once, before splitting, so that the parts carry properly: 3599.6 becomes 3600 and
    // prints as "1:00:00", not "59:60".
    const long whole = std::lround(seconds);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

// The length of a recording in a regular file, from its header; 0 when
// unknown. FIFOs and the like are not opened: that would take their data.
double RecordingSeconds(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0.0;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return 0.0;
    }
    sf_close(file);
    // A frame count of SF_COUNT_MAX is taken as unknown too; as a real length it would swamp the
    // batch's total.
    return info.frames > 0 && info.frames < SF_COUNT_MAX && info.samplerate > 0
               ? static_cast<double>(info.frames) / info.samplerate
               : 0.0;
}

// "12/50 files, 3:20 of 14:05 audio", kept up to date on the terminal's
// last line while a batch runs; cleared for every other line.
class BatchProgress {
public:
    // Opens every input for its header, so the cost is paid only when the line will be shown. When
    // disabled, seconds_ stays empty and must not be indexed.
    BatchProgress(bool enabled, const std::vector<BatchInput>& inputs) : enabled_(enabled), files_(inputs.size())
    {
        for (const BatchInput& input : inputs) {
            if (enabled_) {
                seconds_.push_back(RecordingSeconds(input.path));
                totalSeconds_ += seconds_.back();
            }
        }
    }
    void Clear() const
    {
        // The progress line ends without a newline, so the cursor is still on it: return to column
        // one and erase to the line's end. Before the first FileDone there is nothing to erase.
        if (shown_) {
            std::fputs("\r\033[K", stderr);
        }
    }
    // Takes no lock of its own; the workers call it with RunBatch's printing mutex held. index is
    // the input's position in the vector given to the constructor.
    void FileDone(std::size_t index, double inputSeconds)
    {
        if (!enabled_) {
            return;
        }
        ++done_;
        // The header's length is preferred, since that is what the total was summed from; the
        // job's own figure fills in where the header gave none.
        doneSeconds_ += seconds_[index] > 0 ? seconds_[index] : inputSeconds;
        // Inputs of unknown length add to the done time but not to the total, so the larger of the
        // two is shown: 260 s done against a total of 200 s reads "4:20 of 4:20", never more done
        // than there is.
        std::fprintf(stderr, "\rlentavo: %zu/%zu files, %s of %s audio", done_, files_, Clock(doneSeconds_).c_str(),
                     Clock(std::max(totalSeconds_, doneSeconds_)).c_str());
        std::fflush(stderr);
        shown_ = true;
    }

private:
    bool enabled_;
    std::size_t files_;
    std::vector<double> seconds_;
    double totalSeconds_ = 0.0;
    std::size_t done_ = 0;
    double doneSeconds_ = 0.0;
    bool shown_ = false;
};

// What a batch did, for its last line.
struct Tally {
    std::size_t done = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    double audioSeconds = 0.0;

    // Each report lands in exactly one counter, and skipped is looked at before ok. The audio time
    // is added whatever the outcome.
    void Count(const JobReport& report)
    {
        (report.skipped ? skipped : report.ok ? done : failed) += 1;
        audioSeconds += report.inputSeconds;
    }
    // "50 done, 2 skipped, 0 failed, 37 min of audio in 2.1 s"
    std::string Line(double elapsed) const
    {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", elapsed);
        // The skipped part appears only when it is not zero: "3 done, 0 failed, 42 s of audio in
        // 2.1 s".
        return std::to_string(done) + " done, " + (skipped != 0 ? std::to_string(skipped) + " skipped, " : "") +
               std::to_string(failed) + " failed, " + Duration(audioSeconds) + " of audio in " + time;
    }
};

void Report(const std::string& line)
{
    std::fprintf(stderr, "lentavo: %s\n", line.c_str());
}

// Where an input's output goes: into -o's directory (as deep as the input
// lies in a walked directory) or beside the input, its
// name with --suffix before the extension, and --format's extension.
std::string OutputNameFor(const BatchInput& input, const Options& options)
{
    const fs::path path(input.path);
    const fs::path name = path.filename();
    // With suffix "-slow" and format "mp3", "a/talk.wav" becomes "a/talk-slow.mp3"; without a
    // format the input's own extension is kept, its dot included.
    const std::string extension = options.format.empty() ? name.extension().string() : "." + options.format;
    const fs::path where =
        options.outputDir.empty() ? path.parent_path() : fs::path(options.outputDir) / input.subdirectory;
    return (where / (name.stem().string() + options.suffix + extension)).string();
}

// The output name of every input, and whether the directory is to be made;
// or the exit status when the batch must not start.
int PlanOutputs(const Options& options, const std::vector<BatchInput>& inputs, std::vector<std::string>* outputs,
                bool* makeDirectory)
{
    const std::string& dir = options.outputDir;
    struct stat st {};
    // A directory that is not there yet is made once the plan holds.
    *makeDirectory = !dir.empty() && stat(dir.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    if (!dir.empty() && !*makeDirectory) {
        // Reached when the first stat succeeded or failed for another reason than a missing path,
        // such as EACCES. Asking again leaves a fresh errno for the message.
        if (stat(dir.c_str(), &st) != 0) {
            Report(dir + ": cannot write there: " + std::strerror(errno));
            return kExitFileFailed;
        }
        if (!S_ISDIR(st.st_mode)) {
            Report(dir + ": cannot write there: " + std::strerror(ENOTDIR));
            return kExitFileFailed;
        }
        // Creating a file in a directory takes both write and search permission on it.
        if (access(dir.c_str(), W_OK | X_OK) != 0) {
            Report(dir + ": cannot write there: " + std::strerror(errno));
            return kExitFileFailed;
        }
    }

    bool usable = true;
    std::map<std::string, std::string> writers;  // output name -> the input that writes it
    std::vector<std::optional<FileId>> inputFiles;
    // All identities are gathered before any output is looked at, because the output of one input
    // may be another input further down the list.
    for (const BatchInput& input : inputs) {
        inputFiles.push_back(InputFileAt(input.path));
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i].path;
        const fs::path name = fs::path(input).filename();
        // "music/" has an empty filename, and "." and ".." are directories.
        if (name.empty() || name == "." || name == "..") {
            Report(input + ": names no file to write " + (dir.empty() ? std::string("beside it") : "into " + dir));
            usable = false;
            // An empty name holds the place, so that outputs[i] still belongs to inputs[i].
            outputs->emplace_back();
            continue;
        }
        const std::string output = OutputNameFor(inputs[i], options);
        outputs->push_back(output);
        // emplace keeps the earlier entry on a clash, so the message can name both inputs.
        const auto [it, fresh] = writers.emplace(output, input);
        if (!fresh) {
            Report(it->second + " and " + input + " would both be written to " + output);
            usable = false;
        }
        // A ToolError here spoils the plan but not the loop, so one run reports the problems of
        // all inputs.
        try {
            const std::string refusal = EncoderChoiceRefusal(options.encoder, OutputFormatFor(output, options.rawOut));
            if (!refusal.empty()) {
                Report(output + ": " + refusal);
                usable = false;
            }
            const std::optional<FileId> existing = ExistingFileAt(output);
            // An output that does not exist yet cannot be an input, so the loop is then skipped.
            // Files are compared by identity, which also catches an input reached under another
            // path.
            for (std::size_t j = 0; existing && j < inputFiles.size(); ++j) {
                if (inputFiles[j] == existing) {
                    Report(output + " is the input " + inputs[j].path + " itself; choose another directory");
                    usable = false;
                }
            }
        } catch (const ToolError& e) {
            Report((e.subject.empty() ? output : e.subject) + ": " + e.what());
            usable = false;
        }
    }
    if (!usable) {
        std::fputs("lentavo: nothing was written\n", stderr);
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

unsigned BatchWorkers(const Options& options, std::size_t files)
{
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // An explicit job count is not capped by the cores, only by the files: 8 cores and 3 files
    // give 3 workers, 16 jobs and 50 files give 16. The result is at least 1, even for no files.
    return static_cast<unsigned>(
        std::min<std::size_t>(options.jobs != 0 ? options.jobs : cores, std::max<std::size_t>(1, files)));
}

int RunBatch(const Options& options, const std::vector<BatchInput>& inputs)
{
    const SteadyClock::time_point start = SteadyClock::now();
    std::vector<std::string> outputs;
    bool makeDirectory = false;
    const int planned = PlanOutputs(options, inputs, &outputs, &makeDirectory);
    if (planned != kExitOk) {
        return planned;
    }
    std::error_code made;
    // create_directories also returns false when the directory exists already, so only the error
    // code tells a failure.
    if (makeDirectory && !fs::create_directories(options.outputDir, made) && made) {
        Report(options.outputDir + ": cannot create the directory: " + made.message());
        return kExitFileFailed;
    }
    // The tree of a walked directory, mirrored.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].subdirectory.empty() && !options.outputDir.empty()) {
            const fs::path where = fs::path(outputs[i]).parent_path();
            if (!fs::create_directories(where, made) && made) {
                Report(where.string() + ": cannot create the directory: " + made.message());
                return kExitFileFailed;
            }
        }
    }
    const unsigned workers = BatchWorkers(options, inputs.size());

    std::atomic<std::size_t> next{0};
    std::mutex printing;
    Tally tally;
    // Off a terminal the line stays disabled, which keeps control codes out of logs and saves
    // opening the headers.
    BatchProgress progress(!options.quiet && isatty(STDERR_FILENO) != 0, inputs);
    auto work = [&] {
        // The fetch and increment are one atomic step, so no two workers get the same input. Each
        // worker stops at its first index past the end.
        for (std::size_t i = next++; i < inputs.size(); i = next++) {
            JobReport report;
            if (inputs[i].unwalkedDirectory) {
                report.message = "lentavo: " + inputs[i].path + ": is a directory; give -R to walk it";
            } else {
                report = RunStretchJob(inputs[i].path, outputs[i], options, false);
            }
            // Taken only after the job is done, so the stretching runs in parallel while one
            // file's warnings and message stay together. Files are reported in the order they
            // finish.
            const std::lock_guard<std::mutex> lock(printing);
            tally.Count(report);
            progress.Clear();
            std::fputs(report.warnings.c_str(), stderr);
            // Quiet mode drops the messages of successful jobs only; warnings and failures are
            // still printed.
            if (!report.ok || !options.quiet) {
                std::fprintf(stderr, "%s\n", report.message.c_str());
            }
            progress.FileDone(i, report.inputSeconds);
        }
    };
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread works as well: 4 workers mean 3 new threads.
    for (unsigned t = 1; t < workers; ++t) {
        threads.emplace_back(work);
    }
    work();
    // The lambda refers to this function's locals, so every thread must be joined before they go
    // away; after this the tally can be read without the lock.
    for (std::thread& t : threads) {
        t.join();
    }
    progress.Clear();
    if (!options.quiet) {
        Report(tally.Line(std::chrono::duration<double>(SteadyClock::now() - start).count()));
    }
    // Skipped files do not make the batch fail.
    return tally.failed == 0 ? kExitOk : kExitFileFailed;
}
