#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "time_stretcher.h"

#ifndef LENTAVO_VERSION
#define LENTAVO_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "Usage: lentavo [options] INPUT OUTPUT\n"
    "       lentavo [options] -o OUTDIR FILE...\n"
    "Changes the playing speed of speech without changing its pitch.\n"
    "INPUT and OUTPUT may be '-' for standard input and output.\n"
    "\n"
    "  -s, --speed X       playing speed: 1.5 plays 1.5 times as fast\n"
    "                      (from 1/120 up to 8947848; default 1, natural speed)\n"
    "  -t, --stretch F     length factor: 2 makes the output twice as long\n"
    "                      (from 0.000000112 up to 120)\n"
    "  -b, --block BYTES   block size handed to the stretcher (default 4096)\n"
    "  -r, --raw           headerless 16-bit little-endian mono 8 kHz PCM in and out\n"
    "  -o, --output-dir DIR  process every FILE into DIR, in parallel\n"
    "  -j, --jobs N        files processed at once with -o (default: one per core)\n"
    "  -q, --quiet         no summary, note or progress on standard error\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "\n"
    "Input may be any format libsndfile reads (WAV, FLAC, Ogg Vorbis, AIFF, ...);\n"
    "audio that is not 8 kHz mono is converted first. Output is 8 kHz mono 16-bit,\n"
    "WAV unless OUTPUT's extension names another format.\n";

void UsageError(const std::string& message)
{
    std::fprintf(stderr, "lentavo: %s\nTry 'lentavo --help' for more information.\n", message.c_str());
}

bool ParseNumber(const char* text, double* value)
{
    errno = 0;
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno != ERANGE;
}

}  // namespace

ParseOutcome ParseOptions(int argc, char** argv, Options* options)
{
    static const struct option kLong[] = {
        {"speed", required_argument, nullptr, 's'},  {"stretch", required_argument, nullptr, 't'},
        {"block", required_argument, nullptr, 'b'},  {"raw", no_argument, nullptr, 'r'},
        {"output-dir", required_argument, nullptr, 'o'}, {"jobs", required_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    bool rateGiven = false;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":s:t:b:ro:j:qhV", kLong, nullptr)) != -1) {
        switch (c) {
        case 's':
        case 't': {
            if (rateGiven) {
                UsageError("give only one of --speed and --stretch");
                return ParseOutcome::kUsageError;
            }
            rateGiven = true;
            const bool speed = c == 's';
            const char* name = speed ? "--speed" : "--stretch";
            if (!ParseNumber(optarg, &options->rateValue)) {
                UsageError(std::string(name) + " needs a number, not '" + optarg + "'");
                return ParseOutcome::kUsageError;
            }
            options->rateMode = speed ? lentavo::kRateSpeed : lentavo::kRateStretch;
            options->rateText = std::string(name) + " " + optarg;
            lentavo::TimeStretcher probe;
            if (!probe.AcceptsRate(options->rateValue, options->rateMode)) {
                UsageError(options->rateText + " is outside the working range: " +
                           (speed ? "speeds from 1/120 (0.00834) up to 8947848"
                                  : "length factors from 0.000000112 up to 120"));
                return ParseOutcome::kUsageError;
            }
            break;
        }
        case 'b': {
            double v = 0;
            if (!ParseNumber(optarg, &v) || v != std::floor(v) || v < 2 || v > 2147483647.0) {
                UsageError(std::string("--block needs a whole number of bytes from 2 up to 2147483647, not '") +
                           optarg + "'");
                return ParseOutcome::kUsageError;
            }
            options->blockBytes = static_cast<std::int64_t>(v);
            break;
        }
        case 'r':
            options->raw = true;
            break;
        case 'o':
            options->outputDir = optarg;
            break;
        case 'j': {
            double v = 0;
            if (!ParseNumber(optarg, &v) || v != std::floor(v) || v < 1 || v > 4096) {
                UsageError(std::string("--jobs needs a whole number from 1 up to 4096, not '") + optarg + "'");
                return ParseOutcome::kUsageError;
            }
            options->jobs = static_cast<unsigned>(v);
            break;
        }
        case 'q':
            options->quiet = true;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            return ParseOutcome::kExitOk;
        case 'V':
            std::printf("lentavo %s\n", LENTAVO_VERSION);
            return ParseOutcome::kExitOk;
        case ':':
            UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
            return ParseOutcome::kUsageError;
        default:
            UsageError(optopt != 0 ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                                   : std::string("unknown option '") + argv[optind - 1] + "'");
            return ParseOutcome::kUsageError;
        }
    }

    std::vector<std::string> operands(argv + optind, argv + argc);
    if (!options->outputDir.empty()) {
        if (operands.empty()) {
            UsageError("-o needs at least one input FILE");
            return ParseOutcome::kUsageError;
        }
        options->inputs = operands;
        return ParseOutcome::kRun;
    }
    if (operands.size() != 2) {
        UsageError(operands.size() < 2 ? "give an INPUT and an OUTPUT" : "too many operands; use -o DIR for many files");
        return ParseOutcome::kUsageError;
    }
    options->inputs = {operands[0]};
    options->output = operands[1];
    return ParseOutcome::kRun;
}
