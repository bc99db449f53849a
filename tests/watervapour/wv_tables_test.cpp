/*
 * Tests the built-in water-vapour tables of both seasons. A parameterised suite checks each
 * season's column list, column labels, table shape and corner values. It also checks that every
 * entry is a whole number falling strictly from one row to the next, and that each load call
 * returns independent data. One further test pins summer values near the end of the table.
 */
#include "watervapour/wv_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqr {
namespace {

// One season's expected table: its loader, the sea-level column values uu1 with their
// two-character labels, the row count, and the first and last rows of uu1_altit.
struct SeasonCase {
    const char* name;
    WvTables (*load)();
    std::vector<int32_t> uu1;
    std::vector<std::string> suu1;
    int64_t rows;
    std::vector<float> row0;
    std::vector<float> lastRow;
};

// Lets gtest name a failing case by its season instead of dumping the struct's bytes.
void PrintTo(const SeasonCase& c, std::ostream* os) { *os << c.name; }

class SeasonTables : public ::testing::TestWithParam<SeasonCase> {};

TEST_P(SeasonTables, CornerValuesShapeAndCounts) {
    const SeasonCase& c = GetParam();
    const WvTables t = c.load();
    const int64_t n = static_cast<int64_t>(c.uu1.size());
    EXPECT_EQ(t.nuu1, n);
    EXPECT_EQ(t.uu1.vec(), c.uu1);
    EXPECT_EQ(t.suu1, c.suu1);
    ASSERT_EQ(t.uu1_altit.shape(), (Shape{c.rows, n}));
    for (int64_t k = 0; k < n; ++k) {
        EXPECT_EQ(t.uu1_altit(0, k), c.row0[static_cast<size_t>(k)]) << "row 0, column " << k;
        EXPECT_EQ(t.uu1_altit(c.rows - 1, k), c.lastRow[static_cast<size_t>(k)]) << "last row, column " << k;
    }
}

TEST_P(SeasonTables, ColumnsAreWholeNumbersFallingStrictlyWithAltitude) {
    const WvTables t = GetParam().load();
    for (int64_t k = 0; k < t.uu1_altit.cols(); ++k)
        for (int64_t r = 0; r < t.uu1_altit.rows(); ++r) {
            const float v = t.uu1_altit(r, k);
            EXPECT_EQ(v, std::trunc(v)) << r << ", " << k;
            if (r > 0) {
                EXPECT_LT(v, t.uu1_altit(r - 1, k)) << r << ", " << k;
            }
        }
}

// Changing the first result must not show up in the second, so the loader cannot hand out shared
// storage.
TEST_P(SeasonTables, EveryCallBuildsFreshData) {
    WvTables first = GetParam().load();
    first.uu1_altit(0, 0) = -1.0f;
    first.uu1[0] = -1;
    const WvTables second = GetParam().load();
    EXPECT_EQ(second.uu1[0], GetParam().uu1[0]);
    EXPECT_EQ(second.uu1_altit(0, 0), GetParam().row0[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Seasons, SeasonTables,
    ::testing::Values(
        // Summer sea-level values equal row 0 and are not whole hundreds.
        SeasonCase{"summer", &load_wv_tables_summer, {400, 1002, 2001, 2904, 4000, 5007},
                   {"04", "10", "20", "29", "40", "50"}, 41,
                   {400, 1002, 2001, 2904, 4000, 5007}, {17, 43, 87, 125, 152, 172}},
        // Winter row 0 differs from the sea-level list in three columns.
        SeasonCase{"winter", &load_wv_tables_winter, {200, 400, 800, 1100}, {"02", "04", "08", "11"}, 36,
                   {199, 399, 799, 1100}, {33, 66, 133, 184}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SeasonTables, SummerRowsAroundThe3500mRow) {
    const WvTables t = load_wv_tables_summer();
    // Column 0 drops from 63 to 17 over these seven rows, and column 5 holds 745 at row 35.
    const float column0[] = {63, 59, 44, 33, 25, 19, 17};  // rows 34 .. 40
    for (int64_t r = 34; r <= 40; ++r) EXPECT_EQ(t.uu1_altit(r, 0), column0[r - 34]) << r;
    EXPECT_EQ(t.uu1_altit(35, 5), 745.0f);
}

}  // namespace
}  // namespace vqr
