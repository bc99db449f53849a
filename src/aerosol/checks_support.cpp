/*
 * Implements the visibility steps, the rounding and the window widths as pure functions of their
 * arguments.
 */
#include "aerosol/checks_support.h"

#include <algorithm>

namespace vqr::aerosol {
namespace {

double increment(double v) {
    // Example: 14 goes to 17, 20 to 24, 28 to 33 and 40 to 50.
    if (v < 15.0) return v + 3.0;
    if (v <= 20.0) return v + 4.0;
    if (v <= 28.0) return v + 5.0;
    return v + 10.0;
}

}  // namespace

double visibilityStep(double v, double cap) {
    double n = increment(v);
    // A step that lands above 60, such as 55 to 65, jumps to 79 before the cap applies.
    if (n > 60.0) n = 79.0;
    return std::min(n, cap);
}

// The test is on v itself, so 58 steps to 68, not 79.
double visibilityStepGreenRed(double v) { return v > 60.0 ? 79.0 : increment(v); }

double roundVisibilityUp(double v) {
    const int64_t i = int16Saturated(v);
    // The remainder is moved into 0 .. 9, so an integer part of −1 gives 9.
    const int64_t rem = ((i % 10) + 10) % 10;
    if (rem != 9) return v;
    return 10.0 * static_cast<double>(int16Saturated(v / 10.0 + 0.5));
}

int64_t checkWindowWidth(double pixelsize, int64_t width, int64_t height, int64_t nadj) {
    int64_t nf = int16Saturated(1000.0 / pixelsize);
    nf = std::min<int64_t>(nf, 500);
    nf = std::min<int64_t>(nf, 51);
    nf = std::max<int64_t>(nf, 3);
    nf = std::max<int64_t>(3, std::min({nf, width / 2, height / 2}));
    // Example: pixelsize 20 gives 50, which becomes 49.
    if (nf % 2 == 0) nf -= 1;
    if (nadj <= 1) nf = 1;
    return nf;
}

int64_t mapWindowWidth(double window_km, double pixelsize, int64_t rows, int64_t cols) {
    if (!(pixelsize > 0.0)) return 1;
    // Negative sides round down, so the limit matches floor division.
    auto floorHalf = [](int64_t x) { return x >= 0 ? x / 2 : -((-x + 1) / 2); };
    const int64_t limit = std::min(floorHalf(cols) - 2, floorHalf(rows) - 2);
    int64_t nf = int16Saturated(window_km * 1000.0 / pixelsize);
    nf = std::max<int64_t>(nf, 3);
    if (nf > limit) nf = limit;
    if (nf % 2 == 0) nf += 1;
    return std::max<int64_t>(nf, 1);
}

}  // namespace vqr::aerosol
