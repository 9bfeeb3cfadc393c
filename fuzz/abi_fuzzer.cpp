// Drives the two exported functions with whatever a host might pass: rates
// from the whole double range and every mode, blocks from empty to large,
// odd and even, short first blocks, null pointers. After every call it checks
// the result against StreamModel, which follows the documented rules alone.
// A stream handle gets the same calls and must give the same bytes, refuse
// the same broken calls with LENTAVO_ERR_BAD_ARGUMENT, and refuse a buffer
// one byte short with LENTAVO_ERR_BUFFER_TOO_SMALL, consuming nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fuzz_input.h"
#include "instance.h"
#include "lentavo.h"
#include "stream_model.h"

namespace {

// Keep each run under a millisecond or so, so that a minute covers tens of
// thousands of streams: a bound on the bytes each run moves through the pair,
// input and output together (the handle moves as many again). Blocks are cut
// to what is left of it.
constexpr std::int64_t kRunBudget = 64 << 10;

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

struct Handle {
    lentavo_stream* s = lentavo_stream_create();
    Handle() { Require(s != nullptr); }
    ~Handle() { lentavo_stream_destroy(s); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

double InterestingRate(FuzzInput& in)
{
    static const double kValues[] = {0.0,         -0.0,  1.0,   1.25,      0.915,     1.5,    2.0,   2.1,      3.0, 0.5,
                                     1.0 / 120.0, 120.0, 121.0, 8947848.0, 8947849.0, 1e-300, 1e300, 4.9e-324, -1.0};
    const std::uint8_t pick = in.Byte();
    return pick < sizeof kValues / sizeof kValues[0] ? kValues[pick] : in.AnyDouble();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    StreamModel model;
    Reload(model);
    auto handle = std::make_unique<Handle>();
    // The last accepted rate, which a flushed handle keeps.
    double rateValue = 1.0;
    std::int32_t rateMode = lentavo::kRateNormal;
    std::vector<std::uint8_t> src;
    std::vector<std::uint8_t> dst;
    std::vector<std::uint8_t> handleDst;
    std::int64_t budget = kRunBudget;
    for (int op = 0; op < 64 && !in.Done() && budget > 0; ++op) {
        const std::uint8_t kind = in.Byte() % 9;
        if (kind == 0) {
            const double value = InterestingRate(in);
            const auto mode = static_cast<std::int32_t>(static_cast<std::int8_t>(in.Byte()) % 5);
            DllZo_SetRate(value, mode);
            const bool accepted = model.SetRate(value, mode);
            Require(lentavo_stream_set_rate(handle->s, value, mode) ==
                    (accepted ? LENTAVO_OK : LENTAVO_ERR_BAD_ARGUMENT));
            if (accepted) {
                rateValue = value;
                rateMode = mode;
            }
            continue;
        }
        if (kind == 1) {
            Reload(model);
            handle = std::make_unique<Handle>();
            rateValue = 1.0;
            rateMode = lentavo::kRateNormal;
            continue;
        }
        if (kind == 8) {
            // Flush ends the handle's stream; the pair starts afresh at the
            // same rate to go on matching it.
            std::int32_t due = -1;
            const std::int32_t asked = lentavo_stream_flush(handle->s, nullptr, 0, &due);
            Require(asked == (due == 0 ? LENTAVO_OK : LENTAVO_ERR_BUFFER_TOO_SMALL));
            if (due > 0) {
                handleDst.resize(static_cast<std::size_t>(due));
                std::int32_t written = -1;
                Require(lentavo_stream_flush(handle->s, handleDst.data(), due, &written) == LENTAVO_OK);
                Require(written == due);
                budget -= due;
            }
            Require(lentavo_stream_latency(handle->s) == 0);
            Reload(model);
            DllZo_SetRate(rateValue, rateMode);
            Require(model.SetRate(rateValue, rateMode));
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
        handleDst.resize(dst.size());
        std::int32_t handleWritten = -7;
        const bool short1 = (flags & 0x10) != 0 && planned > 0;
        if (short1 && !broken) {
            Require(lentavo_stream_process(handle->s, src.data(), len, handleDst.data(),
                                           static_cast<std::int32_t>(planned - 1),
                                           &handleWritten) == LENTAVO_ERR_BUFFER_TOO_SMALL);
            Require(handleWritten == planned);
        }
        const std::int32_t handleResult =
            lentavo_stream_process(handle->s, nullSrc ? nullptr : src.data(), len, nullDst ? nullptr : handleDst.data(),
                                   static_cast<std::int32_t>(handleDst.size()), nullLength ? nullptr : &handleWritten);
        if (broken) {
            Require(result == 0);
            Require(nullLength || written == 0);
            Require(handleResult == LENTAVO_ERR_BAD_ARGUMENT);
            Require(nullLength || handleWritten == 0);
            continue;
        }
        Require(result == 1);
        Require(handleResult == LENTAVO_OK);
        Require(handleWritten == written);
        Require(std::memcmp(handleDst.data(), dst.data(), static_cast<std::size_t>(written)) == 0);
        Require(written == model.Calc(n));
        Require(written <= 240 * (1 + n / model.advance));
        Require(written % 240 == 0);
        Require(g_stretcher.SkipBytes() == model.advance);
        Require(!model.primed || g_stretcher.Fill() == model.fill);
        Require(model.primed || g_stretcher.HeldBytes() == model.held);
    }
    return 0;
}
