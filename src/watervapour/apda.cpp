// The APDA method of one image cell: its look-up table, the ratio model fitted per height
// level, the path-radiance pre-correction of the radiance cubes, the ratio image and the
// inversion with one refinement at the retrieved column positions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/curve_fit.h"
#include "numerics/filters.h"
#include "watervapour/apda.h"

namespace vqr {
namespace {

// Used only for the albedo term 0.3/π in atap_lut.
constexpr double kPi = 3.14159265358979323846;

// Planes of a [planes, rows, cols] cube.
int64_t planeCount(const NdArray<float>& cube) { return cube.rank() == 3 ? cube.dim(0) : 0; }

// The four corners and weights of a bilinear sample of a table [nx, ny] at (x, y), the
// coordinates clamped to the table; shared by every table of the same extent.
struct BilinearSample {
    // These are flat offsets into a row-major table [nx, ny]. A step of one in x moves ny
    // elements, and a step of one in y moves one element.
    int64_t o00, o10, o01, o11;
    // The four weights always sum to 1.
    double w00, w10, w01, w11;
    BilinearSample(int64_t nx, int64_t ny, double x, double y) {
        x = std::clamp(x, 0.0, static_cast<double>(nx - 1));
        y = std::clamp(y, 0.0, static_cast<double>(ny - 1));
        // Truncation is the floor here: both coordinates are clamped to >= 0.
        const int64_t i0 = static_cast<int64_t>(x), j0 = static_cast<int64_t>(y);
        const double fx = x - static_cast<double>(i0), fy = y - static_cast<double>(j0);
        // At the upper edge i1 equals i0, so the sample stays inside the table. Example: with nx =
        // 5 and x = 7.3, x clamps to 4, so i0 = i1 = 4 and fx = 0.
        const int64_t i1 = std::min(i0 + 1, nx - 1), j1 = std::min(j0 + 1, ny - 1);
        o00 = i0 * ny + j0;
        o10 = i1 * ny + j0;
        o01 = i0 * ny + j1;
        o11 = i1 * ny + j1;
        w00 = (1 - fx) * (1 - fy);
        w10 = fx * (1 - fy);
        w01 = (1 - fx) * fy;
        w11 = fx * fy;
    }
    // The weighted sum is formed in double and rounded to float once.
    float operator()(const float* t) const {
        return static_cast<float>(w00 * t[o00] + w10 * t[o10] + w01 * t[o01] + w11 * t[o11]);
    }
};

// The samples of several tables [nx, ny] at one position, kept by position: the positions of
// a cell take few distinct values when they come from the elevation alone. A sampler whose
// positions rarely repeat stops keeping them after a first stretch.
class PlaneSampler {
public:
    // `tables` holds `planes` consecutive tables of nx·ny floats and must outlive the sampler.
    // keys_, filled_ and values_ form a direct-mapped store of kSlots slots, each holding one
    // sample per plane. scratch_ receives the results once keeping has stopped.
    PlaneSampler(const float* tables, size_t planes, int64_t nx, int64_t ny)
        : tables_(tables), planes_(planes), nx_(nx), ny_(ny), keys_(kSlots), filled_(kSlots, 0), values_(kSlots * planes),
          scratch_(planes) {}

    // The returned pointer is valid only until the next call, because that call may overwrite the
    // same slot or scratch_.
    const float* at(float x, float y) { return keep_ ? kept(x, y) : compute(x, y, scratch_.data()); }

private:
    static constexpr int kSlotBits = 12;
    static constexpr size_t kSlots = size_t{1} << kSlotBits;
    // After kTrial misses, keeping stops for good if fewer than kTrial hits were seen. From then
    // on, each call samples directly into scratch_.
    static constexpr int64_t kTrial = 4096;

    const float* kept(float x, float y) {
        uint32_t bx, by;
        std::memcpy(&bx, &x, sizeof bx);
        std::memcpy(&by, &y, sizeof by);
        // The key is built from the exact bit patterns of x and y. As a result, 0.0f and −0.0f are
        // different keys, and positions that are equal only within rounding never match.
        const uint64_t key = (static_cast<uint64_t>(bx) << 32) | by;
        // A fixed odd 64-bit multiplier is applied, and the top kSlotBits bits of the product
        // choose the slot.
        const size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
        float* v = values_.data() + slot * planes_;
        // Each slot holds one key, so a colliding position evicts the earlier one.
        if (filled_[slot] && keys_[slot] == key) {
            ++hits_;
            return v;
        }
        // Example: on the 4096th miss with only 1000 hits, keep_ becomes false. The current call
        // still fills this slot.
        if (++misses_ == kTrial && hits_ < kTrial) keep_ = false;
        keys_[slot] = key;
        filled_[slot] = 1;
        return compute(x, y, v);
    }
    // One BilinearSample is built and applied to every plane, so the clamping and the weights are
    // paid for once per position.
    const float* compute(float x, float y, float* v) const {
        const BilinearSample s(nx_, ny_, x, y);
        for (size_t i = 0; i < planes_; ++i) v[i] = s(tables_ + i * static_cast<size_t>(nx_ * ny_));
        return v;
    }

    const float* tables_;
    size_t planes_;
    int64_t nx_, ny_;
    std::vector<uint64_t> keys_;
    std::vector<uint8_t> filled_;
    std::vector<float> values_, scratch_;
    int64_t hits_ = 0, misses_ = 0;
    bool keep_ = true;
};

}  // namespace

// Gives a bilinear sample of one table at (x, y), with both coordinates clamped into the table.
float mapCoordinatesNearest(const float* t, int64_t nx, int64_t ny, double x, double y) {
    return BilinearSample(nx, ny, x, y)(t);
}

// Linearly interpolates x at the fractional index g. The index i = ceil(g) is kept in 1..n−1, so g
// lies within [i−1, i]. Example: with g = 2.3, i = 3 and the result is x[2] + 0.3·(x[3] − x[2]).
// With g = 0, i = 1 and the result is x[0].
double interpolateLevels(const double* x, int64_t n, double g) {
    // The negated test also rejects NaN, because NaN >= 0 is false.
    if (!(g >= 0.0) || g > static_cast<double>(n - 1))
        throw DomainError("linear_interpolation: a position is outside the interpolation range");
    const int64_t i = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(g)), 1, n - 1);
    return (x[i] - x[i - 1]) * (g - static_cast<double>(i - 1)) + x[i - 1];
}

// NaN and infinities give 0. Other values are truncated toward zero and saturate at the int32
// bounds.
int32_t waterVapourInt(float w) {
    if (!std::isfinite(w)) return 0;
    const double t = std::trunc(static_cast<double>(w));
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::lowest())) return std::numeric_limits<int32_t>::lowest();
    return static_cast<int32_t>(t);
}

// Builds the table [nbnds+1, nwv, hl, 2]. Planes 1..nbnds hold, per band, column and height, the
// total radiance in slot 0 and the path radiance in slot 1. Plane 0 holds the _u500m column values
// in slot 0 and the heights 500·h in slot 1. It also sets _heights and _hlevels, which atmprecor,
// apda_qualut and apda_iter check against. The third argument is not read.
NdArray<float> VQR_Retrieval::atap_lut(const NdArray<float>& rt_all, int64_t nbnds, const NdArray<float>&) {
    if (rt_all.rank() != 4 || rt_all.dim(3) != 4 || rt_all.dim(2) < 2)
        throw ShapeError("atap_lut: rt_all must be [bands, columns, altitudes >= 2, 4], not " + rt_all.shape().str());
    // hl adds two levels to the table altitudes, and those levels are extrapolated below.
    const int64_t nwv = rt_all.dim(1), nalt = rt_all.dim(2), hl = nalt + 2;
    if (nbnds != rt_all.dim(0)) throw ShapeError("atap_lut: nbnds differs from the band extent of rt_all");
    if (_u500m.rank() != 2 || _u500m.dim(0) != nwv || _u500m.dim(1) != hl)
        throw ShapeError("atap_lut: _u500m " + _u500m.shape().str() + " does not fit rt_all");
    NdArray<float> heights(Shape{hl});
    for (int64_t h = 0; h < hl; ++h) heights[h] = static_cast<float>(500 * h);
    _heights = heights;
    _hlevels = hl;

    NdArray<float> t(Shape{nbnds + 1, nwv, hl, 2}, 0.0f);
    // mu is the cosine of the solar zenith after division by _radeg. Without a zenith angle, mu is
    // 1.
    const float mu = static_cast<float>(std::cos(static_cast<double>(_solze.value_or(0.0f)) / _radeg));
    const float alb = static_cast<float>(0.3 / kPi);
    for (int64_t r = 1; r <= nbnds; ++r)
        for (int64_t k = 0; k < nwv; ++k) {
            for (int64_t h = 0; h < nalt; ++h) {
                const float* q = &rt_all(r - 1, k, h, 0);
                const float lp = q[0], edif = q[1], edir = q[2], s = q[3];
                // Total radiance is path radiance plus alb·(edir·mu + edif)/(1 − 0.15·s), with alb
                // = 0.3/π.
                const float t1 = edir * mu, t2 = t1 + edif, t3 = alb * t2, t4 = 0.15f * s, t5 = 1.0f - t4, t6 = t3 / t5;
                t(r, k, h, 1) = lp;
                t(r, k, h, 0) = lp + t6;
            }
            // Two levels above the table altitudes continue the line through the two highest.
            for (int64_t h = nalt; h < hl; ++h)
                for (int p : {1, 0}) t(r, k, h, p) = 2.0f * t(r, k, h - 1, p) - t(r, k, h - 2, p);
        }
    for (int64_t k = 0; k < nwv; ++k)
        for (int64_t h = 0; h < hl; ++h) {
            t(0, k, h, 0) = _u500m(k, h);
            t(0, k, h, 1) = heights[h];
        }
    return t;
}

namespace {

// The ratio of a measurement to a reference radiance; 0 without a positive reference.
inline float apdaRatio(float reference, float measurement) { return reference > 0.0f ? measurement / reference : 0.0f; }

// Only the first lines·pixels elements of each cube are read, so a cube only needs to hold one
// plane of that size.
void checkRatioCubes(int64_t lines, int64_t pixels, const NdArray<float>& reference_cube, const NdArray<float>& measurement_cube) {
    const int64_t n = lines * pixels;
    if (lines < 0 || pixels < 0 || reference_cube.size() < n || measurement_cube.size() < n)
        throw ShapeError("calcapda: the cubes hold fewer elements than one plane of " + std::to_string(lines) + " x " +
                         std::to_string(pixels));
}

}  // namespace

// Gives the element-wise ratio of the first plane of each cube, shaped [_n_lines, _n_pixels],
// using the current values of those two members.
NdArray<float> VQR_Retrieval::calcapda(const NdArray<float>& reference_cube, const NdArray<float>& measurement_cube) {
    checkRatioCubes(_n_lines, _n_pixels, reference_cube, measurement_cube);
    const int64_t n = _n_lines * _n_pixels;
    NdArray<float> out(Shape{_n_lines, _n_pixels}, kUninit);
    const float* rf = reference_cube.data();
    const float* m = measurement_cube.data();
    float* o = out.data();
    for (int64_t k = 0; k < n; ++k) o[k] = apdaRatio(rf[k], m[k]);
    return out;
}

// For each pixel, subtracts from every reference and measurement plane the path radiance sampled
// at (w_pos, h_pos). When iter is present, it also adds back the path radiance at the positions
// stored by the previous call, so the cubes carry only the latest correction. The first call for a
// cell must therefore omit iter.
void VQR_Retrieval::atmprecor(const NdArray<float>& w_pos, const NdArray<float>& h_pos, std::optional<int64_t>,
                              std::optional<bool> iter) {
    const int64_t n = _n_lines * _n_pixels;
    if (w_pos.size() != n || h_pos.size() != n) throw ShapeError("atmprecor: positions do not match the cell");
    // Only presence is tested here and in the loop below, so iter holding false still selects the
    // add-back path.
    if (iter && _w_pos_it.size() != n) throw ShapeError("atmprecor: no previous pass of this cell to add back");
    if (_lutconv.rank() != 4 || _n_fact < 1 || _hlevels < 1 || _lutconv.dim(1) != _n_fact || _lutconv.dim(2) != _hlevels)
        throw ShapeError("atmprecor: the look-up table does not fit _n_fact and _hlevels");
    // Channel values are truncated to table planes 1..nrows−1. Example: a channel value of 3.7
    // reads plane 3.
    const int64_t nrows = _lutconv.dim(0);
    // Every plane's table first: the sample positions are shared by all planes of a pixel.
    std::vector<float> tables;
    std::vector<float*> planes;
    // Appends the path-radiance slot of each channel's plane as an [n_fact, hlevels] table and
    // records the matching cube plane. This keeps `tables` and `planes` in the same order.
    const auto collect = [&](NdArray<float>& cube, const NdArray<double>& channels, int64_t count, const char* what) {
        if (count <= 0) return;
        if (planeCount(cube) < count || cube.dim(1) * cube.dim(2) != n || channels.size() < count)
            throw ShapeError(std::string("atmprecor: the ") + what + " cube does not fit the cell");
        for (int64_t i = 0; i < count; ++i) {
            const double ch = channels[i];
            if (!(ch >= 1.0 && ch < static_cast<double>(nrows))) throw IndexError(std::string("atmprecor: ") + what + " channel outside the table");
            const int64_t row = static_cast<int64_t>(ch);
            for (int64_t k = 0; k < _n_fact; ++k)
                for (int64_t h = 0; h < _hlevels; ++h) tables.push_back(_lutconv(row, k, h, 1));
            planes.push_back(cube.data() + i * n);
        }
    };
    collect(_reference_cube, _reference_ch, _anz_ref, "reference");
    collect(_measurement_cube, _measure_ch, _anz_mea, "measurement");
    const size_t np = planes.size();
    const float* w = w_pos.data();
    const float* h = h_pos.data();
    const float* wit = _w_pos_it.data();
    // Two samplers are used, so the current and previous positions do not evict each other's
    // slots. This also keeps `sub` valid while before.at writes.
    PlaneSampler now(tables.data(), np, _n_fact, _hlevels), before(tables.data(), np, _n_fact, _hlevels);
    for (int64_t p = 0; p < n; ++p) {
        const float* sub = now.at(w[p], h[p]);
        if (iter) {
            const float* add = before.at(wit[p], h[p]);
            for (size_t i = 0; i < np; ++i) {
                float& v = planes[i][p];
                v = v - sub[i];
                v = v + add[i];
            }
        } else {
            for (size_t i = 0; i < np; ++i) planes[i][p] = planes[i][p] - sub[i];
        }
    }
    // Stored for the add-back step of the next call.
    _w_pos_it = w_pos;
}

// At each height level, fits the table's reference-to-measurement ratio as a function of column
// value. When `two` is present the model is A·exp(−B·√x); otherwise it is A·exp(−B·x^C). Returns
// [hl, parameters], or an empty array as soon as one level fails. The first argument is not read.
NdArray<float> VQR_Retrieval::apda_qualut(std::optional<int64_t>, std::optional<bool> two, std::optional<std::array<double, 2>> rng) {
    if (_lutconv.size() < 3) {
        get_logger()->fatal("wrong dimensioning of LUT");
        throw ShapeError("wrong dimensioning of LUT");
    }
    const int64_t nb = _n_bands, nf = _n_fact, hl = _hlevels;
    if (_lutconv.rank() != 4 || _lutconv.dim(0) != nb + 1 || _lutconv.dim(1) != nf || _lutconv.dim(2) != hl || _lutconv.dim(3) != 2)
        throw ShapeError("apda_qualut: the look-up table " + _lutconv.shape().str() + " does not fit its counts");
    // Without a given range, the range runs from 100 below the first column value at height level
    // 0 to 1000 above the last.
    const std::array<double, 2> range =
        rng ? *rng : std::array<double, 2>{static_cast<double>(_lutconv(0, 0, 0, 0) - 100.0f),
                                           static_cast<double>(_lutconv(0, nf - 1, 0, 0) + 1000.0f)};
    // The path-radiance-free radiance of the first measurement and reference channels.
    const auto cubeOf = [&](const NdArray<double>& channels, int64_t count, const char* what) {
        NdArray<float> cube(Shape{std::max<int64_t>(count, 0), nf, hl}, 0.0f);
        for (int64_t i = 0; i < count; ++i) {
            if (i >= channels.size()) throw IndexError(std::string("apda_qualut: too few ") + what + " channels");
            // Finds the band by exact equality of the channel value with column 0 of _wvlarr.
            // Plane row+1 of the table belongs to that band.
            int64_t row = -1;
            for (int64_t j = 0; j < _wvlarr.dim(0) && row < 0; ++j)
                if (static_cast<double>(_wvlarr(j, 0)) == channels[i]) row = j;
            if (row < 0 || row >= nb) throw IndexError(std::string("apda_qualut: ") + what + " channel not among the table bands");
            // Total minus path radiance leaves the radiance without path radiance.
            for (int64_t k = 0; k < nf; ++k)
                for (int64_t h = 0; h < hl; ++h) cube(i, k, h) = _lutconv(row + 1, k, h, 0) - _lutconv(row + 1, k, h, 1);
        }
        return cube;
    };
    if (_wvlarr.rank() != 2) throw ShapeError("apda_qualut: no band table");
    const NdArray<float> meas = cubeOf(_measure_ch, _anz_mea, "measurement");
    const NdArray<float> ref = cubeOf(_reference_ch, _anz_ref, "reference");
    NdArray<float> lutrat;
    {
        // calcapda reads _n_lines and _n_pixels, so they are set to the table extents nf × hl for
        // this one call. The destructor restores them even if calcapda throws.
        struct Restore {
            VQR_Retrieval& r;
            int64_t pixels, lines;
            ~Restore() {
                r._n_pixels = pixels;
                r._n_lines = lines;
            }
        } restore{*this, _n_pixels, _n_lines};
        _n_pixels = hl;
        _n_lines = nf;
        lutrat = calcapda(ref, meas);
    }

    // The presence of `two`, not its value, chooses the two-parameter model.
    const bool froexp = two.has_value();
    const std::vector<double> p0 = froexp ? std::vector<double>{1.0, 0.01} : std::vector<double>{1.0, 0.01, 0.5};
    const CurveModel model = froexp ? CurveModel([](double x, const double* p) { return p[0] * std::exp(-p[1] * std::sqrt(x)); })
                                    : CurveModel([](double x, const double* p) { return p[0] * std::exp(-p[1] * std::pow(x, p[2])); });
    const int64_t np = static_cast<int64_t>(p0.size());
    NdArray<float> outpars(Shape{hl, np}, 0.0f);
    std::vector<double> x(static_cast<size_t>(nf)), y(x.size()), sigma(x.size());
    for (int64_t h = 0; h < hl; ++h) {
        for (int64_t k = 0; k < nf; ++k) {
            const size_t i = static_cast<size_t>(k);
            x[i] = _lutconv(0, k, h, 0);
            y[i] = lutrat(k, h);
            // Columns outside the range weigh 25 times more (kept as designed).
            sigma[i] = (x[i] < range[0] || x[i] > range[1]) ? 0.2 : 1.0;
        }
        const CurveFitResult fit = curveFit(model, x, y, p0, sigma);
        if (!fit.ok) {
            get_logger()->warning("water vapour ratio fit failed at height level " + std::to_string(h) + ": " + fit.message);
            // The remaining levels are not fitted, and callers treat the empty result as a
            // failure.
            return NdArray<float>(Shape{0});
        }
        for (int64_t j = 0; j < np; ++j) outpars(h, j) = static_cast<float>(fit.params[static_cast<size_t>(j)]);
    }
    return outpars;
}

// First fits the coefficients, pre-corrects the cubes at column position 1, forms the ratio image
// and inverts it. Each further pass refits over the current [min, max], maps W to column
// positions, re-corrects with add-back, recomputes the ratio and inverts again. The fourth
// argument is not read.
NdArray<int32_t> VQR_Retrieval::apda_iter(int64_t n_iter, const NdArray<float>& h_pos, const NdArray<float>& dem, bool,
                                          std::optional<bool> two) {
    const int64_t rows = _n_lines, cols = _n_pixels, n = rows * cols;
    if (h_pos.size() != n || dem.size() != n) throw ShapeError("apda_iter: h_pos and dem must hold one value per pixel of the cell");
    const bool triexp = !two.has_value();
    if (_n_fact < 2 || _hlevels < 2 || _lutconv.rank() != 4 || _lutconv.dim(1) != _n_fact || _lutconv.dim(2) != _hlevels ||
        _heights.size() < _hlevels)
        throw ShapeError("apda_iter: the look-up table needs two standard columns and two height levels");

    _coef = apda_qualut(std::nullopt, two);
    if (_coef.size() == 0) {
        get_logger()->info("problematic tile detected, reset scaled water vapor map to W=1000");
        // The same constant map is returned when fewer than two ratios are valid.
        return NdArray<int32_t>(Shape{n}, 1000);
    }
    // The first pass starts every pixel at column position 1.
    NdArray<float> wposr(Shape{rows, cols}, 1.0f);
    atmprecor(wposr, h_pos);
    // The ratio image, filled in place on every pass.
    checkRatioCubes(_n_lines, _n_pixels, _reference_cube, _measurement_cube);
    NdArray<float> ratim(Shape{rows, cols}, kUninit);
    NdArray<float> apdaarr(Shape{n}, kUninit);  // the first inversion writes every pixel
    NdArray<uint8_t> outlier(Shape{n}, kUninit);
    int64_t valid = 0;
    const float* rf = _reference_cube.data();
    const float* m = _measurement_cube.data();
    for (int64_t p = 0; p < n; ++p) {
        const float r = ratim[p] = apdaRatio(rf[p], m[p]);
        const bool ok = r > 0.0f && r <= 1.0f;
        if (ok) ++valid;
        // A NaN ratio is neither valid nor an outlier, but the first inversion writes 0 for it.
        // The outlier mask is computed only once, from this first ratio.
        outlier[p] = !ok && (r <= 0.0f || r > 1.0f);
    }
    if (valid < 2) {
        get_logger()->info("problematic tile detected, reset scaled water vapor map to W=1000");
        return NdArray<int32_t>(Shape{n}, 1000);
    }

    // W of every pixel with a valid ratio, the model's coefficients taken at its height. The
    // heights take few distinct values: their terms are kept in a small table by height.
    struct HeightTerms {
        // The key is the bit pattern of the height position. The 32-bit multiplicative hash,
        // shifted right by 20, gives a slot in 0..4095.
        uint32_t key;
        bool set = false;
        double logA, negB, invC;
    };
    std::vector<HeightTerms> terms(4096);
    // A pixel without a valid ratio keeps its earlier value, 0 on the first pass.
    const auto invert = [&](bool first) {
        // col[2] is filled only when the table has a third coefficient, and it is read only for
        // the three-parameter model.
        const int64_t hl = _coef.dim(0), nc = _coef.dim(1);
        std::vector<double> col[3];
        for (int64_t c = 0; c < nc && c < 3; ++c) {
            col[c].resize(static_cast<size_t>(hl));
            for (int64_t h = 0; h < hl; ++h) col[c][static_cast<size_t>(h)] = _coef(h, c);
        }
        // The table is cleared on every pass because _coef may change between passes.
        for (HeightTerms& e : terms) e.set = false;
        const float* hp = h_pos.data();
        const float* rp = ratim.data();
        float* out = apdaarr.data();
        for (int64_t p = 0; p < n; ++p) {
            const float r = rp[p];
            if (!(r > 0.0f && r <= 1.0f)) {
                if (first) out[p] = 0.0f;
                continue;
            }
            uint32_t key;
            std::memcpy(&key, &hp[p], sizeof key);
            HeightTerms& e = terms[(key * 2654435761u) >> 20];
            if (!e.set || e.key != key) {
                const double g = hp[p];
                // interpolateLevels throws when a height position lies outside 0..hl−1.
                const double a = interpolateLevels(col[0].data(), hl, g), b = interpolateLevels(col[1].data(), hl, g);
                e.logA = std::log(a);
                e.negB = -b;
                if (triexp) e.invC = 1.0 / interpolateLevels(col[2].data(), hl, g);
                e.key = key;
                e.set = true;
            }
            // Inverts r = A·exp(−B·w^C) as w^C = (ln r − ln A)/(−B). Example: with A = 1, B = 0.01
            // and r = e^−0.5, base = 50, so the two-parameter model (C = 1/2) gives w = 2500.
            const double base = (std::log(static_cast<double>(r)) - e.logA) / e.negB;
            double w;
            if (triexp) w = std::pow(base, e.invC);
            else w = base * base;
            out[p] = static_cast<float>(w);
        }
    };
    invert(true);

    for (int64_t it = 2; it <= n_iter; ++it) {
        // Every pixel counts here, including those written 0 or kept from an earlier pass.
        float maxwv = apdaarr[0], minwv = apdaarr[0];
        for (int64_t p = 1; p < n; ++p) {
            if (apdaarr[p] > maxwv) maxwv = apdaarr[p];
            if (apdaarr[p] < minwv) minwv = apdaarr[p];
        }
        // An empty result from a failed refit leaves _coef as it was.
        _coef1 = apda_qualut(std::nullopt, two, std::array<double, 2>{minwv, maxwv});
        if (_coef1.size() >= 1) _coef = _coef1;

        // Column positions within each pixel's height band, from the columns above its lower level.
        const int64_t hl = _hlevels, nf = _n_fact;
        int64_t lastBand = -1;
        std::vector<float> heights(static_cast<size_t>(hl)), columns(static_cast<size_t>(hl * nf));
        for (int64_t b = 0; b < hl; ++b) {
            heights[static_cast<size_t>(b)] = _heights[b];
            for (int64_t k = 0; k < nf; ++k) columns[static_cast<size_t>(b * nf + k)] = _lutconv(0, k, b, 0);
        }
        for (int64_t p = 0; p < n; ++p) {
            const float d = dem[p];
            int64_t j = -1;
            // Band j satisfies heights[j] ≤ d < heights[j+1]. A pixel outside every band keeps its
            // previous position.
            for (int64_t b = 0; b + 1 < hl; ++b)
                if (heights[static_cast<size_t>(b)] <= d && d < heights[static_cast<size_t>(b + 1)]) {
                    j = b;
                    break;
                }
            if (j < 0) continue;
            lastBand = std::max(lastBand, j);
            const float* wr = columns.data() + j * nf;
            const float w = apdaarr[p];
            float pos = wposr[p];
            int64_t hit = -1;  // the last interval holding w
            // pos is the interval index plus the fraction within it. Below the first column, pos
            // is 0; at or above the last, it extrapolates with the slope of the last interval.
            // Example: with columns 10, 20, 40, 80, w = 30 gives 1 + 10/20 = 1.5, and w = 100
            // gives 3 + 20/40 = 3.5.
            for (int64_t i = 0; i + 1 < nf; ++i)
                if (wr[i] <= w && w < wr[i + 1]) hit = i;
            if (hit >= 0) pos = static_cast<float>(hit) + (w - wr[hit]) / (wr[hit + 1] - wr[hit]);
            if (w < wr[0]) pos = 0.0f;
            const float last = wr[nf - 1];
            if (w >= last) pos = static_cast<float>(nf - 1) + (w - last) / (last - wr[nf - 2]);
            wposr[p] = pos;
        }
        // _wvrange takes the columns of the highest band any pixel fell in, and it is left
        // unchanged when no pixel did.
        if (lastBand >= 0) {
            NdArray<float> range(Shape{nf});
            for (int64_t k = 0; k < nf; ++k) range[k] = _lutconv(0, k, lastBand, 0);
            _wvrange = std::move(range);
        }
        // The box width is half the smaller side, capped at 10. Example: for 200 × 150, the width
        // is min(75, 10) = 10.
        const int64_t nfBox = std::min<int64_t>(std::min(rows, cols) / 2, 10);
        if (rows > 100 && nfBox > 1) atmprecor(smooth(wposr, static_cast<double>(nfBox), true), h_pos, std::nullopt, true);
        else atmprecor(wposr, h_pos, std::nullopt, true);
        checkRatioCubes(_n_lines, _n_pixels, _reference_cube, _measurement_cube);
        const float* rf2 = _reference_cube.data();
        const float* m2 = _measurement_cube.data();
        float* rt = ratim.data();
        // The ratio is refreshed in place, but the outlier mask is not.
        for (int64_t p = 0; p < n; ++p) rt[p] = apdaRatio(rf2[p], m2[p]);
        invert(false);
    }
    NdArray<int32_t> out(Shape{n}, kUninit);
    // Pixels flagged as outliers by the first ratio give 0, and all others give the truncated W.
    for (int64_t p = 0; p < n; ++p) out[p] = outlier[p] ? 0 : waterVapourInt(apdaarr[p]);
    return out;
}

}  // namespace vqr
