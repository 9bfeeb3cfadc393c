// With --classic, the tool's output lasts exactly the input's length * 240 /
// advance, at every accepted speed and with every block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_signals.h"
#include "time_stretcher.h"
#include "tool_runner.h"

namespace {

using testing_signals::Bytes;

std::int64_t AdvanceFor(double speed)
{
    lentavo::TimeStretcher probe;
    probe.SetRate(speed, lentavo::kRateSpeed);
    return probe.SkipBytes();
}

std::size_t ExpectedBytes(std::size_t inputBytes, std::int64_t advance)
{
    const std::size_t e = inputBytes * 240 / static_cast<std::size_t>(advance);
    return e - e % 2;
}

class OutputLength : public ::testing::Test {
protected:
    void SetUp() override
    {
        input_ = testing_signals::SpeechLike(24001, 77);  // 3 s, an odd number of samples
        tool::WriteAudio(dir_ / "in.wav", input_, 8000, 1);
    }
    tool::TempDir dir_;
    Bytes input_;
};

// Above an advance of 512 the stretcher drops the part of an advance that
// runs past a block's end; blocks of the user's size (4096, or 2 with -b 2)
// therefore gave frames more often than one per advance: 18840 samples where
// 18730 were due at -s 3, and 20760 instead of 561 at -s 100 -b 2.
TEST_F(OutputLength, IsInputTimes240OverAdvanceAtEverySpeedAndBlock)
{
    const char* speeds[] = {"0.00834", "0.5", "1", "1.5", "2.13", "2.15", "3", "10", "100", "1000", "8947848"};
    const char* blocks[] = {"2", "7", "320", "1001", "4096", "65536", "16777216"};
    for (const char* speed : speeds) {
        const std::int64_t advance = AdvanceFor(std::stod(speed));
        for (const char* block : blocks) {
            const tool::Result r = tool::RunTool(
                {"-q", "--classic", "-s", speed, "-b", block, (dir_ / "in.wav").string(), (dir_ / "out.wav").string()});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(tool::ReadAudio(dir_ / "out.wav").pcm.size(), ExpectedBytes(input_.size(), advance))
                << "speed " << speed << " block " << block << " advance " << advance;
        }
    }
}

// The blocks of whole advances change where frames start, not what they hold:
// the output is what the library gives for the same input in such blocks.
TEST_F(OutputLength, FastSpeedsMatchTheStretcherFedWholeAdvances)
{
    for (const char* speed : {"3", "10"}) {
        const std::int64_t advance = AdvanceFor(std::stod(speed));
        const tool::Result r =
            tool::RunTool({"-q", "--classic", "-s", speed, (dir_ / "in.wav").string(), (dir_ / "out.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = tool::ReadAudio(dir_ / "out.wav").pcm;

        lentavo::TimeStretcher stretcher;
        stretcher.SetRate(std::stod(speed), lentavo::kRateSpeed);
        const std::size_t block = static_cast<std::size_t>(advance * std::max<std::int64_t>(1, 4096 / advance));
        Bytes expected;
        for (std::size_t pos = 0; pos < input_.size(); pos += block) {
            const std::size_t n = std::min(block, input_.size() - pos);
            Bytes piece(static_cast<std::size_t>(stretcher.OutputBytesFor(static_cast<std::int32_t>(n))));
            std::int32_t written = 0;
            ASSERT_EQ(stretcher.Calc(input_.data() + pos, static_cast<std::int32_t>(n), piece.data(), &written), 1);
            expected.insert(expected.end(), piece.begin(), piece.begin() + written);
        }
        Bytes tail(static_cast<std::size_t>(stretcher.FlushBytes()));
        std::int32_t written = 0;
        ASSERT_EQ(stretcher.Flush(tail.data(), &written), 1);
        expected.insert(expected.end(), tail.begin(), tail.begin() + written);
        expected.resize(std::min(expected.size(), ExpectedBytes(input_.size(), advance)));
        EXPECT_EQ(out, expected) << "speed " << speed;
    }
}

}  // namespace
