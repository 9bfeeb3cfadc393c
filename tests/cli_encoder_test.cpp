// The tool's libsndfile encoder set-up and its sample conversions, tested
// directly where running the tool would take too long or hide the detail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "output_format.h"
#include "sample_conversion.h"
#include "sndfile_encoder.h"
#include "sndfile_open.h"

namespace {

// A libsndfile file that keeps only its first kept bytes (the header) and
// counts the rest, so that more than 4 GiB can pass without disk or memory.
struct CountingFile {
    // Must cover the highest header offset a test looks at, the 32-bit size at byte 40; bytes past
    // the limit read back as zero.
    static constexpr sf_count_t kKept = 4096;
    unsigned char head[kKept] = {};
    sf_count_t position = 0;
    sf_count_t length = 0;
};

// The lambdas capture nothing, so they convert to the plain function pointers libsndfile wants;
// their state comes in through the user pointer given to sf_open_virtual.
SF_VIRTUAL_IO CountingIo()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return static_cast<CountingFile*>(user)->length; };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        auto* f = static_cast<CountingFile*>(user);
        f->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->position + offset : f->length + offset;
        return f->position;
    };
    io.read = [](void* ptr, sf_count_t count, void* user) {
        auto* f = static_cast<CountingFile*>(user);
        // Past the end the difference is negative, and the outer max turns it into 0, meaning end
        // of file. With length 100 and position 90, a request for 50 gives 10.
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, f->length - f->position));
        for (sf_count_t i = 0; i < n; ++i) {
            const sf_count_t at = f->position + i;
            static_cast<unsigned char*>(ptr)[i] = at < CountingFile::kKept ? f->head[at] : 0;
        }
        f->position += n;
        return n;
    };
    io.write = [](const void* ptr, sf_count_t count, void* user) {
        auto* f = static_cast<CountingFile*>(user);
        // Stores only what falls inside head: at position 4090 a write of 10 bytes keeps 6, yet
        // all 10 are counted and reported as written, so libsndfile sees no short write.
        for (sf_count_t i = 0; i < count && f->position + i < CountingFile::kKept; ++i) {
            f->head[f->position + i] = static_cast<const unsigned char*>(ptr)[i];
        }
        f->position += count;
        // The length must not shrink when libsndfile seeks back to rewrite the header, which
        // leaves position near the start.
        f->length = std::max(f->length, f->position);
        return count;
    };
    io.tell = [](void* user) { return static_cast<CountingFile*>(user)->position; };
    return io;
}

// Reads little-endian whatever the host's byte order, from the top byte down: bytes 01 02 followed
// by six zeros give 0x0201, or 513.
std::uint64_t U64At(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

std::uint32_t U32At(const unsigned char* p)
{
    // The top byte is widened to unsigned before its shift, as 0x80 or more shifted by 24 does not
    // fit an int.
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// Writes `samples` zero samples through the encoder the tool opens for WAV.
void EncodeSilence(CountingFile* file, std::int64_t expectedBytes, std::int64_t samples)
{
    const OutputFormat wav = OutputFormatFor("out.wav", false);
    SF_INFO info = EncoderInfo(wav, 8000, 1, expectedBytes);
    SF_VIRTUAL_IO io = CountingIo();
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, file);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ConfigureEncoder(f, wav, info);
    // One 2 MiB buffer serves every write, so 2^31 + 1000 samples take 2048 full writes and one of
    // 1000.
    const std::vector<short> zeros(1 << 20);
    for (std::int64_t left = samples; left > 0;) {
        const auto n = static_cast<sf_count_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size())));
        ASSERT_EQ(sf_write_short(f, zeros.data(), n), n);
        left -= n;
    }
    // Closing puts the final sizes in the header, so the tests look at head only after this.
    ASSERT_EQ(sf_close(f), 0);
}

// 4 GiB of WAV data wrapped its 32-bit size: an 80 h result said 5 h.
TEST(WavEncoder, DataBeyond4GiBIsWrittenAsRf64WithTheFullSize)
{
    CountingFile file;
    // The shift is done in 64 bits because 1 << 31 does not fit an int.
    const std::int64_t samples = (std::int64_t{1} << 31) + 1000;  // 4 GiB + 2000 bytes
    EncodeSilence(&file, -1, samples);
    ASSERT_EQ(std::memcmp(file.head, "RF64", 4), 0);
    // Bytes 4 to 7 are passed over: RF64 keeps its real sizes in the ds64 chunk, not in that
    // 32-bit field.
    ASSERT_EQ(std::memcmp(file.head + 8, "WAVEds64", 8), 0);
    EXPECT_EQ(U64At(file.head + 28), static_cast<std::uint64_t>(2 * samples));      // ds64 data size
    EXPECT_EQ(U64At(file.head + 20) + 8, static_cast<std::uint64_t>(file.length));  // ds64 RIFF size
}

// For an unknown length EncoderInfo picks RF64, as ChoosesRf64WhenTheExpectedDataOutgrowsWav
// shows, so this checks that a short result still ends up with a RIFF header.
TEST(WavEncoder, OutputOfUnknownLengthThatStaysSmallIsWav)
{
    CountingFile file;
    EncodeSilence(&file, -1, 8000);
    EXPECT_EQ(std::memcmp(file.head, "RIFF", 4), 0);
    // The RIFF size leaves out the 8 bytes of its own tag and size field.
    EXPECT_EQ(U32At(file.head + 4) + 8, static_cast<std::uint32_t>(file.length));
}

TEST(WavEncoder, OutputKnownToFitIsPlainWavWithTheCanonicalHeader)
{
    CountingFile file;
    EncodeSilence(&file, 16000, 8000);
    // 44 is 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header; 8000 samples of 2
    // bytes follow.
    EXPECT_EQ(file.length, 44 + 16000);
    EXPECT_EQ(std::memcmp(file.head, "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(file.head + 36, "data", 4), 0);
    EXPECT_EQ(U32At(file.head + 40), 16000u);
}

// The limit itself still fits WAV and one byte more does not. The mask drops the sample encoding,
// leaving the container to compare.
TEST(WavEncoder, ChoosesRf64WhenTheExpectedDataOutgrowsWav)
{
    const OutputFormat wav = OutputFormatFor("x.wav", false);
    EXPECT_EQ(EncoderInfo(wav, 8000, 1, kWavDataLimit).format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_EQ(EncoderInfo(wav, 8000, 1, kWavDataLimit + 1).format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(EncoderInfo(wav, 8000, 1, -1).format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    const OutputFormat flac = OutputFormatFor("x.flac", false);
    EXPECT_EQ(EncoderInfo(flac, 8000, 1, -1).format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
}

// libsndfile closes the descriptor it was given when opening fails, even with
// close_desc false; the tool then closed it again, and in batch mode that
// second close took another worker's newly opened file (seen as "Bad file
// descriptor" and missing outputs).
TEST(SndfileOpen, AFailedOpenLeavesTheCallersDescriptorOpen)
{
    // An array, not a pointer to a literal, since mkstemp writes the chosen name over the X's.
    char name[] = "/tmp/lentavo-garbage-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the file alive, so nothing is left behind however the test ends.
    unlink(name);
    ASSERT_EQ(write(fd, "garbage, not audio", 18), 18);
    // A duplicated descriptor shares its offset, so without the rewind the open would start at end
    // of file and never see the garbage.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    SF_INFO info{};
    EXPECT_EQ(OpenSndfileOnDuplicate(fd, SFM_READ, &info), nullptr);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

// The conversions were per-sample loops with a branch per channel and a
// call to nearbyint; the bulk forms must give the same values.
std::int16_t ReferenceToInt16(float x)
{
    // clamp passes NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(x)) {
        return 0;
    }
    // In the default rounding mode ties go to the even value: 0.5 gives 0, while 1.5 and 2.5 both
    // give 2.
    const double scaled = std::nearbyint(static_cast<double>(x) * 32768.0);
    // Clamping comes before the cast, which is undefined out of range; 1.0 scales to 32768 and
    // becomes 32767.
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

TEST(SampleConversion, ToInt16RoundsAndClampsAsNearbyint)
{
    std::vector<float> x = {0.0f,
                            -0.0f,
                            0.5f / 32768,
                            1.5f / 32768,
                            2.5f / 32768,
                            -0.5f / 32768,
                            -1.5f / 32768,
                            1.0f,
                            -1.0f,
                            32767.5f / 32768,
                            -32768.5f / 32768,
                            2.0f,
                            -7.0f,
                            1e30f,
                            -1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min()};
    std::mt19937 rng(11);
    // The range passes full scale on both sides, so about a sixth of the values have to be
    // clamped.
    std::uniform_real_distribution<float> any(-1.2f, 1.2f);
    for (int i = 0; i < 100000; ++i) {
        x.push_back(any(rng));
    }
    std::vector<std::int16_t> out(x.size());
    sample_conversion::ToInt16(x.data(), x.size(), out.data());
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(out[i], ReferenceToInt16(x[i])) << "x = " << x[i];
    }
}

TEST(SampleConversion, DownMixesEqualTheSumInChannelOrderOverTheCount)
{
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int channels : {1, 2, 3, 6, 8}) {
        // An odd count leaves a remainder for any loop that takes frames in even-sized groups.
        const std::size_t frames = 1001;
        std::vector<std::int16_t> shorts(frames * static_cast<std::size_t>(channels));
        std::vector<float> floats(shorts.size());
        for (std::size_t i = 0; i < shorts.size(); ++i) {
            shorts[i] = static_cast<std::int16_t>(sample(rng));
            // Dividing by a power of two is exact, so both inputs hold the same values and must
            // give identical results.
            floats[i] = static_cast<float>(shorts[i]) / 32768.0f;
        }
        std::vector<float> fromShorts(frames);
        std::vector<float> fromFloats(frames);
        sample_conversion::DownMix(shorts.data(), frames, channels, fromShorts.data());
        sample_conversion::DownMix(floats.data(), frames, channels, fromFloats.data());
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (int ch = 0; ch < channels; ++ch) {
                sum += floats[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)];
            }
            const float expected = sum / static_cast<float>(channels);
            // Exact equality is fair: sums of up to eight 16-bit values fit a float's 24-bit
            // precision, so only the division can round, as with 3 or 6 channels.
            ASSERT_EQ(fromFloats[f], expected) << channels << " channels, frame " << f;
            ASSERT_EQ(fromShorts[f], expected) << channels << " channels, frame " << f;
        }
    }
}

}  // namespace
