// Drives a TimeStretcher and the byte-at-a-time model with the same blocks
// and rates; any difference in the output bytes is a crash.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "model_stream.h"
#include "time_stretcher.h"

namespace {

// Input bytes per run: a run stays around a millisecond, the byte-at-a-time
// model included, so that a minute covers tens of thousands of streams.
constexpr std::size_t kRunBudget = 24 << 10;

void Require(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

// Fills count bytes with data repeated from offset on (zeros if it is empty).
void CopyCyclic(const std::uint8_t* data, std::size_t size, std::size_t offset, std::uint8_t* to, std::size_t count)
{
    if (size == 0) {
        std::memset(to, 0, count);
        return;
    }
    std::size_t from = offset % size;
    while (count > 0) {
        const std::size_t run = std::min(count, size - from);
        std::memcpy(to, data + from, run);
        to += run;
        count -= run;
        from = 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const double kSpeeds[] = {0.3, 0.5, 0.7, 0.8, 0.915, 1.0, 1.2, 1.25, 1.5, 2.0, 2.1, 2.5, 3.0, 5.0};
    FuzzInput in(data, size);
    lentavo::TimeStretcher stretcher;
    ModelStream model;
    std::vector<std::uint8_t> block;
    std::vector<std::uint8_t> out;
    std::size_t offset = 0;
    std::size_t budget = kRunBudget;
    for (int op = 0; op < 64 && !in.Done() && budget > 0; ++op) {
        const std::uint8_t kind = in.Byte();
        if (kind < 32) {
            const double speed = kSpeeds[kind % (sizeof kSpeeds / sizeof kSpeeds[0])];
            stretcher.SetRate(kind < 16 ? speed : 1.0 / speed, kind < 16 ? lentavo::kRateSpeed : lentavo::kRateStretch);
            model.SetAdvance(stretcher.SkipBytes());
            continue;
        }
        const std::size_t drawn = kind < 224 ? in.Byte() * (kind % 8 + 1) : (in.Byte() << 5) + in.Byte();
        const std::size_t n = drawn < budget ? drawn : budget;
        budget -= n;
        // Block contents: the fuzzer's own bytes, read from a moving offset,
        // copied a run at a time so that no per-byte loop is traced.
        block.resize(n);
        CopyCyclic(data, size, offset, block.data(), n);
        offset = (offset + n) % (size + 1);
        out.resize(static_cast<std::size_t>(stretcher.OutputBytesFor(static_cast<std::int32_t>(n))));
        std::int32_t written = -1;
        Require(stretcher.Calc(block.data(), static_cast<std::int32_t>(n), out.data(), &written) == 1);
        out.resize(static_cast<std::size_t>(written));
        Require(out == model.Calc(block.data(), static_cast<std::int64_t>(n)));
        Require(stretcher.Fill() == model.Fill() || !model.Primed());
    }
    return 0;
}
