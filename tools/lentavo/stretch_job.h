// One input through one stretch step into one output: the read path, the
// stretch step and the write path, put together.
#pragma once

#include <string>

#include "options.h"

struct JobReport {
    bool ok = false;
    bool skipped = false;       // --no-clobber found the output there (ok too)
    double inputSeconds = 0.0;  // the audio read
    std::string message;        // the error, or the summary line
    std::string warnings;       // lines printed even with --quiet, each ending in '\n'
};

// Never throws; failures come back in the report, with no output left behind.
JobReport RunStretchJob(const std::string& input, const std::string& output, const Options& options, bool showProgress);
