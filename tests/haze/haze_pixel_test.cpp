// Haze subtraction by level on hazy strips whose levels hold the clear digital numbers plus a
// known offset.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/VQR_Retrieval.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

// Rows vary per test; columns stay 100, so pixel i sits in row i / 100.
constexpr int64_t kCols = 100;

// Four bands at 0.49 to 0.865 µm, stored under band numbers 1, 2, 3 and 7. datyp 0 with
// compression 0 selects the normal path, as the cases in PathFollowsDataTypeAndCompression show.
struct HazeTile {
    int64_t rows;
    std::shared_ptr<host::MemoryConfig> cfg = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab;
    std::unique_ptr<VQR_Retrieval> p;

    explicit HazeTile(int64_t r) : rows(r), tab(host::makeDefaultTables(r, kCols)) {
        p = std::make_unique<VQR_Retrieval>(cfg, tab);
        p->open_input3();
        p->_wvlsen = NdArray<double>{0.49, 0.56, 0.665, 0.865};
        p->_band_index = NdArray<int64_t>{1, 2, 3, 7};
        p->_datyp = 0;
        p->_ihot_compress = 0;
        p->_ihot_dynr.reset();
    }
    // Haze pixels: the rows given; HAZ levels per row.
    void haze(int64_t firstRow, int64_t lastRow, const std::function<uint8_t(int64_t)>& levelOfRow) {
        // Every row of the HAZ band gets a level, but only pixels in the list are treated.
        NdArray<uint8_t> hot(Shape{rows, kCols});
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < kCols; ++c) hot(r, c) = levelOfRow(r);
        tab->setBand(BandId::HAZ, Raster(hot));
        PixelList list;
        // Rows firstRow to lastRow inclusive. For example, haze(0, 79) lists pixels 0 to 7999.
        for (int64_t i = firstRow * kCols; i < (lastRow + 1) * kCols; ++i) list.push_back(i);
        p->_np_haze = static_cast<int64_t>(list.size());
        p->_mlist_haze = list;
    }
};

TEST(HazePixel, WithoutTheHazeTransformNothingHappens) {
    // The fixture's haze() is never called here, so the tile has no HAZ band and no haze list of
    // its own.
    HazeTile t(10);
    t.p->_hot_level_hi = 40;
    t.p->_ihot_dynr = 1;
    t.p->_datyp = 1;
    EXPECT_FALSE(t.p->haze_pixel_hx());
    EXPECT_EQ(t.p->_hot_level_hi, 40);
}

// Rows 0-19 clear (level 5), 20-39 level 6 (+10), 40-59 level 7 (+20), 60-69 above the top
// (level 9, +25), 70-79 haze below the clear level (+30), 80-99 not haze (+30).
TEST(HazePixel, NormalPathRestoresEachLevelAndShiftsAboveTheTopByOneMore) {
    HazeTile t(100);
    // Rows 80 to 99 carry level 6 but lie outside the list, so they keep their +30.
    t.haze(0, 79, [](int64_t r) { return static_cast<uint8_t>(r < 20 ? 5 : r < 40 ? 6 : r < 60 ? 7 : r < 70 ? 9 : r < 80 ? 3 : 6); });
    t.p->_hot_level_cl = 5;
    t.p->_hot_level_hi = 7;
    auto offset = [](int64_t r) { return r < 20 ? 0 : r < 40 ? 10 : r < 60 ? 20 : r < 70 ? 25 : 30; };
    NdArray<uint16_t> band(Shape{100, kCols});
    // Clear value 100 + column, plus the row's offset.
    for (int64_t i = 0; i < band.size(); ++i) band[i] = static_cast<uint16_t>(100 + i % kCols + offset(i / kCols));
    for (int64_t n : {1, 2, 3, 7}) t.tab->setBand(n, Raster(band));
    ASSERT_TRUE(t.p->haze_pixel_hx());
    for (int64_t n : {1, 2, 3}) {
        const NdArray<uint16_t> got = t.tab->getBand(n).as<uint16_t>();
        for (int64_t i = 0; i < got.size(); ++i) {
            const int64_t r = i / kCols, base = 100 + i % kCols;
            // Above the top level, one more is subtracted than at level 7: 25 − 21 leaves +4. Rows
            // 70 to 79 sit below the clear level, so they keep +30.
            const int64_t want = r < 60 ? base : r < 70 ? base + 4 : base + 30;
            ASSERT_EQ(got[i], want) << n << " row " << r;
        }
    }
    // Band 7 is at 0.865 µm.
    EXPECT_EQ(t.tab->getBand(7).as<uint16_t>(), band);  // above 0.8 µm: not touched
}

TEST(HazePixel, SubtractionStopsAtZeroWhateverTheElementType) {
    for (DType type : {DType::UInt8, DType::Int16, DType::UInt16}) {
        HazeTile t(50);
        t.haze(0, 39, [](int64_t r) { return static_cast<uint8_t>(r < 20 ? 5 : 6); });
        t.p->_hot_level_cl = 5;
        t.p->_hot_level_hi = 6;
        NdArray<int16_t> band(Shape{50, kCols}, int16_t{100});
        for (int64_t i = 20 * kCols; i < 40 * kCols; ++i) band[i] = 110;
        band[20 * kCols] = 3;  // lone dark pixel: too few to set the level's low bound
        t.tab->setBand(1, Raster(band).converted(type));
        t.p->_wvlsen = NdArray<double>{0.49};
        t.p->_band_index = NdArray<int64_t>{1};
        ASSERT_TRUE(t.p->haze_pixel_hx());
        const NdArray<int16_t> got = t.tab->getBand(1).as<int16_t>();
        // The dark pixel gives 3 − 10, held at 0 instead of wrapping in the unsigned types or
        // going negative in Int16. Its neighbour gives 110 − 10 = 100.
        EXPECT_EQ(got[20 * kCols], 0) << static_cast<int>(type);
        EXPECT_EQ(got[20 * kCols + 1], 100);
        EXPECT_EQ(t.tab->getBand(1).dtype(), type);
    }
}

TEST(HazePixel, PathFollowsDataTypeAndCompression) {
    // A hazy level right above the clear one: the normal path treats it, the compressed path
    // starts eight levels higher.
    struct Case { int64_t datyp; std::optional<int64_t> compress; bool normal; };
    // When datyp is 0, an unset compression counts as compressed; when datyp is 1, the normal path
    // is taken even with compression 1.
    const Case cases[] = {{1, 1, true}, {0, 0, true}, {0, 1, false}, {0, std::nullopt, false}};
    for (const Case& c : cases) {
        HazeTile t(40);
        t.haze(0, 39, [](int64_t r) { return static_cast<uint8_t>(r < 20 ? 1 : 2); });
        t.p->_hot_level_cl = 1;
        t.p->_hot_level_hi = 2;
        t.p->_datyp = c.datyp;
        t.p->_ihot_compress = c.compress;
        NdArray<uint16_t> band(Shape{40, kCols});
        for (int64_t i = 0; i < band.size(); ++i) band[i] = static_cast<uint16_t>(100 + i % kCols + (i >= 20 * kCols ? 10 : 0));
        t.tab->setBand(1, Raster(band));
        t.p->_wvlsen = NdArray<double>{0.49};
        t.p->_band_index = NdArray<int64_t>{1};
        ASSERT_TRUE(t.p->haze_pixel_hx());
        // Row 30 is level 2 with +10. The normal path restores 100; the compressed path leaves
        // 110.
        EXPECT_EQ(t.tab->getBand(1).as<uint16_t>()[30 * kCols], c.normal ? 100 : 110) << c.datyp;
    }
}

// Compressed: clear level 1, top 12; rows 0-19 level 1, 20-39 level 10 (+200), 40-49 level 13 (+250).
TEST(HazePixel, CompressedPathRestoresWithinOneBin) {
    HazeTile t(50);
    t.haze(0, 49, [](int64_t r) { return static_cast<uint8_t>(r < 20 ? 1 : r < 40 ? 10 : 13); });
    t.p->_hot_level_cl = 1;
    t.p->_hot_level_hi = 12;
    t.p->_ihot_compress = 1;
    NdArray<uint16_t> band(Shape{50, kCols});
    // Clear values run 1000, 1010 and so on, one step of 10 per column.
    auto base = [](int64_t i) { return 1000 + 10 * (i % kCols); };
    for (int64_t i = 0; i < band.size(); ++i) {
        const int64_t r = i / kCols;
        band[i] = static_cast<uint16_t>(base(i) + (r < 20 ? 0 : r < 40 ? 200 : 250));
    }
    t.tab->setBand(1, Raster(band));
    t.p->_wvlsen = NdArray<double>{0.49};
    t.p->_band_index = NdArray<int64_t>{1};
    ASSERT_TRUE(t.p->haze_pixel_hx());
    const NdArray<uint16_t> got = t.tab->getBand(1).as<uint16_t>();
    for (int64_t i = 0; i < got.size(); ++i) {
        const int64_t r = i / kCols;
        // Rows above the top (+250) end 49 above base, so 201 was subtracted there.
        if (r < 20) ASSERT_EQ(got[i], base(i));
        else if (r < 40) ASSERT_LE(std::abs(got[i] - base(i)), 10) << r;
        else ASSERT_LE(std::abs(got[i] - (base(i) + 49)), 10) << r;  // one more than the level below
    }
}

TEST(HazePixel, PlaceholderListTouchesNothing) {
    // Every pixel sits at level 9, above the top.
    HazeTile t(10);
    t.haze(0, 9, [](int64_t) { return uint8_t{9}; });
    t.p->_np_haze = 0;
    t.p->_mlist_haze = kZeroList;
    t.p->_hot_level_cl = 5;
    t.p->_hot_level_hi = 7;
    const NdArray<uint16_t> band(Shape{10, kCols}, uint16_t{300});
    t.tab->setBand(1, Raster(band));
    // The method still reports true, yet the placeholder list means no pixel changes.
    EXPECT_TRUE(t.p->haze_pixel_hx());
    EXPECT_EQ(t.tab->getBand(1).as<uint16_t>(), band);
}

}  // namespace
}  // namespace vqr
