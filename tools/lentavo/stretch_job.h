// One input file through one TimeStretcher into one output file.
#pragma once

#include <string>

#include "options.h"

struct JobReport {
    bool ok = false;
    std::string message;  // the error, or the summary line
};

// Never throws; failures come back in the report, with no output left behind.
JobReport RunStretchJob(const std::string& input, const std::string& output, const Options& options,
                        bool showProgress);
