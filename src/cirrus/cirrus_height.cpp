#include "cirrus/cirrus_height.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "numerics/interpolation.h"

namespace vqr {
namespace {

// [height node i][solar zenith node j = 0°, 10°, …, 70°][plane k]: k = 0 the 1375 nm
// water-vapour transmittance of cirrus at that height, k = 1 the ratio of the 945 nm to the
// 1375 nm transmittance. Value (i, j, k) sits at 16 i + 2 j + k.
constexpr std::array<double, 112> kTable = {
    0.28593, 3.00129, 0.28436, 3.01551, 0.27951, 3.06023, 0.27091, 3.14325,  // 6 km
    0.25765, 3.28119, 0.23796, 3.51201, 0.20821, 3.93628, 0.15891, 4.95467,
    0.44296, 2.05593, 0.44135, 2.06239, 0.43633, 2.08275, 0.42738, 2.12018,  // 7 km
    0.41336, 2.18185, 0.39207, 2.28328, 0.35866, 2.46481, 0.29931, 2.87851,
    0.61264, 1.55084, 0.61129, 1.55381, 0.60704, 1.56317, 0.59942, 1.5803,   // 8 km
    0.58731, 1.60836, 0.5686, 1.65383, 0.53835, 1.73362, 0.48151, 1.90849,
    0.75786, 1.28681, 0.7569, 1.28824, 0.75389, 1.29269, 0.74846, 1.30085,   // 9 km
    0.73982, 1.314, 0.72627, 1.3352, 0.70395, 1.37168, 0.66037, 1.4494,
    0.84854, 1.16355, 0.8479, 1.16433, 0.84587, 1.16678, 0.84221, 1.17125,   // 10 km
    0.83635, 1.17843, 0.82717, 1.18983, 0.81193, 1.20921, 0.78172, 1.24949,
    0.93536, 1.06474, 0.93505, 1.06505, 0.9341, 1.06603, 0.9324, 1.06778,    // 12 km
    0.92966, 1.0706, 0.92537, 1.07502, 0.91829, 1.08231, 0.90424, 1.09694,
    0.96321, 1.03605, 0.96304, 1.03622, 0.96248, 1.03675, 0.96148, 1.03773,  // 14 km
    0.9599, 1.03927, 0.95743, 1.04167, 0.95337, 1.04562, 0.94541, 1.05326,
};
constexpr int kHeights = 7;
constexpr int kZeniths = 8;

double at(int i, int j, int k) { return kTable[static_cast<size_t>(16 * i + 2 * j + k)]; }

// Linear sample of plane k at height node i and the fractional zenith column c, the column
// clamped to the table as map_coordinates (order 1, mode 'nearest') does.
double sample(int i, double c, int k) {
    c = std::min(std::max(c, 0.0), static_cast<double>(kZeniths - 1));
    const double start = std::floor(c);
    const double t = c - start;
    const int j = static_cast<int>(start);
    const int j1 = std::min(j + 1, kZeniths - 1);
    return (1.0 - t) * at(i, j, k) + t * at(i, j1, k);
}

}  // namespace

std::pair<double, double> read_wv_trans945_1375(double gamma, float solze, double /*h1_cirrus*/) {
    const NdArray<double> hh{6.0, 7.0, 8.0, 9.0, 10.0, 12.0, 14.0};
    const double c = static_cast<double>(0.1f * solze);
    // A zenith that is not a number never becomes a column index: the results are NaN.
    NdArray<double> tr1375(Shape{kHeights}), ratio1(Shape{kHeights});
    for (int i = 0; i < kHeights; ++i) {
        tr1375[i] = std::isnan(c) ? c : sample(i, c, 0);
        ratio1[i] = std::isnan(c) ? c : sample(i, c, 1);
    }
    const double h1 = interpol(hh, tr1375, NdArray<double>{gamma})[0];
    const double r1 = interpol(ratio1, hh, NdArray<double>{h1})[0];
    return {std::min(r1 * gamma, 1.0), h1};
}

}  // namespace vqr
