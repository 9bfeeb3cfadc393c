// Heap bytes one native stream takes at open, for every layout a server is
// likely to run, counted by a replaced operator new (the engine allocates
// nothing after construction, so this is the whole of its heap).
#include <cstdint>
#include <cstdio>
#include <memory>

#include "allocation_counter.h"
#include "native_stretcher.h"
#include "time_stretcher.h"

namespace {

struct Layout {
    const char* name;
    std::int32_t rate;
    std::int32_t channels;
};

template <typename Open>
std::size_t BytesAllocatedBy(Open open)
{
    const long long before = g_allocatedBytes;
    const auto stream = open();
    return static_cast<std::size_t>(g_allocatedBytes - before);
}

}  // namespace

int main()
{
    using lentavo::NativeConfig;
    using lentavo::NativeStretcher;
    using lentavo::SampleFormat;
    const Layout layouts[] = {
        {"8 kHz mono", 8000, 1},     {"16 kHz mono", 16000, 1}, {"44.1 kHz stereo", 44100, 2},
        {"48 kHz stereo", 48000, 2}, {"48 kHz 6 ch", 48000, 6}, {"192 kHz 8 ch", 192000, 8},
    };
    std::printf("heap bytes per native stream at open\n");
    std::printf("%-18s %12s %12s\n", "layout", "int16", "float32");
    for (const Layout& l : layouts) {
        const std::size_t i16 = BytesAllocatedBy([&] {
            return std::make_unique<NativeStretcher>(NativeConfig{l.rate, l.channels, SampleFormat::kInt16});
        });
        const std::size_t f32 = BytesAllocatedBy([&] {
            return std::make_unique<NativeStretcher>(NativeConfig{l.rate, l.channels, SampleFormat::kFloat32});
        });
        std::printf("%-18s %12zu %12zu\n", l.name, i16, f32);
    }
    const std::size_t classic = BytesAllocatedBy([] { return std::make_unique<lentavo::TimeStretcher>(); });
    std::printf("%-18s %12zu %12s  (classic engine, for comparison)\n", "8 kHz mono", classic, "-");
    return 0;
}
