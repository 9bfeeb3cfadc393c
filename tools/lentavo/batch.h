// Many files at once, one stretcher each, spread over worker threads.
#pragma once

#include "options.h"

// Processes every input into options.outputDir; returns whether all succeeded.
bool RunBatch(const Options& options);
