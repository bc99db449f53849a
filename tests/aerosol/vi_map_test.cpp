// Visibility-index map: the merge of the check index with the reference indices, the cap,
// the rescaling call, the map before and after smoothing.
#include <gtest/gtest.h>

#include "aerosol/checks_fixture.h"
#include "numerics/filters.h"

namespace vqr {
namespace {

using testing::ChecksProcessor;

// A 6 x 10 tile (map window 1) with reference pixels 0, 11, 22, ...
std::unique_ptr<ChecksProcessor> withRefs(const std::vector<uint8_t>& indices, int64_t rows = 6, int64_t cols = 10) {
    // Reference pixel k sits at flat index 11 k, which on the 10-column tile is row k, column k:
    // four indices land on pixels 0, 11, 22 and 33.
    auto p = testing::makeChecksProcessor(rows, cols);
    PixelList l;
    for (size_t k = 0; k < indices.size(); ++k) l.push_back(static_cast<int64_t>(k) * 11);
    p->_mlistref = l;
    p->_npref = static_cast<int64_t>(l.size());
    p->_ivisrpix = NdArray<uint8_t>(Shape{static_cast<int64_t>(indices.size())}, indices);
    // Every reference reflectance is 2.0; the tests only check that the call leaves this vector a
    // placeholder.
    p->_reflref_vect = NdArray<float>(Shape{static_cast<int64_t>(indices.size())}, 2.0f);
    p->forwardScale = false;
    return p;
}

// Traced from the cases: when m is below d, each index above m drops by 10 (d - m in both such
// cases) and floors at 0, and the scene index becomes the mean rounded half up, e.g. {10, 20, 25,
// 45} -> {10, 20, 15, 35}, mean 20; when m is at or above d the indices stay and the scene index
// is d.
TEST(RefPixelViMap, MergeOfCheckAndReferenceIndices) {
    struct Case {
        int64_t m, d;
        std::vector<uint8_t> in, out;
        int64_t meanvi;
    };
    const Case cases[] = {
        {20, 30, {10, 20, 25, 45}, {10, 20, 15, 35}, 20},  // mean 20.0
        {2, 12, {5, 2, 1, 40}, {0, 2, 1, 30}, 8},          // 5 - 10 floors at 0; mean 8.25
        {20, 30, {10, 20, 15, 12}, {10, 20, 15, 12}, 14},  // nothing above m: still the mean (14.25)
        {30, 30, {10, 20, 25, 45}, {10, 20, 25, 45}, 30},  // equal: the reference index
        {40, 30, {10, 20, 25, 45}, {10, 20, 25, 45}, 30},  // above: the reference index
        {40, 30, {10, 11, 10, 11}, {10, 11, 10, 11}, 30},
        {20, 30, {10, 11, 10, 11}, {10, 11, 10, 11}, 11},  // mean 10.5 rounds up
    };
    for (const Case& c : cases) {
        auto p = withRefs(c.in);
        p->_meanvi = c.m;
        p->_meanvi_ddv = c.d;
        p->ref_pixel_vi_map_wfov();
        EXPECT_EQ(p->_ivisrpix.vec(), c.out) << c.m << " " << c.d;
        EXPECT_EQ(p->_meanvi, c.meanvi) << c.m << " " << c.d;
        EXPECT_EQ(p->_meanvi_check_neg, c.m);
        // The visibility is read from _visext at the final scene index, and that index is the
        // single per-scale entry.
        EXPECT_EQ(p->_visib, p->_visext[c.meanvi]);
        EXPECT_EQ(p->meanviAtScale, std::vector<int64_t>{c.meanvi});
        EXPECT_TRUE(isPlaceholder(p->_reflref_vect));
    }
}

// An all-zero placeholder for the reference indices makes the call leave the scene index, the maps
// and the per-scale record untouched.
TEST(RefPixelViMap, WithoutReferenceIndicesNothingHappens) {
    auto p = withRefs({10, 20});
    p->_ivisrpix = zeroArray<uint8_t>();
    p->_meanvi = 20;
    p->_meanvi_ddv = 30;
    p->ref_pixel_vi_map_wfov();
    EXPECT_EQ(p->_meanvi, 20);
    EXPECT_TRUE(p->maps.empty());
    EXPECT_TRUE(p->meanviAtScale.empty());
}

// With m = 60 above every d, the scene index becomes d; below 5 the visibility is fixed at 120.0,
// while d = 5 reads _visext.
TEST(RefPixelViMap, CapLeavesTheIndex) {
    for (int64_t d : {0, 4, 5}) {
        auto p = withRefs({3, 4, 5});
        p->_meanvi = 60;
        p->_meanvi_ddv = d;
        p->ref_pixel_vi_map_wfov();
        EXPECT_EQ(p->_meanvi, d);
        EXPECT_EQ(p->_visib, d < 5 ? 120.0 : p->_visext[5]) << d;
    }
}

TEST(RefPixelViMap, RescalingOnlyWithRatioAndBand) {
    struct Case {
        double ratio;
        int64_t blue, green;
        bool called;
    };
    // A per-scale entry appears only when the ratio is nonzero and at least one of the blue and
    // green bands is nonzero.
    const Case cases[] = {{0.5, 1, 2, true}, {0.0, 1, 2, false}, {0.5, 0, 2, true}, {0.5, 0, 0, false}};
    for (const Case& c : cases) {
        auto p = withRefs({30, 30});
        p->_meanvi_ddv = 30;
        p->_ratio_blu_red = c.ratio;
        p->_blue_band = c.blue;
        p->_green_band = c.green;
        p->ref_pixel_vi_map_wfov();
        EXPECT_EQ(p->meanviAtScale.size(), c.called ? 1u : 0u) << c.ratio << " " << c.blue << " " << c.green;
        EXPECT_TRUE(isPlaceholder(p->_reflref_vect));
    }
}

// m = 40 is at or above d = 30, so the indices stay and 30 fills every non-reference pixel.
TEST(RefPixelViMap, MapHoldsReferenceIndicesAndTheSceneIndex) {
    auto p = withRefs({10, 20, 25, 45});
    p->_meanvi = 40;
    p->_meanvi_ddv = 30;
    p->ref_pixel_vi_map_wfov();
    ASSERT_EQ(p->maps.size(), 1u);
    NdArray<uint8_t> want(Shape{6, 10}, 30);
    want[0] = 10;
    want[11] = 20;
    want[22] = 25;
    want[33] = 45;
    EXPECT_EQ(p->maps[0], want);  // 6 rows: window 1

    // Every pixel a reference pixel: nothing is filled with the scene index.
    std::vector<uint8_t> all(60);
    for (size_t k = 0; k < 60; ++k) all[k] = static_cast<uint8_t>(k);
    auto q = testing::makeChecksProcessor(6, 10);
    PixelList l;
    for (int64_t i = 0; i < 60; ++i) l.push_back(i);
    q->_mlistref = l;
    q->_npref = 60;
    q->_ivisrpix = NdArray<uint8_t>(Shape{60}, all);
    q->_reflref_vect = NdArray<float>(Shape{60}, 1.0f);
    q->_ratio_blu_red = 0.0;
    q->_meanvi = 100;
    q->_meanvi_ddv = 50;
    q->ref_pixel_vi_map_wfov();
    // m = 100 above d = 50 leaves the indices 0..59 unchanged, so the map is exactly the ramp.
    EXPECT_EQ(q->maps[0], NdArray<uint8_t>(Shape{6, 10}, all));
}

// 200 m over 20 m pixels gives 10, raised to the odd window 11 used below.
TEST(RefPixelViMap, SmoothedWithTheMapWindow) {
    // 40 x 60 at 20 m with a 0.2 km window: nf 10 -> 11 (limit 18).
    auto p = testing::makeChecksProcessor(40, 60);
    p->cfg->setReal("AC_Ddv_Smooting_Window", 0.2);
    PixelList l;
    std::vector<uint8_t> idx;
    for (int64_t i = 0; i < 2400; i += 7) {
        l.push_back(i);
        idx.push_back(static_cast<uint8_t>(20 + (i * 13) % 150));
    }
    p->_mlistref = l;
    p->_npref = static_cast<int64_t>(l.size());
    p->_ivisrpix = NdArray<uint8_t>(Shape{static_cast<int64_t>(idx.size())}, idx);
    p->_reflref_vect = NdArray<float>(Shape{static_cast<int64_t>(idx.size())}, 1.0f);
    p->_ratio_blu_red = 0.0;
    p->_meanvi = 90;
    // m = 90 above d = 60: no index is reduced and 60 fills the other pixels, matching how raw is
    // built.
    p->_meanvi_ddv = 60;
    p->ref_pixel_vi_map_wfov();
    NdArray<float> raw(Shape{40, 60}, 60.0f);
    for (size_t k = 0; k < l.size(); ++k) raw[l[k]] = idx[k];
    const NdArray<float> sm = smooth(raw, 11.0, true);
    NdArray<uint8_t> want(Shape{40, 60});
    for (int64_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(sm[i] + 0.5f);
    EXPECT_EQ(p->maps.at(0), want);
}

}  // namespace
}  // namespace vqr
