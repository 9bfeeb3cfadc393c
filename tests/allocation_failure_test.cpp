// Creation when memory runs out: every allocation of lentavo_stream_create
// (and of the TimeStretcher constructor) is made to fail in turn. The
// stretcher's constructor used to let std::bad_alloc from its inner arrays
// escape through the C function, with the arrays already acquired leaked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "lentavo.h"
#include "time_stretcher.h"

namespace {

// While tracking, the allocation numbered failAt (from 1) fails and every
// block handed out is remembered until it is freed.
struct Tracker {
    bool tracking = false;
    int failAt = 0;
    int attempts = 0;
    static constexpr int kSlots = 64;
    void* live[kSlots] = {};

    int Live() const
    {
        int n = 0;
        for (void* p : live) {
            n += p != nullptr;
        }
        return n;
    }
};

Tracker g_tracker;

void* Allocate(std::size_t size)
{
    if (g_tracker.tracking && ++g_tracker.attempts == g_tracker.failAt) {
        return nullptr;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr && g_tracker.tracking) {
        for (void*& slot : g_tracker.live) {
            if (slot == nullptr) {
                slot = p;
                break;
            }
        }
    }
    return p;
}

void Free(void* p)
{
    for (void*& slot : g_tracker.live) {
        if (p != nullptr && slot == p) {
            slot = nullptr;
        }
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size)
{
    if (void* p = Allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}
void operator delete(void* p) noexcept
{
    Free(p);
}
void operator delete[](void* p) noexcept
{
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Free(p);
}

namespace {

void Track(int failAt)
{
    g_tracker = Tracker{};
    g_tracker.failAt = failAt;
    g_tracker.tracking = true;
}

// The stretcher's five arrays, and for a stream handle the handle itself and
// the stretcher.
constexpr int kStretcherAllocations = 5;
constexpr int kCreateAllocations = kStretcherAllocations + 2;

TEST(OutOfMemory, CreateReturnsNullAndLeaksNothingWhereverItFails)
{
    for (int failAt = 1; failAt <= kCreateAllocations; ++failAt) {
        Track(failAt);
        lentavo_stream* s = lentavo_stream_create();
        g_tracker.tracking = false;
        EXPECT_EQ(s, nullptr) << "allocation " << failAt;
        EXPECT_EQ(g_tracker.Live(), 0) << "allocation " << failAt;
        lentavo_stream_destroy(s);
    }
    // With one more allocation allowed creation succeeds, and destroying the
    // handle gives back everything it took.
    Track(kCreateAllocations + 1);
    lentavo_stream* s = lentavo_stream_create();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(g_tracker.attempts, kCreateAllocations);
    EXPECT_EQ(g_tracker.Live(), kCreateAllocations);
    lentavo_stream_destroy(s);
    g_tracker.tracking = false;
    EXPECT_EQ(g_tracker.Live(), 0);
}

TEST(OutOfMemory, NativeOpenReportsOutOfMemoryAndLeaksNothingWhereverItFails)
{
    const lentavo_stream_config config = lentavo_stream_config_for(44100, 2, LENTAVO_FLOAT32);
    // Fail each allocation in turn until opening needs no more than allowed.
    for (int failAt = 1;; ++failAt) {
        ASSERT_LT(failAt, 1000) << "opening never succeeded";
        Track(failAt);
        int32_t error = 0;
        lentavo_stream* s = lentavo_stream_open(&config, &error);
        const int attempts = g_tracker.attempts;
        g_tracker.tracking = false;
        if (s != nullptr) {
            EXPECT_EQ(error, LENTAVO_OK);
            EXPECT_LT(attempts, failAt);
            lentavo_stream_destroy(s);
            EXPECT_EQ(g_tracker.Live(), 0);
            break;
        }
        EXPECT_EQ(error, LENTAVO_ERR_OUT_OF_MEMORY) << "allocation " << failAt;
        EXPECT_EQ(g_tracker.Live(), 0) << "allocation " << failAt;
    }
}

TEST(OutOfMemory, StretcherConstructorThrowsHavingReleasedItsArrays)
{
    for (int failAt = 1; failAt <= kStretcherAllocations; ++failAt) {
        Track(failAt);
        EXPECT_THROW(lentavo::TimeStretcher{}, std::bad_alloc) << "allocation " << failAt;
        g_tracker.tracking = false;
        EXPECT_EQ(g_tracker.Live(), 0) << "allocation " << failAt;
    }
}

}  // namespace
