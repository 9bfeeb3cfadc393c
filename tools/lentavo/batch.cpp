#include "batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "stretch_job.h"

bool RunBatch(const Options& options)
{
    struct stat st {};
    if (stat(options.outputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "lentavo: %s: not a directory\n", options.outputDir.c_str());
        return false;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = std::min<std::size_t>(options.jobs != 0 ? options.jobs : cores, options.inputs.size());

    std::atomic<std::size_t> next{0};
    std::atomic<bool> allOk{true};
    std::mutex printing;
    auto work = [&] {
        for (std::size_t i = next++; i < options.inputs.size(); i = next++) {
            const std::string& input = options.inputs[i];
            const JobReport report = RunStretchJob(input, (std::filesystem::path(options.outputDir) / std::filesystem::path(input).filename()).string(), options, false);
            if (!report.ok) {
                allOk = false;
            }
            if (!report.ok || !options.quiet) {
                const std::lock_guard<std::mutex> lock(printing);
                std::fprintf(stderr, "%s\n", report.message.c_str());
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < workers; ++t) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& t : threads) {
        t.join();
    }
    return allOk;
}
