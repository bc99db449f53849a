// The classification raster, the valid-data map and the class-mask readers.
#include <gtest/gtest.h>

#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

namespace vqr::testing {
namespace {

struct Scl {
    // rows, cols, cfg and tab are initialised in declaration order before this body runs, so tab
    // exists here. The tile shape is set by hand from the code raster.
    explicit Scl(NdArray<uint8_t> codes) : rows(codes.rows()), cols(codes.cols()) {
        tab->setBand(BandId::SCL, codes);
        p = std::make_unique<VQR_Retrieval>(cfg, tab);
        p->_n_rows = rows;
        p->_n_cols = cols;
    }
    int64_t rows, cols;
    std::shared_ptr<host::MemoryConfig> cfg = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab = std::make_shared<host::MemoryRasterTable>();
    std::unique_ptr<VQR_Retrieval> p;
};

// A 2 × 3 tile; flat indices 0 … 5 hold codes 0, 6, 2, 10, 6, 7.
NdArray<uint8_t> example() { return NdArray<uint8_t>(Shape{2, 3}, {0, 6, 2, 10, 6, 7}); }

TEST(ClassMaps, EveryReaderOnTheExample) {
    Scl s(example());
    VQR_Retrieval& p = *s.p;
    // Only code 0 is no data.
    EXPECT_EQ(p.getNodataMap().vec(), (std::vector<uint8_t>{0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(p.getClassificationMap(), example());  // the valid-data map changed only its own copy
    // Levels are not nested: level 1 takes code 10 only, level 2 codes 8 and 9, level 3 code 9,
    // level 4 codes 7 to 10.
    EXPECT_EQ(p.read_hcw_file_get_cirrus(1), (PixelList{3}));
    EXPECT_EQ(p.read_hcw_file_get_cirrus(2), (PixelList{}));
    EXPECT_EQ(p.read_hcw_file_get_cirrus(3), (PixelList{}));
    EXPECT_EQ(p.read_hcw_file_get_cirrus(4), (PixelList{3, 5}));
    EXPECT_EQ(p.read_hcw_file_get_shadow(), (PixelList{2}));
    // Code 2 appears both in the shadow list and here in the water list; cloud takes codes 1, 7,
    // 8, 9 and 10.
    EXPECT_EQ(p.read_hcw_file_get_cloud_water(), (std::pair<PixelList, PixelList>{{3, 5}, {1, 2, 4}}));
    EXPECT_EQ(p.read_hcw_file_get_land(), (PixelList{}));
    EXPECT_EQ(p.read_hcw_file().vec(), (std::vector<int64_t>{0, 1, 0, 2, 0}));
}

TEST(ClassMaps, EveryCodeOnce) {
    // Codes 0-11, 12 and 255: a code above 11 is data in no class set.
    std::vector<uint8_t> codes;
    // Index equals code for 0 … 12, and index 13 holds 255.
    for (int c = 0; c <= 12; ++c) codes.push_back(static_cast<uint8_t>(c));
    codes.push_back(255);
    Scl s(NdArray<uint8_t>(Shape{2, 7}, codes));
    VQR_Retrieval& p = *s.p;
    std::vector<uint8_t> valid(14, 1);
    // Codes 12 and 255 count as valid data.
    valid[0] = 0;
    EXPECT_EQ(p.getNodataMap().vec(), valid);
    EXPECT_EQ(p.read_hcw_file_get_cirrus(2), (PixelList{8, 9}));
    EXPECT_EQ(p.read_hcw_file_get_cirrus(3), (PixelList{9}));
    EXPECT_EQ(p.read_hcw_file_get_cirrus(4), (PixelList{7, 8, 9, 10}));
    EXPECT_EQ(p.read_hcw_file_get_shadow(), (PixelList{2, 3}));
    EXPECT_EQ(p.read_hcw_file_get_cloud_water(), (std::pair<PixelList, PixelList>{{1, 7, 8, 9, 10}, {2, 6}}));
    EXPECT_EQ(p.read_hcw_file_get_land(), (PixelList{4, 5}));
    EXPECT_EQ(p.read_hcw_file().vec(), (std::vector<int64_t>{1, 3, 0, 1, 1}));
    // Only levels 1 … 4 are accepted.
    EXPECT_THROW(p.read_hcw_file_get_cirrus(0), DomainError);
    EXPECT_THROW(p.read_hcw_file_get_cirrus(5), DomainError);
}

TEST(ClassMaps, ValidDataMapOverWholeBlocksAndTheirRest) {
    // Sizes below, at and across the block length of the vectorised loop.
    for (const int64_t cols : {63, 64, 65, 128, 131}) {
        std::vector<uint8_t> codes(static_cast<size_t>(2 * cols)), valid(codes.size());
        for (size_t i = 0; i < codes.size(); ++i) {
            // The expected map is taken from the final code, so a zero from the second formula (i
            // = 0 or 256) is expected as no data too.
            codes[i] = static_cast<uint8_t>((i * 37) % 7 == 0 ? 0 : (i * 53) % 256);
            valid[i] = codes[i] != 0;
        }
        Scl s(NdArray<uint8_t>(Shape{2, cols}, codes));
        EXPECT_EQ(s.p->getNodataMap().vec(), valid) << cols;
    }
}

TEST(ClassMaps, AllNoDataGivesEmptyListsAndAWrongShapeIsRefused) {
    Scl s(NdArray<uint8_t>(Shape{2, 2}, uint8_t{0}));
    VQR_Retrieval& p = *s.p;
    EXPECT_EQ(p.getNodataMap().vec(), std::vector<uint8_t>(4, 0));
    for (int level = 1; level <= 4; ++level) EXPECT_TRUE(p.read_hcw_file_get_cirrus(level).empty());
    EXPECT_TRUE(p.read_hcw_file_get_shadow().empty());
    EXPECT_TRUE(p.read_hcw_file_get_land().empty());
    EXPECT_EQ(p.read_hcw_file().vec(), (std::vector<int64_t>{0, 0, 0, 0, 0}));

    // The map stays 2 × 2 while the tile now says 2 × 3. Both readers throw, and the fatal log
    // names both shapes as (rows, cols).
    p._n_cols = 3;
    EXPECT_THROW(p.getNodataMap(), ShapeError);
    EXPECT_THROW(p.read_hcw_file(), ShapeError);
    EXPECT_EQ(host::recordingLogger(*s.cfg)->texts(LogLevel::Fatal).at(0),
              "classification map of shape (2, 2) does not match the tile of shape (2, 3)");
}

}  // namespace
}  // namespace vqr::testing
