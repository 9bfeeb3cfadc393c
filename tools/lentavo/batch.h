// Many files at once, one stretch step each, spread over worker threads.
#pragma once

#include <vector>

#include "batch_inputs.h"
#include "options.h"

// Worker threads RunBatch will use for files inputs.
unsigned BatchWorkers(const Options& options, std::size_t files);

// Checks every destination first (the directory, clashing names, outputs
// that are inputs, formats) and does no work if any check fails; then
// processes every input into options.outputDir, or beside itself. Returns
// the exit status.
int RunBatch(const Options& options, const std::vector<BatchInput>& inputs);
