// CPU detection for the kernel tables.
#include "cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace lentavo::detail {

namespace {

constexpr const char* kLevelNames[kCpuLevelCount] = {"scalar", "sse2", "sse4.1", "avx2"};

CpuLevel Lower(CpuLevel a, CpuLevel b)
{
    return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b) ? a : b;
}

}  // namespace

std::atomic<std::int32_t> g_activeCpuLevel{-1};

CpuLevel DetectedCpuLevel()
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    // The runtime's cpuid probe; it reports AVX2 only when the operating
    // system saves the 256-bit registers. Initialised here explicitly, since
    // this may run from another library's static constructor before the
    // runtime's own initialiser (no ifunc is involved, so MinGW works too).
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return CpuLevel::kAvx2;
    }
    if (__builtin_cpu_supports("sse4.1")) {
        return CpuLevel::kSse41;
    }
    if (__builtin_cpu_supports("sse2")) {
        return CpuLevel::kSse2;
    }
#elif defined(__wasm_simd128__)
    // A WebAssembly module built with SIMD loads only where the engine has
    // it; its one vector level takes the first vector row.
    return CpuLevel::kSse2;
#endif
    return CpuLevel::kScalar;
}

CpuLevel ChooseActiveCpuLevel()
{
    CpuLevel chosen = DetectedCpuLevel();
    CpuLevel requested = CpuLevel::kScalar;
    if (ParseCpuLevel(std::getenv("LENTAVO_KERNELS"), &requested)) {
        chosen = Lower(chosen, requested);
    }
    g_activeCpuLevel.store(static_cast<std::int32_t>(chosen), std::memory_order_relaxed);
    return chosen;
}

CpuLevel ForceCpuLevel(CpuLevel level)
{
    const CpuLevel chosen = Lower(level, DetectedCpuLevel());
    g_activeCpuLevel.store(static_cast<std::int32_t>(chosen), std::memory_order_relaxed);
    return chosen;
}

const char* CpuLevelName(CpuLevel level)
{
    const auto index = static_cast<std::int32_t>(level);
    return index >= 0 && index < kCpuLevelCount ? kLevelNames[index] : "unknown";
}

bool ParseCpuLevel(const char* name, CpuLevel* level)
{
    if (name == nullptr) {
        return false;
    }
    for (std::int32_t i = 0; i < kCpuLevelCount; ++i) {
        if (std::strcmp(name, kLevelNames[i]) == 0) {
            *level = static_cast<CpuLevel>(i);
            return true;
        }
    }
    return false;
}

}  // namespace lentavo::detail
