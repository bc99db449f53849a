// The row encoder of reflectances gives the DN of the one-value encoder for every value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "reflectance/reflectance_support.h"

namespace vqr {
namespace {

template <class T>
class EncodeDnRow : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(EncodeDnRow, Reals);

TYPED_TEST(EncodeDnRow, SameDnAsEachValueAlone) {
    using T = TypeParam;
    const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
    // Below the floor, at and around it, rounding edges, the top of the range and beyond,
    // NaN, infinities, negative zero; each with and without data, and an odd count so the
    // last values take the one-value path.
    const std::vector<T> base = {T(-0.3), T(0), T(-0.0), T(1e-4), T(0.99e-4), T(0.12345), T(0.00005), T(0.00015),
                                 T(6.5534), T(6.55345), T(6.5535), T(7), T(1e30), nan, inf, -inf, T(-1e30)};
    std::vector<T> v;
    std::vector<uint8_t> valid;
    for (uint8_t ok : {uint8_t{1}, uint8_t{0}, uint8_t{7}})
        for (T x : base) {
            v.push_back(x);
            valid.push_back(ok);
        }
    v.push_back(T(0.5));
    valid.push_back(1);
    const T low = static_cast<T>(1.0 / 10000.0), scale = T(10000);
    std::vector<uint16_t> out(v.size());
    encodeDnRow<T>(v.data(), valid.data(), out.data(), v.size(), low, scale);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(out[i], encodeDn<T>(v[i], valid[i], low, scale)) << i << " " << v[i];
}

}  // namespace
}  // namespace vqr
