// The files a batch works on: its FILE operands and, with --recursive, the
// audio files under the directories among them, each with the directory it
// lies in below the walked one, so that the outputs can mirror the tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "options.h"

struct BatchInput {
    std::string path;
    std::filesystem::path subdirectory;  // below the walked directory; empty for a FILE given itself
    bool unwalkedDirectory = false;      // a directory given without --recursive
};

// Walks in name order, leaving out hidden files and directories, files
// whose extension names no audio format, the outputs of an earlier run with
// the same --suffix, and the output directory itself. Throws ToolError (its
// subject the directory) when a directory cannot be read.
std::vector<BatchInput> BatchInputs(const Options& options);
