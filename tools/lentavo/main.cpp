// lentavo: plays speech faster or slower without changing its pitch.
#include <unistd.h>

#include <cstdio>

#include "audio_writer.h"
#include "batch.h"
#include "options.h"
#include "stretch_job.h"

int main(int argc, char** argv)
{
    Options options;
    switch (ParseOptions(argc, argv, &options)) {
    case ParseOutcome::kExitOk:
        return 0;
    case ParseOutcome::kUsageError:
        return 1;
    case ParseOutcome::kRun:
        break;
    }
    PrepareFileModes();
    if (!options.outputDir.empty()) {
        return RunBatch(options) ? 0 : 1;
    }
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const JobReport report =
        RunStretchJob(options.inputs[0], options.output, options, terminal && !options.quiet);
    if (!report.ok || !options.quiet) {
        std::fprintf(stderr, "%s\n", report.message.c_str());
    }
    return report.ok ? 0 : 1;
}
