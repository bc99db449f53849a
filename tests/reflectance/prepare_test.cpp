/*
 * Checks prepare_rho_retrieval on fixture tiles. The tests cover the sample of non-background
 * pixels for statistics and the 1 % cloud-share rule with optional cirrus merging. They also cover
 * the sunlit mask with its cbeta floor, the mean solar geometry and the water-vapour segment. The
 * last test checks that the few-band 1400 rule writes intpol1400 back into the configuration.
 * tile() resets the background, cloud and vapour state so that each test sets only what it checks.
 */
#include <gtest/gtest.h>

#include "interfaces/errors.h"
#include "reflectance/refl_fixture.h"

namespace vqr {
namespace {

using testing::ReflProcessor;

std::unique_ptr<ReflProcessor> tile(int64_t rows, int64_t cols) {
    auto p = ReflProcessor::make(rows, cols);
    p->cfg->set("iwaterwv", Value(int64_t{0}));
    p->_liback = {};
    p->_cntback = 0;
    p->_np_cloud = 0;
    // kZeroList marks a list that was never filled.
    p->_mlist_cloud = kZeroList;
    return p;
}

TEST(Prepare, StatisticsSampleBounds) {
    struct C {
        int64_t rows, cols, back;
        int64_t skipf, n1;
    };
    // cnt_nonback 999,999 / 1,000,000 / 50,000,001.
    for (const C c : {C{1000, 1000, 1, 1, 999999}, C{1000, 1000, 0, 10, 100000}, C{5000, 10001, 4999, 50, 1000000}}) {
        auto p = tile(c.rows, c.cols);
        if (c.back > 0) {
            // Background pixels are even indices, so they leave the count but not the stride.
            for (int64_t i = 0; i < c.back; ++i) p->_liback.push_back(i * 2);
            p->_cntback = c.back;
        }
        const RhoRetrievalInput r = p->prepare_rho_retrieval();
        const int64_t cnt = c.rows * c.cols - c.back;
        EXPECT_EQ(r.cnt_nonback, cnt);
        ASSERT_EQ(static_cast<int64_t>(r.li_stat.size()), c.n1) << cnt;
        if (c.back == 0) {
            EXPECT_EQ(r.li_stat[1], c.skipf);
            EXPECT_EQ(r.li_stat.back(), (c.n1 - 1) * c.skipf);
        }
        // The non-background list itself is never built.
        EXPECT_EQ(p->_li_nonback, kZeroList);
    }
}

TEST(Prepare, CloudShareAboveOnePercentMergesCirrus) {
    struct C {
        int64_t clouds, cirrus, icirrus;
        int64_t icloud;
    };
    // 1000 x 1000 pixels without background: 10,000 is exactly 1 %.
    for (const C c : {C{10000, 0, 1, 0}, C{9000, 1001, 1, 1}, C{9000, 5000, 0, 0}, C{10001, 0, 0, 1}}) {
        auto p = tile(1000, 1000);
        p->_mlist_cloud.clear();
        for (int64_t i = 0; i < c.clouds; ++i) p->_mlist_cloud.push_back(i);
        p->_np_cloud = c.clouds;
        for (int64_t i = 0; i < c.cirrus; ++i) p->cirrusList.push_back(500000 + i);
        p->_icirrus = c.icirrus;
        const PixelList before = p->_mlist_cloud;
        const RhoRetrievalInput r = p->prepare_rho_retrieval();
        EXPECT_EQ(r.icloud, c.icloud) << c.clouds << " " << c.cirrus;
        if (c.icloud) {
            EXPECT_EQ(p->_np_cloud, c.clouds + (c.icirrus ? c.cirrus : 0));
            // The clear set is every pixel not in the merged cloud set.
            EXPECT_EQ(static_cast<int64_t>(r.li_clear.size()), 1000000 - p->_np_cloud);
        } else {
            // Below the share the cloud list is untouched and no clear list is built.
            EXPECT_EQ(p->_mlist_cloud, before);
            EXPECT_EQ(r.li_clear, kZeroList);
        }
    }
}

TEST(Prepare, BackgroundIsInNeitherCloudNorClearSet) {
    auto p = tile(10, 10);
    p->_liback = {0, 1};
    p->_cntback = 2;
    p->_mlist_cloud = {5, 6};
    p->_np_cloud = 2;
    const RhoRetrievalInput r = p->prepare_rho_retrieval();
    // 2 clouds of 98 non-background pixels is above 1 %.
    EXPECT_EQ(r.icloud, 1);
    EXPECT_EQ(p->_mlist_cloud, (PixelList{5, 6}));
    EXPECT_EQ(r.li_clear.size(), 96u);
    // The clear set starts at pixel 2 because pixels 0 and 1 are background.
    EXPECT_EQ(r.li_clear.front(), 2);
}

TEST(Prepare, AllBackgroundTileHasNoShareAndAnEmptySample) {
    auto p = tile(3, 3);
    for (int64_t i = 0; i < 9; ++i) p->_liback.push_back(i);
    p->_cntback = 9;
    p->_np_cloud = 4;
    const RhoRetrievalInput r = p->prepare_rho_retrieval();
    EXPECT_EQ(r.cnt_nonback, 0);
    // With no non-background pixels, the cloud count 4 does not give a share.
    EXPECT_EQ(r.icloud, 0);
    EXPECT_TRUE(r.li_stat.empty());
}

TEST(Prepare, SunlitMaskFloorAndMeanGeometry) {
    auto p = tile(1, 3);
    p->_cbeta = NdArray<uint8_t>(Shape{1, 3}, std::vector<uint8_t>{0, 10, 200});
    p->setGrid("solaz_arr", 350, 10, 350, 10);
    p->_ibrdf = 1;
    p->_beta_thr = 45.0;
    const RhoRetrievalInput r = p->prepare_rho_retrieval();
    // cbeta 0 is not sunlit.
    EXPECT_EQ(r.b.vec(), (std::vector<uint8_t>{0, 1, 1}));
    // Sunlit values below 26, and cbeta 0 as well, are raised to 26, and 200 is kept.
    EXPECT_EQ(p->_cbeta.vec(), (std::vector<uint8_t>{26, 26, 200}));
    // The BRDF maps saw the unfloored 0 and 10: codes of the bound 0.25 and of max(r, g).
    EXPECT_EQ(r.ga.vec()[0], 64);
    EXPECT_EQ(r.ga.vec()[1], 64);
    // 350 and 10 average to 180.
    EXPECT_EQ(*p->_solaz, 180.0f);
    EXPECT_EQ(*p->_solze, 35.0f);
    EXPECT_EQ(p->_band_saturated->vec(), std::vector<float>(12, 0.0f));
}

TEST(Prepare, WaterVapourSegment) {
    struct C {
        int64_t nuu1;
        double w;
        int64_t iwaterwv;
        int64_t ju;
    };
    // u = row iav_ele / 5 = 2 of the table: 100, 200, 300, 400, 500, 600.
    for (const C c : {C{6, 200, 1, 0}, C{6, 400, 1, 2}, C{6, 500, 1, 4}, C{6, 500.5, 3, 6}, C{4, 401, 1, 2}, C{4, 250, 2, 2},
                      C{6, 900, 0, 0}, C{6, 900, 4, 0}}) {
        auto p = tile(2, 2);
        const int64_t cols = c.nuu1;
        NdArray<float> uu(Shape{5, cols}, 0.0f);
        for (int64_t k = 0; k < cols; ++k) uu(2, k) = static_cast<float>(100 * (k + 1));
        p->_uu1_altit = uu;
        p->_nuu1 = c.nuu1;
        p->_iav_ele = 12;
        p->_wv_av = c.w;
        p->cfg->set("iwaterwv", Value(c.iwaterwv));
        EXPECT_EQ(p->prepare_rho_retrieval().ju, c.ju) << c.nuu1 << " " << c.w << " " << c.iwaterwv;
    }
}

TEST(Prepare, FewBandRuleWritesTheSharedSwitch) {
    auto p = tile(2, 2);
    p->cfg->set("intpol1400", Value(int64_t{0}));
    const RhoRetrievalInput r = p->prepare_rho_retrieval();  // 1.375 µm between bands below 1.25 and above 1.5
    // The rule overrides the 0 that was set before the call.
    EXPECT_EQ(p->cfg->getInt("intpol1400"), 1);
    EXPECT_EQ(r.chan2win.vec(), (std::vector<double>{2, 2, 2, 2}));
    EXPECT_EQ(r.nch_wvp.vec(), (std::vector<int64_t>{9}));
    EXPECT_EQ(r.nw, 0);
    // The rule's table is held as uint8.
    EXPECT_EQ(p->_gap.dtype(), DType::UInt8);
    EXPECT_EQ(p->_gap.get<uint8_t>().vec(), (std::vector<uint8_t>{0, 0, 0, 0, 8, 10, 0, 0}));
}

}  // namespace
}  // namespace vqr
