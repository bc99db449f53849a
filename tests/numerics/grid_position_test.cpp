/*
 * Tests get_grid_pos, which turns a value into a fractional index between ascending nodes and
 * clamps it to the first and last index. It also tests time_string, which formats seconds as
 * hours, minutes and seconds.
 */
#include "numerics/grid_position.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqr {
namespace {

TEST(GetGridPos, FractionalPositionClampedToTheGrid) {
    const NdArray<double> v{0, 10, 20};
    struct Case { double val, expected; };
    // 19.5 lies between 10 and 20, so its position is 1 + 9.5/10 = 1.95, while 25 and −3 clamp to
    // the ends.
    const Case cases[] = {{5, 0.5}, {0, 0.0}, {10, 1.0}, {19.5, 1.95}, {20, 2.0}, {25, 2.0}, {-3, 0.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(get_grid_pos(v, c.val), c.expected) << c.val;
    // NaN is not rejected; it lands on the last index.
    EXPECT_EQ(get_grid_pos(v, std::nan("")), 2.0);
    EXPECT_EQ(get_grid_pos(NdArray<double>{7}, 3.0), 0.0);
    EXPECT_EQ(get_grid_pos(NdArray<double>{7}, 9.0), 0.0);
    EXPECT_EQ(get_grid_pos(NdArray<double>{0, 10, 10, 20}, 10.0), 2.0);  // the last of equal nodes
    EXPECT_THROW(get_grid_pos(NdArray<double>(Shape{0}), 1.0), DomainError);
}

TEST(GetGridPos, IntegerOperandsGiveAWholePosition) {
    const NdArray<int32_t> v{0, 10, 20};
    // With integer nodes and an integer value the fraction is floored, so 5 gives 0 rather than
    // 0.5.
    EXPECT_EQ(get_grid_pos(v, 5), 0.0);
    EXPECT_EQ(get_grid_pos(v, 15), 1.0);
    EXPECT_EQ(get_grid_pos(v, 5.0), 0.5);
    const Value whole = get_grid_pos(Raster(v), Value(5));
    EXPECT_TRUE(whole.isInt());
    EXPECT_EQ(whole.asInt(), 0);
    const Value real = get_grid_pos(Raster(v), Value(5.0));
    EXPECT_TRUE(real.isReal());
    EXPECT_EQ(real.asReal(), 0.5);
    EXPECT_TRUE(get_grid_pos(Raster(v), Value(25)).isReal());  // the clamped end is a real
}

TEST(TimeString, HoursMinutesSeconds) {
    struct Case { double t; const char* text; };
    // Seconds are truncated, and −1 splits as hour −1 with 3599 seconds left over; hours do not
    // wrap at 24.
    const Case cases[] = {{0, "0:00:00"},    {59.99, "0:00:59"},  {3725, "1:02:05"}, {86400, "24:00:00"},
                          {90000, "25:00:00"}, {-1, "-1:59:59"}, {-1.5, "-1:59:58"}};
    for (const Case& c : cases) EXPECT_EQ(time_string(c.t), c.text) << c.t;
    EXPECT_EQ(time_string(3725), "1:02:05");
    EXPECT_EQ(time_string(int64_t{-1}), "-1:59:59");
    EXPECT_EQ(time_string(1e20), "27777777777777780:12:40");  // as Python 2 formats it
    EXPECT_THROW(time_string(std::nan("")), DomainError);
    EXPECT_THROW(time_string(INFINITY), DomainError);
}

}  // namespace
}  // namespace vqr
