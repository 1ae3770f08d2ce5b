// A steady display frame allocates nothing: resetting and filling the two regions, merging,
// union and subtraction, and every region transfer, once the pools have grown to the frame.
// Counts every operator new of the process while a frame runs.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>

#include <gtest/gtest.h>

#include "pixel/LinedRegion.h"
#include "support/MemoryContext.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* counted(size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    return std::malloc(n ? n : 1);
}

} // namespace

void* operator new(size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

using kuv::pixel::LinedRegion;
using kuv::util::Point;
using kuvtest::MemoryContext;

namespace {

struct Frame {
    static constexpr int W = 640, H = 480;
    MemoryContext screen{W, H, 4}, basemap{W, H, 4}, backdrop{W, H, 4};
    LinedRegion regions[2] = {LinedRegion(Point(W, H), 32), LinedRegion(Point(W, H), 32)};
    LinedRegion extra{Point(W, H), 32};
    int current = 0;

    Frame() {
        screen.AssertPixelInfo();
        basemap.AssertPixelInfo();
        backdrop.AssertPixelInfo();
    }

    // One cycle of the display engine, plus the region algebra, with `discs` components.
    void run(std::mt19937& rng, int discs) {
        LinedRegion& cur = regions[current];
        LinedRegion& prev = regions[1 - current];
        cur.Reset(Point(W, H));
        for (int i = 0; i < discs; ++i)
            cur.AddDisc(Point(float(40 + rng() % (W - 80)), float(40 + rng() % (H - 80))), 30);
        cur.Monochromize();
        basemap.CopyLinedRegion(backdrop, prev);
        basemap.SetLinedRegion(prev);
        screen.CopyLinedRegionUpdating(basemap, cur, prev);
        screen.CopyLinedRegionOverlay_PrepareBasemap(backdrop, basemap, prev, cur);
        screen.CopyLinedRegionOverlay_Commit(backdrop, basemap, prev, cur);
        extra.Reset(Point(W, H));
        extra += cur;
        extra -= prev;
        extra.Monochromize();
        current = 1 - current;
    }
};

} // namespace

TEST(RegionAllocationTest, SteadyFramesAllocateNothing) {
    // The counter sees the library's allocations: a new region allocates its pool.
    counting = true;
    { LinedRegion probe(Point(10, 10), 32); }
    counting = false;
    ASSERT_GT(allocations.exchange(0), 0);

    Frame frame;
    std::mt19937 rng(1);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    // Warm-up, then frames of the same load and lighter ones. The heavy load needs more than
    // the pool's first block, so grown blocks are reused too.
    for (int i = 0; i < 3; ++i) frame.run(rng, 600);
    counting = true;
    for (int i = 0; i < 6; ++i) frame.run(rng, i % 2 ? 600 : 50);
    counting = false;
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_NE(out.find("FATAL, will crash, lazy coding\n"), std::string::npos);
    EXPECT_GT(frame.regions[0].pool_used + frame.regions[1].pool_used, 32768);
}
