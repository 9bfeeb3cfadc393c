// Drives the two exported functions with whatever a host might pass: rates
// from the whole double range and every mode, blocks from empty to large,
// odd and even, short first blocks, null pointers. After every call it checks
// the result against StreamModel, which follows the documented rules alone.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "fuzz_input.h"
#include "instance.h"
#include "lentavo.h"
#include "stream_model.h"

namespace {

// Keep each run under a millisecond or so, so that a minute covers tens of
// thousands of streams: a bound on the bytes each run moves, input and output
// together. Blocks are cut to what is left of it.
constexpr std::int64_t kRunBudget = 96 << 10;

void Require(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

// What unloading and loading the library again does to the instance.
void Reload(StreamModel& model)
{
    g_stretcher.~TimeStretcher();
    new (&g_stretcher) lentavo::TimeStretcher();
    model = StreamModel{};
}

double InterestingRate(FuzzInput& in)
{
    static const double kValues[] = {0.0, -0.0, 1.0, 1.25, 0.915, 1.5, 2.0, 2.1, 3.0, 0.5, 1.0 / 120.0, 120.0,
                                     121.0, 8947848.0, 8947849.0, 1e-300, 1e300, 4.9e-324, -1.0};
    const std::uint8_t pick = in.Byte();
    return pick < sizeof kValues / sizeof kValues[0] ? kValues[pick] : in.AnyDouble();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    StreamModel model;
    Reload(model);
    std::vector<std::uint8_t> src;
    std::vector<std::uint8_t> dst;
    std::int64_t budget = kRunBudget;
    for (int op = 0; op < 64 && !in.Done() && budget > 0; ++op) {
        const std::uint8_t kind = in.Byte() % 8;
        if (kind == 0) {
            const double value = InterestingRate(in);
            const auto mode = static_cast<std::int32_t>(static_cast<std::int8_t>(in.Byte()) % 5);
            DllZo_SetRate(value, mode);
            model.SetRate(value, mode);
            continue;
        }
        if (kind == 1) {
            Reload(model);
            continue;
        }
        // Block length: mostly small, sometimes as long as the budget allows.
        std::int64_t n = in.Byte() | (in.Byte() << 8);
        if (kind == 2) {
            n = n * 5 + in.Byte();
        }
        const std::uint8_t flags = in.Byte();
        const bool negative = (flags & 0x0F) == 1;
        const bool nullSrc = (flags & 0x0F) == 2;
        const bool nullDst = (flags & 0x0F) == 3;
        const bool nullLength = (flags & 0x0F) == 4;
        // Room for n bytes is 240 * (1 + n / advance); keep room plus input
        // within the budget.
        const std::int64_t framesLeft = std::max<std::int64_t>(0, budget / 240 - 1);
        n = std::min({n, budget, framesLeft * model.advance});
        budget -= n + 240 * (1 + n / model.advance);
        src.resize(static_cast<std::size_t>(n));
        in.Fill(src.data(), src.size());
        dst.resize(static_cast<std::size_t>(240 * (1 + n / model.advance)));

        const auto len = static_cast<std::int32_t>(negative ? -1 - n : n);
        const std::int64_t planned = negative ? 0 : model.Planned(n);
        const bool broken = negative || nullLength || (nullSrc && n > 0) || (nullDst && planned > 0);
        std::int32_t written = -7;
        const std::int32_t result = DllZo_Calc(nullSrc ? nullptr : src.data(), len, nullDst ? nullptr : dst.data(),
                                               nullLength ? nullptr : &written);
        if (broken) {
            Require(result == 0);
            Require(nullLength || written == 0);
            continue;
        }
        Require(result == 1);
        Require(written == model.Calc(n));
        Require(written <= 240 * (1 + n / model.advance));
        Require(written % 240 == 0);
        Require(g_stretcher.SkipBytes() == model.advance);
        Require(!model.primed || g_stretcher.Fill() == model.fill);
        Require(model.primed || g_stretcher.HeldBytes() == model.held);
    }
    return 0;
}
