// Command-line options of lentavo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Options {
    double rateValue = 1.0;
    std::int32_t rateMode = 2;       // natural speed unless --speed or --stretch
    std::string rateText;            // as typed, for messages
    std::int64_t blockBytes = 4096;  // host block size handed to the stretcher
    bool raw = false;
    bool quiet = false;
    std::string outputDir;           // batch mode when set
    unsigned jobs = 0;               // 0: one per core
    std::vector<std::string> inputs;
    std::string output;              // single-file mode
};

enum class ParseOutcome { kRun, kExitOk, kUsageError };

// Parses argv; prints help, version or a usage error itself.
ParseOutcome ParseOptions(int argc, char** argv, Options* options);
