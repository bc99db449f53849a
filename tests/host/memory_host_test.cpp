/*
 * Unit tests for the in-memory pieces of the host: the raster table kept in memory, the
 * configuration built from name-value pairs, and the logger that keeps messages as records.
 */
#include <gtest/gtest.h>

#include "interfaces/errors.h"
#include "memory/memory_config.h"
#include "memory/memory_raster_table.h"
#include "memory/recording_logger.h"

namespace vqr::host {
namespace {

TEST(MemoryRasterTable, GetBandHandsOutACopy) {
    MemoryRasterTable t;
    NdArray<uint8_t> scl(Shape{2, 2}, {4, 5, 6, 0});
    t.setBand(BandId::SCL, scl);
    auto a = t.getBand(BandId::SCL);
    // A change to the handed-out copy must not reach the stored band, which still reads 4.
    a.get<uint8_t>()[0] = 99;
    EXPECT_EQ(t.getBand(BandId::SCL).get<uint8_t>()[0], 4);
    EXPECT_EQ(t.getDataType(BandId::SCL), DType::UInt8);
    EXPECT_EQ(t.getBandSize(BandId::SCL), (std::vector<int64_t>{2, 2, 1}));
}

TEST(MemoryRasterTable, ConversionsOnRequestAndBandNumbers) {
    MemoryRasterTable t;
    t.setBand(BandId(3), NdArray<float>(Shape{1, 3}, {1.9f, -0.5f, std::nanf("")}));
    // Float to int16 drops the fraction toward zero and maps NaN to 0: 1.9 gives 1, -0.5 gives 0,
    // NaN gives 0.
    const auto u = t.getBand(BandId(3), DType::Int16).get<int16_t>();
    EXPECT_EQ(u[0], 1);
    EXPECT_EQ(u[1], 0);
    EXPECT_EQ(u[2], 0);
    EXPECT_TRUE(t.hasBand(3));
    EXPECT_FALSE(t.hasBand(4));
    EXPECT_FALSE(t.hasBand(BandId::VIS));
    // An absent band throws FileError, as it does in the file-backed table.
    EXPECT_THROW(t.getBand(BandId::VIS), FileError);
}

TEST(MemoryRasterTable, TemporaryBands) {
    MemoryRasterTable t;
    t.setTmpBand(2, NdArray<float>(Shape{1, 1}, {0.25f}));
    EXPECT_EQ(t.getTmpBand(2, DType::Float32)[0], 0.25f);
    t.removeAllTmpBands();
    EXPECT_THROW(t.getTmpBand(2, DType::Float32), FileError);
}

TEST(MemoryConfig, TypedAccessAndMissingAttribute) {
    MemoryConfig c({{"resolution", 20}, {"d2", 1.01}, {"name", "x"}, {"wl", Value::List{0.9, 1}},
                    {"grid", Value::List{Value::List{1, 2}, Value::List{3, 4}}}});
    EXPECT_EQ(c.getInt("resolution"), 20);
    // An integer attribute can also be read as a real.
    EXPECT_DOUBLE_EQ(c.getReal("resolution"), 20.0);
    EXPECT_TRUE(c.isIntAttr("resolution"));
    EXPECT_EQ(c.getReals("wl"), (std::vector<double>{0.9, 1.0}));
    EXPECT_EQ(c.getGrid("grid")(1, 0), 3.0);
    try {
        c.get("visibility");
        FAIL();
    } catch (const AttributeError& e) {
        EXPECT_EQ(e.name(), "visibility");
    }
    // Reading a real as text throws ConfigError instead of converting.
    EXPECT_THROW(c.getText("d2"), ConfigError);
}

TEST(RecordingLogger, KeepsFormatAndValuesApart) {
    RecordingLogger log;
    log.info("50% snow");
    log.info("%d%% of %s", 50, "pixels");
    ASSERT_EQ(log.records().size(), 2u);
    // A message logged without arguments is not formatted, so its "%" is kept as written.
    EXPECT_FALSE(log.records()[0].formatted);
    EXPECT_EQ(log.records()[0].text(), "50% snow");
    EXPECT_EQ(log.records()[1].format, "%d%% of %s");
    EXPECT_EQ(log.records()[1].text(), "50% of pixels");
}

}  // namespace
}  // namespace vqr::host
