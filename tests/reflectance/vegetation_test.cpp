#include <gtest/gtest.h>

#include "reflectance/refl_fixture.h"

namespace vqr {
namespace {

using testing::ReflProcessor;

// A tile whose NIR band is bright where `pattern` has 'c' (candidate) and dark elsewhere.
std::unique_ptr<ReflProcessor> scene(int64_t rows, int64_t cols, const std::string& pattern, double resolution = 20) {
    auto p = ReflProcessor::make(rows, cols, resolution);
    const Shape t{rows, cols};
    NdArray<uint16_t> red(t, uint16_t{1000}), nir(t, uint16_t{300});
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == 'c') nir[static_cast<int64_t>(i)] = 6000;
    const bool ten = resolution == 10;
    p->tab->setBand(BandId(3), Raster(red));
    p->tab->setBand(BandId(ten ? 7 : 8), Raster(nir));
    p->_eclass = NdArray<uint8_t>(t, uint8_t{2});
    p->_vsky = NdArray<uint8_t>(t, uint8_t{90});
    return p;
}

PixelList run(ReflProcessor& p) {
    const NdArray<uint8_t> b(Shape{p._n_rows, p._n_cols}, uint8_t{1});
    return p.find_vegetation_pixels_vari_hx(b, NdArray<double>(Shape{p._n_rows, p._n_cols}, 1.0));
}

TEST(Vegetation, MedianOfFiveAlongTheFlatSequence) {
    struct C {
        int64_t rows, cols;
        std::string pattern;
        PixelList veg;
    };
    const std::vector<C> cases = {
        {1, 12, "nncnncnncnnn", {}},                 // isolated candidates
        {1, 12, "nnccnnnnnncc", {}},                 // isolated pairs, the last at the end
        {1, 12, "nnccnccnnnnn", {3, 4, 5}},          // c c n c c: the middle three
        {1, 12, "nncccccnnccc", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},  // a gap of two between runs is kept
        {1, 12, "ccnnnnnnnnnn", {0, 1}},             // the first two keep their own state
        {2, 6, "nnnnccc" "nnnnn", {4, 5, 6}},        // a run across the row break
        {1, 12, "nnnnnnnnnnnn", {}},
    };
    for (const C& c : cases) {
        auto p = scene(c.rows, c.cols, c.pattern);
        EXPECT_EQ(run(*p), c.veg) << c.pattern;
    }
}

TEST(Vegetation, TenMetreBandsAndTheVisibilityKeptLocal) {
    auto p = scene(1, 12, "nncccnnnnnnn", 10);
    p->_visib = 33.0;
    p->_visib_save = 77.0;
    p->_meanvi = 40;
    EXPECT_EQ(run(*p), (PixelList{2, 3, 4}));
    EXPECT_EQ(p->_visib, 33.0);
    EXPECT_EQ(p->_visib_save, 77.0);
    EXPECT_EQ(p->visibSeen, p->_visext[40]);
}

TEST(Vegetation, ElevationClassesBeyondTheLevelsGiveUp) {
    auto p = scene(1, 12, "cccccccccccc");
    NdArray<uint8_t> e(Shape{1, 12}, uint8_t{0});
    e[5] = static_cast<uint8_t>(p->_n_alti);
    p->_eclass = e;
    EXPECT_TRUE(run(*p).empty());
    EXPECT_TRUE(p->log().contains(LogLevel::Fatal, "elevation class outside the altitude levels, giving up"));
}

}  // namespace
}  // namespace vqr
