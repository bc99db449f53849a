/*
 * Tests smooth, a box mean of any rank with nearest or mirrored edges that truncates integer input
 * after each axis pass. smoothRows, its row-streaming form, must match it bit for bit.
 * smoothMasked averages only the data pixels of each window. median_filter_2d keeps the border and
 * ranks NaN above numbers, and triang_interpol returns false and leaves its input alone. Expected
 * values come from SciPy or from enumerating windows directly.
 */
#include "numerics/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace vqr {
namespace {

using D = NdArray<double>;
using F = NdArray<float>;

// Compares the sizes, then each element exactly.
void expectSame(const F& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), static_cast<int64_t>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[static_cast<int64_t>(i)], want[i]) << i;
}

TEST(Smooth, VectorsInBothEdgeModes) {
    struct Case { D data; double width; bool nearest; std::vector<float> expected; };
    // Width 3 on {0, 0, 9, 0, 0} gives 9 / 3 = 3 to the three windows that hold the 9; widths 1
    // and 0 return the input.
    const Case cases[] = {
        {D{0, 0, 9, 0, 0}, 3, true, {0, 3, 3, 3, 0}},
        {D{9, 0, 0}, 5, true, {5.4f, 3.6f, 1.8f}},    // first window 9 9 9 0 0
        {D{9, 0, 0}, 5, false, {3.6f, 3.6f, 1.8f}},   // first window 0 9 9 0 0
        {D{9, 0, 0, 0}, 2, true, {9, 4.5f, 0, 0}},    // even: one more sample before
        {D{9, 0, 0, 0}, 2, false, {9, 4.5f, 0, 0}},
        {D{1, 2}, 7, false, {11.0f / 7, 10.0f / 7}},  // mirrored again beyond the far edge
        {D{1, 2}, 2.9, true, {1, 1.5f}},              // width truncated to 2
        {D{1, 2}, 1, true, {1, 2}},
        {D{1, 2}, 0, false, {1, 2}},
    };
    for (const Case& c : cases) expectSame(smooth(c.data, c.width, c.nearest), c.expected);
}

TEST(Smooth, IntegerPassesTruncateBetweenAxes) {
    const NdArray<uint8_t> u8(Shape{2, 2}, {1, 2, 2, 2});
    // Each pass truncates: (1 + 2) / 2 = 1.5 becomes 1 after the first axis, so the second pass
    // sees {1, 1, 2, 2} and every mean truncates to 1, where the float path ends at 1.75.
    EXPECT_EQ(smooth(u8, 2.0), F(Shape{2, 2}, {1, 1, 1, 1}));
    EXPECT_EQ(smooth(u8.astype<float>(), 2.0), F(Shape{2, 2}, {1, 1.5f, 1.5f, 1.75f}));
    // Wrapping the uint8 array in Raster keeps the integer truncation.
    EXPECT_EQ(smooth(Raster(u8), 2.0), F(Shape{2, 2}, {1, 1, 1, 1}));
}

// Expected values from scipy.ndimage.uniform_filter(a, size, mode) (SciPy 1.10) cast to float32.
TEST(Smooth, MatchesTheReferenceFilter) {
    const F a(Shape{4, 5}, {7.630828857421875f, 77.99188232421875f, 43.84092330932617f, 72.34651947021484f,
                             97.7989501953125f, 53.849586486816406f, 50.11204528808594f, 7.205113410949707f,
                             26.84389877319336f, 49.988250732421875f, 67.9229965209961f, 80.3739013671875f,
                             38.094112396240234f, 6.593634605407715f, 28.814559936523438f, 90.9593505859375f,
                             21.33853530883789f, 45.21239471435547f, 93.12060546875f, 2.4899227619171143f});
    expectSame(smooth(a, 3.0, true),
               {38.25758743286133f, 41.12155532836914f, 52.50218963623047f, 56.89000701904297f, 73.63436126708984f,
                51.92051696777344f, 47.44681930541992f, 44.82244873046875f, 41.280662536621094f, 50.998619079589844f,
                64.14315032958984f, 50.563114166259766f, 40.988250732421875f, 33.151390075683594f, 32.12706756591797f,
                69.19270324707031f, 55.71239471435547f, 49.37830352783203f, 39.460906982421875f, 28.935962677001953f});
    expectSame(smooth(a, 4.0, false),
               {47.396087646484375f, 37.76384735107422f, 42.47760009765625f, 53.26594543457031f, 55.726356506347656f,
                52.93799591064453f, 43.34495544433594f, 45.913475036621094f, 54.498878479003906f, 53.744564056396484f,
                56.27239227294922f, 50.30590057373047f, 48.96477127075195f, 46.38533020019531f, 43.21503448486328f,
                59.606788635253906f, 57.266849517822266f, 52.01606750488281f, 38.27177810668945f, 32.68550491333008f});
    // The first width applies along the 3 rows and the second along the 5 columns: {1, 4} with
    // nearest gives (−7·3 + 3) / 4 = −4.5, truncated to −4.
    const NdArray<int16_t> b(Shape{3, 5}, {-7, 3, 12, -1, 5, 4, -9, 0, 8, 2, 1, 1, -3, 6, -5});
    struct Case { std::vector<double> widths; bool nearest; std::vector<float> expected; };
    const Case cases[] = {
        {{1, 4}, true, {-4, 0, 1, 4, 5, 0, 0, 0, 0, 3, 1, 0, 1, 0, -1}},
        {{1, 4}, false, {-2, 0, 1, 4, 5, -2, 0, 0, 0, 3, 1, 0, 1, 0, -1}},
        {{3, 2}, true, {-3, -2, 3, 5, 3, 0, 0, 1, 3, 2, 2, 0, -2, 2, 2}},
        {{2, 7}, true, {-2, 0, 1, 3, 4, 0, 0, 1, 2, 2, 1, 1, 0, 0, 0}},
        {{2, 7}, false, {2, 1, 1, 2, 5, 1, 0, 1, 2, 3, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) expectSame(smooth(b, c.widths, c.nearest), c.expected);
}

TEST(Smooth, WidthsMustMatchTheRank) {
    // Two widths for a 1-D array is a shape error, and an infinite width is a domain error.
    EXPECT_THROW(smooth(D{1, 2, 3}, std::vector<double>{3, 3}), ShapeError);
    EXPECT_THROW(smooth(D{1, 2, 3}, INFINITY), DomainError);
}

TEST(MedianFilter2d, WidthOneAndSpike) {
    const NdArray<int32_t> i(Shape{2, 2}, {1, -2, 3, 4});
    // Width 1 returns the int32 input as float.
    EXPECT_EQ(median_filter_2d(i, 1), F(Shape{2, 2}, {1, -2, 3, 4}));
    F ones(Shape{5, 5}, 1.0f);
    ones(2, 2) = 100.0f;
    // A single spike in a flat 5 x 5 field is removed by the 3 x 3 median.
    EXPECT_EQ(median_filter_2d(ones, 3), F(Shape{5, 5}, 1.0f));
    // Even and negative widths are rejected.
    EXPECT_THROW(median_filter_2d(ones, 4), DomainError);
    EXPECT_THROW(median_filter_2d(ones, -1), DomainError);
    // A single row is all border.
    EXPECT_EQ(median_filter_2d(F(Shape{1, 4}, {4, 1, 3, 2}), 3), F(Shape{1, 4}, {4, 1, 3, 2}));
    // A width far beyond the raster still leaves every pixel on the border, so the input comes
    // back.
    EXPECT_EQ(median_filter_2d(F(Shape{1, 4}, {4, 1, 3, 2}), 1000000001), F(Shape{1, 4}, {4, 1, 3, 2}));
}

// Interior values from scipy.signal.medfilt(a, width) (SciPy 1.10); the border keeps the input.
TEST(MedianFilter2d, InteriorMatchesTheReferenceBorderKeepsInput) {
    const F a(Shape{6, 7}, {25, 16, 27, 17, 13, 12, 33, 7, 18, 24, 45, 28, 48, 32, 45, 44, 4, 34, 12, 1, 10,
                            37, 39, 20, 17, 27, 24, 17, 3, 6, 43, 0, 15, 32, 23, 27, 6, 25, 43, 10, 27, 44});
    const F m3(Shape{6, 7}, {0, 16, 17, 17, 13, 13, 0, 16, 24, 24, 24, 17, 13, 10, 18, 24, 24, 24, 27, 24, 10,
                             6, 37, 20, 17, 17, 17, 10, 6, 25, 20, 20, 24, 24, 23, 0, 6, 6, 10, 10, 15, 0});
    const F m5(Shape{6, 7}, {0, 0, 12, 12, 10, 0, 0, 0, 17, 18, 17, 17, 12, 0, 6, 17, 20, 20, 23, 17, 12,
                             6, 18, 24, 24, 24, 17, 10, 0, 6, 15, 15, 17, 10, 0, 0, 0, 6, 6, 15, 0, 0});
    // The ref arrays are full reference outputs; their border values are not used.
    for (const auto& [width, ref] : {std::pair{3, m3}, std::pair{5, m5}}) {
        const F got = median_filter_2d(a, width);
        // h is the half width; pixels within h of any edge are border and must keep the input
        // value.
        const int h = (width - 1) / 2;
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 7; ++c) {
                const bool border = r < h || c < h || r >= 6 - h || c >= 7 - h;
                EXPECT_EQ(got(r, c), border ? a(r, c) : ref(r, c)) << width << " " << r << " " << c;
            }
    }
}

TEST(MedianFilter2d, EveryWidthAgreesWithASortedWindow) {
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> dist(-50, 50);
    NdArray<int16_t> a(Shape{19, 23});
    for (auto& v : a) v = static_cast<int16_t>(dist(gen));
    for (int width : {3, 5, 7, 9, 11, 15}) {
        const F got = median_filter_2d(a, width);
        // Only interior pixels are checked, against the middle element of the sorted window of
        // width² values, an odd count.
        const int h = width / 2;
        for (int r = h; r < 19 - h; ++r)
            for (int c = h; c < 23 - h; ++c) {
                std::vector<int> win;
                for (int dr = -h; dr <= h; ++dr)
                    for (int dc = -h; dc <= h; ++dc) win.push_back(a(r + dr, c + dc));
                std::sort(win.begin(), win.end());
                ASSERT_EQ(got(r, c), static_cast<float>(win[win.size() / 2])) << width << " " << r << " " << c;
            }
    }
}

TEST(MedianFilter2d, NaNsAgreeWithASortedWindow) {
    std::mt19937 gen(9);
    std::uniform_real_distribution<float> dist(-1, 1);
    F a(Shape{17, 21});
    // About three in ten pixels become NaN; the others take a second, separate draw.
    for (auto& v : a) v = dist(gen) < -0.4f ? std::nanf("") : dist(gen);
    // Numbers in ascending order with every NaN after every number, so the middle element follows
    // the filter's ranking.
    const auto before = [](float p, float q) { return p < q || (!std::isnan(p) && std::isnan(q)); };
    for (int width : {3, 5, 9}) {
        const F got = median_filter_2d(a, width);
        const int h = width / 2;
        for (int r = h; r < 17 - h; ++r)
            for (int c = h; c < 21 - h; ++c) {
                std::vector<float> win;
                for (int dr = -h; dr <= h; ++dr)
                    for (int dc = -h; dc <= h; ++dc) win.push_back(a(r + dr, c + dc));
                std::sort(win.begin(), win.end(), before);
                const float want = win[win.size() / 2];
                // NaN never equals itself, so NaN results are checked with isnan.
                if (std::isnan(want)) ASSERT_TRUE(std::isnan(got(r, c))) << width << " " << r << " " << c;
                else ASSERT_EQ(got(r, c), want) << width << " " << r << " " << c;
            }
    }
}

TEST(MedianFilter2d, NaNSortsAboveNumbers) {
    const float n = std::nanf("");
    F a(Shape{3, 3}, {1, 2, 3, 4, n, 6, 7, 8, 9});
    EXPECT_EQ(median_filter_2d(a, 3)(1, 1), 6.0f);  // 1 2 3 4 6 7 8 9 NaN
    // With four more NaNs, the window of nine holds five NaNs and four numbers, so its middle is a
    // NaN.
    for (int i : {0, 1, 2, 3}) a[i] = n;
    EXPECT_TRUE(std::isnan(median_filter_2d(a, 3)(1, 1)));
    // The same holds for double input.
    EXPECT_TRUE(std::isnan(median_filter_2d(a.astype<double>(), 3)(1, 1)));
}

TEST(TriangInterpol, DoesNothing) {
    const NdArray<uint8_t> map(Shape{2, 2}, {1, 2, 3, 4});
    // Returns false, and the const map stays as it was.
    EXPECT_FALSE(triang_interpol(map));
    EXPECT_EQ(map, NdArray<uint8_t>(Shape{2, 2}, {1, 2, 3, 4}));
}

}  // namespace
}  // namespace vqr

namespace vqr {
namespace {

// The row-streaming smooth against the whole-raster one: same bits, for every edge mode,
// width (wider than the raster too) and element type, and each input row produced once.
template <class T>
void expectRowsMatchWhole(int64_t rows, int64_t cols, double filt, bool edge, uint32_t seed) {
    // Data come from a linear congruential sequence seeded per call, reduced to 0..255, and
    // divided by 7 for floating types so fractions appear.
    NdArray<T> data(Shape{rows, cols});
    uint32_t x = seed;
    for (T& v : data) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<T>((x >> 8) % 256u) / static_cast<T>(std::is_integral_v<T> ? 1 : 7);
    }
    const NdArray<float> whole = vqr::smooth(data, filt, edge);
    // −1 marks any row the sink never wrote.
    NdArray<float> streamed(Shape{rows, cols}, -1.0f);
    int64_t nextIn = 0, nextOut = 0;
    // The source callback copies row r into the given buffer. The counters require the source rows
    // to be asked for in ascending order without repeats, and the output rows to arrive in
    // ascending order too.
    vqr::smoothRows<T>(
        rows, cols, filt, edge,
        [&](int64_t r, T* row) {
            ASSERT_EQ(r, nextIn++);
            std::copy(data.data() + r * cols, data.data() + (r + 1) * cols, row);
        },
        [&](int64_t r, const float* row) {
            ASSERT_EQ(r, nextOut++);
            std::copy(row, row + cols, streamed.data() + r * cols);
        });
    // Every output row was delivered.
    EXPECT_EQ(nextOut, rows);
    EXPECT_EQ(streamed.vec(), whole.vec()) << rows << "x" << cols << " width " << filt << " edge " << edge;
}

TEST(SmoothRows, IdenticalToWholeRasterSmooth) {
    struct Case {
        int64_t rows, cols;
        double filt;
    };
    // Cases include widths wider than the raster (9 on 4 x 4, 5 on 3 rows), a single row, a single
    // column, width 1 and the even width 4.
    const Case cases[] = {{9, 7, 3}, {40, 60, 21}, {12, 5, 5}, {3, 8, 5}, {4, 4, 9}, {1, 6, 3}, {7, 1, 3}, {10, 10, 1}, {17, 13, 4}};
    // The seed advances on every call so no two runs share data.
    uint32_t seed = 1;
    for (const Case& c : cases)
        for (bool edge : {true, false}) {
            expectRowsMatchWhole<uint8_t>(c.rows, c.cols, c.filt, edge, seed++);
            expectRowsMatchWhole<double>(c.rows, c.cols, c.filt, edge, seed++);
            expectRowsMatchWhole<float>(c.rows, c.cols, c.filt, edge, seed++);
            expectRowsMatchWhole<int16_t>(c.rows, c.cols, c.filt, edge, seed++);
        }
}

}  // namespace
}  // namespace vqr

namespace vqr {
namespace {

using Mask = NdArray<uint8_t>;

// Position of sample i of an axis of length n beyond its edges: the edge sample repeated
// (nearest) or the axis mirrored about its edges.
int64_t tap(int64_t i, int64_t n, bool nearest) {
    // Mirror example: n = 3, i = −2 gives 1 and i = 4 gives 2·3 − 1 − 4 = 1. The loop repeats
    // while a wide window still reaches past the mirrored copy: n = 2, i = 5 goes to −2, then to
    // 1.
    if (nearest) return std::clamp<int64_t>(i, 0, n - 1);
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
    return i;
}

// Masks of a rows x cols tile by name: rows without data at the bottom, a diagonal swath
// edge, a hole, a lone data pixel, no data at all, full data.
Mask maskOf(const std::string& kind, int64_t rows, int64_t cols) {
    // 1 marks a data pixel, 0 a gap; a kind not named below keeps every pixel.
    Mask m(Shape{rows, cols}, uint8_t{1});
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            bool gap = false;
            if (kind == "bottom") gap = r >= rows - 2;
            if (kind == "diagonal") gap = 2 * r + 3 * c > 2 * rows;
            // The hole covers 5 rows by 7 columns centred at (rows/2, cols/3).
            if (kind == "hole") gap = std::abs(r - rows / 2) <= 2 && std::abs(c - cols / 3) <= 3;
            // Only the pixel at (rows/2, 1) holds data.
            if (kind == "lone") gap = !(r == rows / 2 && c == 1);
            if (kind == "empty") gap = true;
            if (gap) m(r, c) = 0;
        }
    return m;
}

// The mean of the data pixels of each window, by enumerating the window; windows without
// gaps are the plain smooth of the data with 0 at the gaps.
template <class T>
F maskedMeanByWindow(const NdArray<T>& data, const Mask& valid, int64_t w, bool nearest) {
    // The window of r spans r − h to r − h + w − 1, which for even w is one more sample before
    // than after.
    const int64_t rows = data.rows(), cols = data.cols(), h = w / 2;
    NdArray<T> zeroed = data;
    for (int64_t i = 0; i < data.size(); ++i)
        if (valid[i] == 0) zeroed[i] = T(0);
    // Smoothing the data with gaps set to 0 supplies the result for every window that has no gap.
    F want = smooth(zeroed, static_cast<double>(w), nearest);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            double s = 0;
            int64_t n = 0;
            for (int64_t i = 0; i < w; ++i)
                for (int64_t j = 0; j < w; ++j) {
                    // tap folds positions past the edge back into the raster by the chosen edge
                    // rule.
                    const int64_t rr = tap(r - h + i, rows, nearest), cc = tap(c - h + j, cols, nearest);
                    if (valid(rr, cc)) s += static_cast<double>(data(rr, cc)), ++n;
                }
            // Gap pixels must come out 0. Windows with gaps take the mean of their data pixels,
            // cast to T first so integers truncate. A valid centre pixel lies in its own window
            // for odd and even widths, so n is at least 1 here.
            if (!valid(r, c)) want(r, c) = 0.0f;
            else if (n < w * w) want(r, c) = static_cast<float>(static_cast<T>(s / static_cast<double>(n)));
        }
    return want;
}

TEST(SmoothMasked, UniformDataStaysUniformUpToTheGaps) {
    for (const char* kind : {"bottom", "diagonal", "hole", "lone", "empty"})
        for (int64_t w : {3, 5, 4, 9})
            for (bool nearest : {true, false}) {
                const Mask m = maskOf(kind, 12, 10);
                // A uniform field of 1170 as uint16 and of 1.17 as float: a mean of equal values
                // is that value, so data pixels keep it and gaps are 0, even for the empty mask.
                const F got16 = smoothMasked(NdArray<uint16_t>(Shape{12, 10}, uint16_t{1170}), m, static_cast<double>(w), nearest);
                const F got32 = smoothMasked(Raster(F(Shape{12, 10}, 1.17f)), m, static_cast<double>(w), nearest);
                for (int64_t i = 0; i < m.size(); ++i) {
                    ASSERT_EQ(got16[i], m[i] ? 1170.0f : 0.0f) << kind << " width " << w << " " << nearest << " at " << i;
                    ASSERT_EQ(got32[i], m[i] ? 1.17f : 0.0f) << kind << " width " << w << " " << nearest << " at " << i;
                }
            }
}

TEST(SmoothMasked, MeanOfTheDataPixelsOfEachWindow) {
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> dist(10, 5000);
    for (const char* kind : {"bottom", "diagonal", "hole", "lone"})
        for (int64_t w : {3, 5, 4, 15})
            for (bool nearest : {true, false}) {
                NdArray<uint16_t> u(Shape{14, 11});
                for (auto& v : u) v = static_cast<uint16_t>(dist(gen));
                F f = u.astype<float>();
                // Dividing by 7 gives the float data fractional values.
                for (auto& v : f) v /= 7.0f;
                const Mask m = maskOf(kind, 14, 11);
                const std::string at = std::string(kind) + " width " + std::to_string(w) + (nearest ? " nearest" : " mirror");
                // Integer sums are exact: the same bits as the enumeration.
                EXPECT_EQ(smoothMasked(u, m, static_cast<double>(w), nearest).vec(), maskedMeanByWindow(u, m, w, nearest).vec()) << at;
                const F got = smoothMasked(f, m, static_cast<double>(w), nearest), want = maskedMeanByWindow(f, m, w, nearest);
                // Float sums may round differently from the enumeration's double sums, so a
                // relative 1e-6 is allowed.
                for (int64_t i = 0; i < f.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-6 * want[i]) << at << " at " << i;
            }
}

// With data everywhere the result is smooth's, bit for bit, whatever the size, width and type.
TEST(SmoothMasked, FullDataGivesSmoothsBits) {
    struct Case { int64_t rows, cols; double filt; };
    // Sizes include one dimension of 1 and widths wider than the raster; 51 on 60 x 70 gives a
    // wide window that still fits.
    const Case cases[] = {{31, 29, 5}, {40, 60, 21}, {12, 5, 5}, {3, 8, 5}, {4, 4, 9}, {1, 6, 3}, {7, 1, 3}, {10, 10, 1}, {17, 13, 4}, {60, 70, 51}};
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(0.0f, 6.5f);
    for (const Case& c : cases)
        for (bool nearest : {true, false}) {
            F f(Shape{c.rows, c.cols});
            for (auto& v : f) v = dist(gen);
            NdArray<uint16_t> u(f.shape());
            // u is f scaled by 1000 and truncated, giving integers below 6500.
            for (int64_t i = 0; i < f.size(); ++i) u[i] = static_cast<uint16_t>(f[i] * 1000.0f);
            const Mask all(Shape{c.rows, c.cols}, uint8_t{1});
            // With every pixel valid, smoothMasked must give exactly smooth's bits for float and
            // for uint16 input.
            EXPECT_EQ(smoothMasked(f, all, c.filt, nearest).vec(), smooth(f, c.filt, nearest).vec()) << c.rows << "x" << c.cols << " " << c.filt;
            EXPECT_EQ(smoothMasked(Raster(u), all, c.filt, nearest).vec(), smooth(u, c.filt, nearest).vec()) << c.rows << "x" << c.cols << " " << c.filt;
        }
    // A 4 x 3 mask for a 3 x 4 raster is a shape error.
    EXPECT_THROW(smoothMasked(F(Shape{3, 4}, 1.0f), Mask(Shape{4, 3}, uint8_t{1}), 3.0), ShapeError);
}

}  // namespace
}  // namespace vqr
