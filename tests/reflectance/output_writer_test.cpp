/*
 * Checks that write_output_file_hx encodes a float32 or float64 reflectance band into uint16 DNs.
 * The band is stored in the processor's band table under the band number for the output position
 * and resolution. Pixels marked 0 in nodata give DN 0, NaN gives 0, values below 1/dnScale give 1,
 * and large values saturate at 65535. The input raster is not modified. A position outside the
 * band set logs a fatal record and throws IndexError, and integer rasters throw TypeError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "interfaces/errors.h"
#include "reflectance/refl_fixture.h"
#include "reflectance/reflectance_support.h"

namespace vqr {
namespace {

using testing::ReflProcessor;

template <class T>
void encodesLikeTheTable(int64_t position, int number, double resolution) {
    // The fixture sets up one row of eight pixels at the given resolution.
    auto p = ReflProcessor::make(1, 8, resolution);
    // In nodata, 1 marks a valid pixel and 0 marks no data, as pixel 5 shows.
    p->nodata = NdArray<uint8_t>(Shape{1, 8}, std::vector<uint8_t>{1, 1, 1, 1, 1, 0, 1, 1});
    const NdArray<T> band(Shape{1, 8}, std::vector<T>{T(0.25), T(0.00004), T(0.0), T(-0.02), T(NAN), T(0.3), T(7.0), T(0.6)});
    const NdArray<T> before = band;
    p->write_output_file_hx(position, Raster(band));
    EXPECT_EQ(std::memcmp(band.data(), before.data(), sizeof(T) * 8), 0);  // the caller's raster is left as it was
    // The band is looked up by band number, not by position.
    const Raster stored = p->tab->getBand(BandId(number));
    ASSERT_EQ(stored.dtype(), DType::UInt16);
    // 0.25 -> 2500; below 1/dnScale -> 1; NaN -> 0 in its pixel only; no data -> 0; 7.0 saturates.
    EXPECT_EQ(stored.get<uint16_t>().vec(), (std::vector<uint16_t>{2500, 1, 1, 1, 0, 0, 65535, 6000}));
}

TEST(OutputWriter, EncodesFloat32AndFloat64UnderTheBandNumber) {
    encodesLikeTheTable<float>(7, 8, 20);   // position 7 is band number 8 at 20 m
    encodesLikeTheTable<double>(3, 7, 10);  // position 3 is band number 7 at 10 m
}

// Every pixel, in the vector lanes and the tail, as the pixel rule gives it.
template <class T>
void encodesEveryPixelByThePixelRule() {
    // The values cover infinities, signed zero, very large magnitudes, rounding edges near the top
    // of the DN range and the bound 0.0001. Fifteen pixels fill whole vector lanes and leave a
    // tail.
    const std::vector<T> values{T(0.25),     T(-1e30),   T(INFINITY), T(-INFINITY), T(NAN),    T(6.5534),  T(6.55345),
                                T(6.5535),   T(1e30),    T(0.00005),  T(0.0001),    T(-0.0),   T(0.12345), T(65535.0),
                                T(3.99995)};
    const int64_t n = static_cast<int64_t>(values.size());
    auto p = ReflProcessor::make(1, n, 20);
    std::vector<uint8_t> valid(values.size(), 1);
    // Pixels 3 and 8 are marked as no data.
    valid[3] = valid[8] = 0;
    p->nodata = NdArray<uint8_t>(Shape{1, n}, valid);
    p->write_output_file_hx(0, Raster(NdArray<T>(Shape{1, n}, values)));
    const auto dn = p->tab->getBand(BandId(p->_band_index[0])).get<uint16_t>().vec();
    // The bound and the scale are built in T, the same as in the writer.
    const T low = static_cast<T>(1.0 / static_cast<double>(p->_dnScale)), scale = static_cast<T>(p->_dnScale);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(dn[i], encodeDn<T>(values[i], valid[i], low, scale)) << i;
}

TEST(OutputWriter, EveryPixelFollowsThePixelRule) {
    encodesEveryPixelByThePixelRule<float>();
    encodesEveryPixelByThePixelRule<double>();
}

TEST(OutputWriter, AWholeRasterBelowTheBoundGivesDn1) {
    auto p = ReflProcessor::make(2, 2);
    p->write_output_file_hx(0, Raster(NdArray<float>(Shape{2, 2}, -0.5f)));
    // Every pixel is below the bound, so each one encodes as 1.
    EXPECT_EQ(p->tab->getBand(BandId(0)).get<uint16_t>().vec(), (std::vector<uint16_t>{1, 1, 1, 1}));
}

TEST(OutputWriter, PositionsOutsideTheBandSetLogAndStoreNothing) {
    struct C {
        double resolution;
        int64_t position;
    };
    // At 10 m position 3 is valid (see above) and 4 is not. At 20 m, 12, 13 and −1 fall outside.
    for (const C c : {C{20, 12}, C{20, 13}, C{20, -1}, C{10, 4}, C{10, 12}}) {
        auto p = ReflProcessor::make(2, 2, c.resolution);
        p->log().clear();
        // The error is thrown only after one fatal record is logged.
        EXPECT_THROW(p->write_output_file_hx(c.position, Raster(NdArray<float>(Shape{2, 2}, 0.1f))), IndexError);
        ASSERT_EQ(p->log().records().size(), 1u);
        const auto& rec = p->log().records()[0];
        EXPECT_EQ(rec.level, LogLevel::Fatal);
        EXPECT_EQ(rec.format, "wrong band index: %d");
        EXPECT_TRUE(rec.formatted);
        EXPECT_EQ(rec.text(), "wrong band index: " + std::to_string(c.position));
        EXPECT_TRUE(p->tab->bands().empty());
    }
}

TEST(OutputWriter, RejectsIntegerRasters) {
    auto p = ReflProcessor::make(2, 2);
    // An integer raster fails and stores no band.
    EXPECT_THROW(p->write_output_file_hx(0, Raster(NdArray<uint16_t>(Shape{2, 2}, uint16_t{1}))), TypeError);
    EXPECT_TRUE(p->tab->bands().empty());
}

}  // namespace
}  // namespace vqr
