// The shared library through its exported C functions, loaded with dlopen
// as a host would load it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "lentavo.h"
#include "test_signals.h"
#include "time_stretcher.h"

namespace {

using testing_signals::Bytes;

using CalcFn = decltype(&DllZo_Calc);
using SetRateFn = decltype(&DllZo_SetRate);

// Owns one dlopen reference to the library. The loader counts references and keeps one copy of the
// library's data, so objects alive together share one stream, and that stream ends when the last
// of them is closed. Copying is deleted because two copies would close the same reference twice.
class Loaded {
public:
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call. On failure the
    // function pointers stay null, so check Ok() before calling anything else.
    Loaded() : handle_(dlopen(LENTAVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ != nullptr) {
            calc_ = reinterpret_cast<CalcFn>(dlsym(handle_, "DllZo_Calc"));
            setRate_ = reinterpret_cast<SetRateFn>(dlsym(handle_, "DllZo_SetRate"));
        }
    }
    ~Loaded() { Unload(); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    bool Ok() const { return handle_ != nullptr && calc_ != nullptr && setRate_ != nullptr; }
    // Clearing the handle makes a second call do nothing, so the destructor may follow an explicit
    // unload. The function pointers keep their old values and must not be called afterwards.
    void Unload()
    {
        if (handle_ != nullptr) {
            dlclose(handle_);
            handle_ = nullptr;
        }
    }
    void SetRate(double value, std::int32_t mode) const { setRate_(value, mode); }
    Bytes Calc(const Bytes& block, std::int32_t* result = nullptr) const
    {
        // Leaves room for a 240-byte sequence per input sample and two more: 8000 bytes of input
        // get 960480 bytes.
        Bytes out(240 * (1 + block.size() / 2) + 240);
        // If the call leaves the count unset, -1 turns into an empty result below.
        std::int32_t written = -1;
        const std::int32_t r = calc_(block.data(), static_cast<std::int32_t>(block.size()), out.data(), &written);
        if (result != nullptr) {
            *result = r;
        }
        out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
        return out;
    }
    // Lets a test pass null pointers and negative lengths, which Calc() cannot produce.
    CalcFn RawCalc() const { return calc_; }

private:
    void* handle_;
    CalcFn calc_ = nullptr;
    SetRateFn setRate_ = nullptr;
};

// RTLD_NOLOAD returns a handle only if the library is already resident. That handle counts as a
// reference too, so it must be closed or the probe itself would keep the library loaded.
bool IsLoaded()
{
    void* h = dlopen(LENTAVO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) {
        dlclose(h);
    }
    return h != nullptr;
}

// Both numbers are bytes, and from + n must not exceed the size, since nothing is clamped.
Bytes Part(const Bytes& b, std::size_t from, std::size_t n)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

TEST(Library, FreshLoadProcessesAtNaturalSpeed)
{
    const Bytes input = testing_signals::SpeechLike(4000, 11);
    Loaded lib;
    ASSERT_TRUE(lib.Ok()) << dlerror();
    std::int32_t result = 0;
    const Bytes out = lib.Calc(input, &result);
    EXPECT_EQ(result, 1);
    // 32 sequences of 240 bytes. The output is 320 bytes shorter than the 8000 bytes of input
    // because nothing flushes the end of the stream.
    EXPECT_EQ(out.size(), 7680u);
    EXPECT_EQ(out, testing_signals::StretchWhole(1.0, kRateNormal, input));
}

TEST(Library, RateAndStreamMatchTheClass)
{
    const Bytes input = testing_signals::SpeechLike(20000, 12);
    Loaded lib;
    ASSERT_TRUE(lib.Ok()) << dlerror();
    TimeStretcher s;
    Bytes viaLibrary;
    Bytes viaClass;
    // The rows include a zero rate and the mode 7; the library must treat them just as the class
    // does. Ten blocks go through the five rows twice, and neither stream is reset between them.
    const double rates[][2] = {{1.5, RATE_SPEED}, {1.25, RATE_STRETCH}, {0.0, RATE_SPEED}, {2.0, 7}, {0, RATE_NORMAL}};
    for (std::size_t i = 0; i < 10; ++i) {
        const auto& r = rates[i % 5];
        lib.SetRate(r[0], static_cast<std::int32_t>(r[1]));
        s.SetRate(r[0], static_cast<std::int32_t>(r[1]));
        const Bytes block = Part(input, i * 4000, 4000);
        const Bytes a = lib.Calc(block);
        viaLibrary.insert(viaLibrary.end(), a.begin(), a.end());
        const Bytes b = testing_signals::Stretch(s, block, {block.size()});
        viaClass.insert(viaClass.end(), b.begin(), b.end());
    }
    EXPECT_EQ(viaLibrary, viaClass);
}

TEST(Library, BrokenCallReturnsZero)
{
    Loaded lib;
    ASSERT_TRUE(lib.Ok()) << dlerror();
    Bytes out(1024);
    // Starts at 99 so that the check below proves the refused call wrote 0.
    std::int32_t written = 99;
    EXPECT_EQ(lib.RawCalc()(nullptr, 400, out.data(), &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(lib.RawCalc()(out.data(), 400, out.data() + 512, nullptr), 0);
    EXPECT_EQ(lib.RawCalc()(out.data(), -2, out.data() + 512, &written), 0);
}

// The rate is set through the first handle only, and the input is split at byte 5000. The joined
// output matches one unbroken stream only if both handles reach the same state.
TEST(Library, SecondHandleContinuesTheSameStream)
{
    const Bytes input = testing_signals::SpeechLike(6000, 13);
    Loaded first;
    Loaded second;
    ASSERT_TRUE(first.Ok() && second.Ok()) << dlerror();
    first.SetRate(1.5, RATE_SPEED);
    Bytes out = first.Calc(Part(input, 0, 5000));
    const Bytes more = second.Calc(Part(input, 5000, 7000));
    out.insert(out.end(), more.begin(), more.end());
    EXPECT_EQ(out, testing_signals::StretchWhole(1.5, kRateSpeed, input));
}

TEST(Library, ReloadStartsAFreshUnprimedStreamAtNaturalSpeed)
{
    const Bytes input = testing_signals::SpeechLike(4000, 14);
    {
        Loaded lib;
        ASSERT_TRUE(lib.Ok()) << dlerror();
        lib.SetRate(2.0, RATE_SPEED);
        lib.Calc(Part(input, 0, 3000));
        lib.Calc(Bytes(100));  // leaves a partly gathered frame behind
    }
    ASSERT_FALSE(IsLoaded()) << "the library stayed loaded after its last dlclose";
    Loaded again;
    ASSERT_TRUE(again.Ok()) << dlerror();
    const Bytes out = again.Calc(input);
    EXPECT_EQ(out, testing_signals::StretchWhole(1.0, kRateNormal, input));
    // A stream that still held old overlap samples would blend them into these first bytes.
    EXPECT_EQ(Part(out, 0, 240), Part(input, 0, 240));  // primed again
}

}  // namespace
