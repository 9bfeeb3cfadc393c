// lentavo: plays speech faster or slower without changing its pitch.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "batch.h"
#include "classic_stretch.h"
#include "exit_status.h"
#include "options.h"
#include "output_format.h"
#include "output_target.h"
#include "sndfile_encoder.h"
#include "standard_streams.h"
#include "stretch_job.h"
#include "temp_files.h"
#include "tool_error.h"

namespace {

// The checks a single INPUT OUTPUT run makes before any work: a format the
// output's name asks for, and an output that is not the input itself.
int CheckSingleDestination(const Options& options)
{
    const std::string& output = options.output;
    // Only a derived name is refused for existing already. An OUTPUT the user typed may name an
    // existing file and goes on to the checks below.
    if (options.outputDefaulted && ExistingFileAt(output)) {
        std::fprintf(stderr, "lentavo: %s: exists; give an OUTPUT name to write another file\n", output.c_str());
        return kExitFileFailed;
    }
    try {
        const std::string refusal = EncoderChoiceRefusal(options.encoder, OutputFormatFor(output, options.rawOut));
        if (!refusal.empty()) {
            ReportUsageError(refusal);
            return kExitUsage;
        }
        const std::optional<FileId> input = InputFileAt(options.inputs[0]);
        // input is tested first because two empty optionals compare equal: without that test, an
        // input that gives no FileId could pass for an output that does not exist yet.
        if (input && ExistingFileAt(output) == input) {
            ReportUsageError(output + " is the input itself; write the output to another file");
            return kExitUsage;
        }
    } catch (const ToolError& e) {
        // An error that names no subject is put down to the output, whose extension is what
        // OutputFormatFor looks at.
        ReportUsageError((e.subject.empty() ? output : e.subject) + ": " + e.what());
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    standard_streams::Guard();
    Options options;
    switch (ParseOptions(argc, argv, &options)) {
    case ParseOutcome::kExitOk:
        return kExitOk;
    case ParseOutcome::kUsageError:
        return kExitUsage;
    case ParseOutcome::kRun:
        break;
    }
    if (!options.batch) {
        const int checked = CheckSingleDestination(options);
        if (checked != kExitOk) {
            return checked;
        }
    }
    std::vector<BatchInput> batchInputs;
    if (options.batch) {
        try {
            // The list comes before InstallSignalCleanup because the number of workers given there
            // depends on its size. RunBatch has not started yet, so a failure here can say that
            // nothing was written.
            batchInputs = BatchInputs(options);
        } catch (const ToolError& e) {
            std::fprintf(stderr, "lentavo: %s: %s\nlentavo: nothing was written\n", e.subject.c_str(), e.what());
            return kExitFileFailed;
        }
    }
    temp_files::InstallSignalCleanup(options.batch ? BatchWorkers(options, batchInputs.size()) : 1);
    PrepareFileModes();
    // The native engine runs at the exact speed; the classic one in whole samples.
    if (options.classic && !options.quiet) {
        const std::string note = RateRoundingNote(options.rateValue, options.rateMode, options.rateText);
        if (!note.empty()) {
            std::fprintf(stderr, "lentavo: note: %s\n", note.c_str());
        }
    }
    if (options.batch) {
        return RunBatch(options, batchInputs);
    }
    // The user did not type a derived name, so it is shown before the work starts.
    if (options.outputDefaulted && !options.quiet) {
        std::fprintf(stderr, "lentavo: writing %s\n", options.output.c_str());
    }
    // Progress needs both a terminal on standard error and no --quiet, so a redirected log gets
    // none.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const JobReport report = RunStretchJob(options.inputs[0], options.output, options, terminal && !options.quiet);
    // Warnings are printed even with --quiet, and so is the message of a failed job; --quiet drops
    // just the message of a job that went well.
    std::fputs(report.warnings.c_str(), stderr);
    if (!report.ok || !options.quiet) {
        std::fprintf(stderr, "%s\n", report.message.c_str());
    }
    return report.ok ? kExitOk : kExitFileFailed;
}
