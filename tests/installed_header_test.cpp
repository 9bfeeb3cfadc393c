// The installed C++ header is a guest in the host's namespace: a host with
// its own WAVEFORMATEX, rate constants or min/max keeps compiling, and the
// header defines no macros of the platform's wave API.
#include <algorithm>

struct WAVEFORMATEX {  // a host's own record of that name
    int fields;
};
enum { kRateSpeed = 70, kRateStretch = 71, kRateNormal = 72 };  // and its own constants

#include "time_stretcher.h"

#ifdef WAVE_FORMAT_PCM
#  error "time_stretcher.h defines WAVE_FORMAT_PCM"
#endif
#ifdef NOMINMAX
#  error "time_stretcher.h defines NOMINMAX"
#endif

#include <gtest/gtest.h>

namespace {

TEST(InstalledHeader, LeavesTheHostsNamesAlone)
{
    const WAVEFORMATEX hostRecord{3};
    EXPECT_EQ(hostRecord.fields, 3);
    EXPECT_EQ(kRateSpeed, 70);
    EXPECT_EQ(std::max(1, 2), 2);

    lentavo::TimeStretcher s;
    s.SetRate(2.0, lentavo::kRateSpeed);
    EXPECT_EQ(s.SkipBytes(), 480);
    s.SetRate(2.0, lentavo::kRateStretch);
    EXPECT_EQ(s.SkipBytes(), 120);
}

}  // namespace
