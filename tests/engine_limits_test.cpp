// lentavo_engine_limits_for against what the engines do: every bound it
// gives is taken, and the nearest value beyond it is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lentavo.h"

namespace {

// Two parameterised tests run once per engine, and SetUp asks that engine for its limits before
// each body, so the probes are built from the reported numbers instead of constants. Config then
// ties each probe to the same engine. The last test stands apart from the fixture and covers the
// calls that give no limits.
struct EngineCase {
    const char* name;
    int32_t engine;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EngineCase.
void PrintTo(const EngineCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineLimits : public ::testing::TestWithParam<EngineCase> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no probe is built from limits
    // that were not filled in.
    void SetUp() override { ASSERT_EQ(lentavo_engine_limits_for(GetParam().engine, &limits_), LENTAVO_OK); }

    lentavo_stream_config Config(int32_t sampleRate, int32_t channels) const
    {
        lentavo_stream_config c = lentavo_stream_config_for(sampleRate, channels, LENTAVO_INT16);
        c.engine = GetParam().engine;
        return c;
    }

    lentavo_engine_limits limits_{};
};

TEST_P(EngineLimits, ConfigurationsAtTheBoundsAreTakenAndBeyondThemRefused)
{
    EXPECT_EQ(limits_.reserved, 0);
    ASSERT_LE(limits_.min_sample_rate, limits_.max_sample_rate);
    ASSERT_GE(limits_.max_channels, 1);
    // Each refused row breaks one bound and keeps the other field legal, so a refusal can only
    // come from that bound. The second row takes both maxima together.
    const struct {
        lentavo_stream_config config;
        int32_t expected;
    } cases[] = {
        {Config(limits_.min_sample_rate, 1), LENTAVO_OK},
        {Config(limits_.max_sample_rate, limits_.max_channels), LENTAVO_OK},
        {Config(limits_.min_sample_rate - 1, 1), LENTAVO_ERR_UNSUPPORTED},
        {Config(limits_.max_sample_rate + 1, 1), LENTAVO_ERR_UNSUPPORTED},
        {Config(limits_.min_sample_rate, limits_.max_channels + 1), LENTAVO_ERR_UNSUPPORTED},
        {Config(limits_.min_sample_rate, 0), LENTAVO_ERR_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lentavo_stream_config_check(&c.config), c.expected)
            << c.config.sample_rate << " Hz, " << c.config.channels << " channels";
    }
}

TEST_P(EngineLimits, RatesAtTheBoundsAreTakenAndTheNextValuesBeyondRefused)
{
    const lentavo_stream_config config = Config(limits_.min_sample_rate, 1);
    int32_t error = 0;
    lentavo_stream* s = lentavo_stream_open(&config, &error);
    // Fatal, because everything below needs the stream.
    ASSERT_NE(s, nullptr) << error;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int32_t mode;
        double low;
        double high;
    } ranges[] = {
        {LENTAVO_RATE_SPEED, limits_.min_speed, limits_.max_speed},
        {LENTAVO_RATE_STRETCH, limits_.min_stretch, limits_.max_stretch},
    };
    for (const auto& r : ranges) {
        ASSERT_LT(r.low, r.high);
        EXPECT_EQ(lentavo_stream_set_rate(s, r.low, r.mode), LENTAVO_OK) << r.mode << " " << r.low;
        EXPECT_EQ(lentavo_stream_set_rate(s, r.high, r.mode), LENTAVO_OK) << r.mode << " " << r.high;
        // nextafter steps by a single double: from 0.5 towards 0 it gives 0.5 - 2^-54. A
        // comparison with any tolerance, or a bound rounded when reported, would fail here.
        EXPECT_EQ(lentavo_stream_set_rate(s, std::nextafter(r.low, 0.0), r.mode), LENTAVO_ERR_BAD_ARGUMENT)
            << r.mode << " below " << r.low;
        EXPECT_EQ(lentavo_stream_set_rate(s, std::nextafter(r.high, inf), r.mode), LENTAVO_ERR_BAD_ARGUMENT)
            << r.mode << " above " << r.high;
    }
    lentavo_stream_destroy(s);
}

// The lambda's result ends the test name, so each name must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Engines, EngineLimits,
                         ::testing::Values(EngineCase{"native", LENTAVO_ENGINE_NATIVE},
                                           EngineCase{"classic", LENTAVO_ENGINE_CLASSIC}),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return info.param.name; });

TEST(EngineLimits, UnknownEnginesAndNullAreRefused)
{
    lentavo_engine_limits limits{};
    // Non-zero beforehand, so the zero expected below proves that the refused call cleared the
    // field.
    limits.max_channels = 5;
    EXPECT_EQ(lentavo_engine_limits_for(2, &limits), LENTAVO_ERR_UNSUPPORTED);
    EXPECT_EQ(limits.max_channels, 0);
    EXPECT_EQ(limits.max_speed, 0.0);
    EXPECT_EQ(lentavo_engine_limits_for(LENTAVO_ENGINE_NATIVE, nullptr), LENTAVO_ERR_BAD_ARGUMENT);
}

}  // namespace
