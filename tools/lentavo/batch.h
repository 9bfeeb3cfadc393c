// Many files at once, one stretch step each, spread over worker threads.
#pragma once

#include "options.h"

// Worker threads RunBatch will use.
unsigned BatchWorkers(const Options& options);

// Checks every destination first (the directory, clashing names, outputs
// that are inputs, formats) and does no work if any check fails; then
// processes every input into options.outputDir. Returns the exit status.
int RunBatch(const Options& options);
