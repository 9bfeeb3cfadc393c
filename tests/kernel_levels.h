// The kernel variant tests take a CPU level as their parameter and test that
// level's row of a kernel table; this names the level in messages and test
// names, and tells whether this machine can run it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "cpu_features.h"

namespace lentavo::detail {

inline void PrintTo(CpuLevel level, std::ostream* os)
{
    *os << CpuLevelName(level);
}

}  // namespace lentavo::detail

namespace kernel_levels {

// "sse4.1" as "sse41": test names take no dots.
inline std::string TestName(const ::testing::TestParamInfo<lentavo::detail::CpuLevel>& info)
{
    std::string name = lentavo::detail::CpuLevelName(info.param);
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
}

inline bool MachineLacks(lentavo::detail::CpuLevel level)
{
    return static_cast<std::int32_t>(level) > static_cast<std::int32_t>(lentavo::detail::DetectedCpuLevel());
}

}  // namespace kernel_levels
