// Which x86 vector extensions the kernels may use: detected once from cpuid
// (and the operating system's support for the wider registers), and capped
// for tests and comparisons by LENTAVO_KERNELS or by ForceCpuLevel. Any
// engine's kernel table can be indexed by the level this returns.
#pragma once

#include <atomic>
#include <cstdint>

namespace lentavo::detail {

// Ordered: each level includes the ones below it.
enum class CpuLevel : std::int32_t {
    kScalar = 0,  // plain C++, on every machine; the others must match it exactly
    kSse41 = 1,   // SSE4.1
    kAvx2 = 2,    // AVX2 with the operating system saving the 256-bit registers
};
constexpr std::int32_t kCpuLevelCount = 3;

// The highest level this machine supports (kScalar off x86).
CpuLevel DetectedCpuLevel();

// The active level once chosen, else -1. Relaxed order suffices: every
// thread that races on the first use computes the same value.
extern std::atomic<std::int32_t> g_activeCpuLevel;

// Chooses the active level on first use (see ActiveCpuLevel).
CpuLevel ChooseActiveCpuLevel();

// The level kernels should use: the detected one, lowered by the environment
// variable LENTAVO_KERNELS ("scalar", "sse4.1" or "avx2", read once; a level
// the machine lacks, or a name it does not know, changes nothing) or by
// ForceCpuLevel. Chosen on first use; one load after that, as the block
// processor asks on every call.
inline CpuLevel ActiveCpuLevel()
{
    const std::int32_t level = g_activeCpuLevel.load(std::memory_order_relaxed);
    return level >= 0 ? static_cast<CpuLevel>(level) : ChooseActiveCpuLevel();
}

// Caps the active level at `level` (never above the detected one) and
// returns the level now active. For tests and benchmarks that compare
// variants; not to be called while another thread is processing.
CpuLevel ForceCpuLevel(CpuLevel level);

// "scalar", "sse4.1", "avx2".
const char* CpuLevelName(CpuLevel level);

// The level named by `name`, as CpuLevelName spells it; false for anything else.
bool ParseCpuLevel(const char* name, CpuLevel* level);

}  // namespace lentavo::detail
