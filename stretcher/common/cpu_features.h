// Which x86 vector extensions the kernels may use: detected once from cpuid
// (and the operating system's support for the wider registers), or
// WebAssembly's SIMD in a module built with it (as kSse2, the first vector
// row), and capped for tests and comparisons by LENTAVO_KERNELS or by
// ForceCpuLevel. Each engine keeps its kernels in a KernelTable, one row per
// level, and both engines take the row of the same active level.
#pragma once

#include <atomic>
#include <cstdint>

namespace lentavo::detail {

// Ordered: each level includes the ones below it.
enum class CpuLevel : std::int32_t {
    kScalar = 0,  // plain C++, on every machine; the others must match it exactly
    kSse2 = 1,    // SSE2, the baseline of every x86 build
    kSse41 = 2,   // SSE4.1
    kAvx2 = 3,    // AVX2 with the operating system saving the 256-bit registers
};
constexpr std::int32_t kCpuLevelCount = 4;
inline constexpr CpuLevel kCpuLevels[kCpuLevelCount] = {CpuLevel::kScalar, CpuLevel::kSse2, CpuLevel::kSse41,
                                                        CpuLevel::kAvx2};

// The highest level this machine supports (kScalar off x86, but for a
// WebAssembly build with SIMD).
CpuLevel DetectedCpuLevel();

// The active level once chosen, else -1. Relaxed order suffices: every
// thread that races on the first use computes the same value.
extern std::atomic<std::int32_t> g_activeCpuLevel;

// Chooses the active level on first use (see ActiveCpuLevel).
CpuLevel ChooseActiveCpuLevel();

// The level kernels should use: the detected one, lowered by the environment
// variable LENTAVO_KERNELS (a name CpuLevelName gives, read once; a level the
// machine lacks, or a name it does not know, changes nothing) or by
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

// "scalar", "sse2", "sse4.1", "avx2".
const char* CpuLevelName(CpuLevel level);

// The level named by `name`, as CpuLevelName spells it; false for anything else.
bool ParseCpuLevel(const char* name, CpuLevel* level);

// An engine's kernels, one row per level: row i holds the best variant of
// each kernel that level i can run, so a level without a variant of its own
// repeats the one below it (and every row is the plain one where the build
// has no vector code). Choosing is then one index, with no search.
template <typename Kernels>
struct KernelTable {
    Kernels rows[kCpuLevelCount];

    const Kernels& At(CpuLevel level) const { return rows[static_cast<std::int32_t>(level)]; }
    const Kernels& Active() const { return At(ActiveCpuLevel()); }
};

}  // namespace lentavo::detail
