#include "numerics/large_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "numerics/ndarray.h"

namespace vqr {
namespace {

constexpr size_t MiB = size_t{1} << 20;

void* touched(size_t bytes) {
    void* p = large_blocks::allocate(bytes);
    std::memset(p, 0x5a, bytes);
    return p;
}

TEST(LargeBlocks, FreedBlocksAreReusedOnlyWithinAScope) {
    void* a = touched(40 * MiB);
    large_blocks::deallocate(a);
    EXPECT_EQ(large_blocks::keptBytes(), 0u);  // no scope: unmapped at once
    {
        large_blocks::Scope scope;
        void* b = touched(40 * MiB);
        large_blocks::deallocate(b);
        EXPECT_EQ(large_blocks::keptBytes(), 40 * MiB);
        void* c = large_blocks::allocate(40 * MiB);
        EXPECT_EQ(c, b);
        EXPECT_EQ(large_blocks::keptBytes(), 0u);
        large_blocks::deallocate(c);
        {
            large_blocks::Scope inner;
        }
        EXPECT_EQ(large_blocks::keptBytes(), 40 * MiB);  // the outer scope still keeps it
    }
    EXPECT_EQ(large_blocks::keptBytes(), 0u);
}

TEST(LargeBlocks, KeptBlocksNeverLiftTheResidentSizeAboveTheLivePeak) {
    large_blocks::Scope scope;
    void* a = touched(64 * MiB);
    void* b = touched(64 * MiB);
    large_blocks::deallocate(a);
    large_blocks::deallocate(b);
    EXPECT_EQ(large_blocks::keptBytes(), 128 * MiB);
    // Half a block or more takes a kept block and gives its tail back.
    void* c = touched(40 * MiB);
    EXPECT_TRUE(c == a || c == b);
    EXPECT_EQ(large_blocks::keptBytes(), 64 * MiB);
    // Larger than any kept block: one is grown, and with the live peak passed nothing else stays.
    void* d = touched(200 * MiB);
    EXPECT_EQ(large_blocks::keptBytes(), 0u);
    large_blocks::deallocate(c);
    large_blocks::deallocate(d);
    EXPECT_EQ(large_blocks::keptBytes(), 240 * MiB);
    // Half or more of a kept block takes it; the kept rest yields once the live peak is passed.
    void* e = touched(100 * MiB);
    EXPECT_EQ(e, d);
    EXPECT_EQ(large_blocks::keptBytes(), 40 * MiB);
    void* f = touched(160 * MiB);
    EXPECT_EQ(large_blocks::keptBytes(), 0u);
    // Under half of the only kept block: mapped afresh, and the block is not cut down for it.
    large_blocks::deallocate(e);
    void* g = touched(33 * MiB);
    EXPECT_NE(g, e);
    for (void* p : {f, g}) large_blocks::deallocate(p);
}

TEST(LargeBlocks, ArraysOnReusedBlocksHoldWhatTheirConstructorSays) {
    large_blocks::Scope scope;
    const Shape shape{3000, 3000};  // 36 MB of floats
    {
        NdArray<float> dirty(shape, 7.5f);
        EXPECT_EQ(dirty[0], 7.5f);
    }
#ifndef VQR_NO_LARGE_BLOCKS
    ASSERT_GT(large_blocks::keptBytes(), 0u);
#endif
    const NdArray<float> zeros(shape);
    const float* end = zeros.data() + zeros.size();
    EXPECT_TRUE(std::all_of(zeros.data(), end, [](float v) { return v == 0.0f; }));
    NdArray<float> copy = zeros;
    copy[shape.size() - 1] = 1.0f;
    EXPECT_EQ(zeros[shape.size() - 1], 0.0f);
    EXPECT_EQ(copy[shape.size() - 1], 1.0f);
}

}  // namespace
}  // namespace vqr
