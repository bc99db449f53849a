// Debug raster of the reference pixels.
#include <gtest/gtest.h>

#include "aerosol/aerosol_fixture.h"

namespace vqr {
namespace {

TEST(WriteDdvMap, RecodesTheClassesThenPaintsTheReferencePixels) {
    auto p = testing::makeProcessor(3, 4);
    // Codes 0 .. 11 in the first twelve pixels.
    NdArray<uint8_t> scl(Shape{3, 4});
    for (int64_t i = 0; i < 12; ++i) scl[i] = static_cast<uint8_t>(i);
    p->tab->setBand(BandId::SCL, Raster(scl));
    p->_mlistref = {0, 2, 6, 9};  // no data, dark feature, water, cloud
    p->_npref = 4;
    p->write_ddv_map();
    const NdArray<uint8_t> ddv = p->tab->getBand(BandId::DDV).as<uint8_t>();
    EXPECT_EQ(ddv.vec(), (std::vector<uint8_t>{4, 5, 4, 5, 5, 5, 4, 5, 5, 4, 5, 5}));
    EXPECT_EQ(p->_background, 5);
}

TEST(WriteDdvMap, NoReferencePixelsPaintsNothing) {
    for (const PixelList& list : {PixelList{0}, PixelList{}}) {
        auto p = testing::makeProcessor(2, 2);
        p->tab->setBand(BandId::SCL, Raster(NdArray<uint8_t>(Shape{2, 2}, {4, 6, 2, 0})));
        p->_mlistref = list;  // the placeholder before the fallback, or an empty selection
        p->_npref = 0;
        p->write_ddv_map();
        EXPECT_EQ(p->tab->getBand(BandId::DDV).as<uint8_t>().vec(), (std::vector<uint8_t>{5, 6, 2, 0}));
    }
}

TEST(WriteDdvMap, ConfiguredCodesAreRecodedInOrder) {
    auto p = testing::makeProcessor(1, 3);
    // Vegetation coded 7 and bare soil 8: a 7 becomes 8 and stays 8 in the later passes.
    p->_vegetation = 7;
    p->_bareSoils = 8;
    p->_lowProbaClouds = 4;
    p->tab->setBand(BandId::SCL, Raster(NdArray<uint8_t>(Shape{1, 3}, {7, 4, 5})));
    p->_npref = 0;
    p->write_ddv_map();
    EXPECT_EQ(p->tab->getBand(BandId::DDV).as<uint8_t>().vec(), (std::vector<uint8_t>{8, 8, 5}));
}

}  // namespace
}  // namespace vqr
