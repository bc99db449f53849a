// Step 1 of the surface-reflectance retrieval: per-cell atmospheric functions, the blue
// path-radiance adjustment, the water-vapour map, and the band loop with saturation
// statistics, cirrus removal and the flux inversion of every pixel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/corner_grid.h"
#include "numerics/filters.h"
#include "numerics/interpolation.h"
#include "numerics/lanes.h"
#include "reflectance/cirrus_dn.h"
#include "reflectance/flux_inversion.h"
#include "reflectance/reflectance_support.h"

namespace vqr {

namespace {

// Converts a loosely typed config value to a flag. None is false, a bool is taken as is, and an
// int or real counts when it is non-zero. Text and lists count when they hold anything. The step-2
// switch read at the band loop goes through this, so 0, 0.0 and false all turn it off.
bool truthy(const Value& v) {
    if (v.isNone()) return false;
    if (v.isBool()) return v.asBool();
    if (v.isInt()) return v.asInt() != 0;
    if (v.isReal()) return v.asReal() != 0.0;
    if (v.isText()) return !v.asText().empty();
    return !v.asList().empty();
}

// A closed range of reduced-grid indices. A span {2, 3} covers two indices, so its length is hi -
// lo + 1.
struct Span {
    int64_t lo, hi;  // inclusive
};

// Mean of the angle grid over every cell (reduced rows rows[jy], columns cols[jx]) as float32
// degrees, [jy * nx + jx]. Each cell sums row by row, left to right; a grid row is evaluated
// once for all cells that share it.
std::vector<float> cellMeans(const CornerGrid& g, const std::vector<Span>& rows, const std::vector<Span>& cols) {
    // One running sum per column span. It is reset for each row span and filled by scanning every
    // grid row of that span once across all column spans.
    const size_t nx = cols.size();
    std::vector<float> out(rows.size() * nx);
    std::vector<double> sum(nx);
    CornerGrid::RowReader read(g);
    for (size_t jy = 0; jy < rows.size(); ++jy) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int64_t r = rows[jy].lo; r <= rows[jy].hi; ++r) {
            // The reader hands back row r of the corner grid as doubles, indexed by reduced
            // column.
            const double* v = read(r);
            for (size_t jx = 0; jx < nx; ++jx)
                for (int64_t c = cols[jx].lo; c <= cols[jx].hi; ++c) sum[jx] += v[c];
        }
        for (size_t jx = 0; jx < nx; ++jx) {
            // Cell spans come from validated cells mapped through `reduced`, so lo <= hi and count
            // >= 1. Example: rows {2, 3} and columns {0, 2} give 2 * 3 = 6 values summed and
            // divided by 6.
            const int64_t count = (rows[jy].hi - rows[jy].lo + 1) * (cols[jx].hi - cols[jx].lo + 1);
            out[jy * nx + jx] = static_cast<float>(sum[jx] / static_cast<double>(count));
        }
    }
    return out;
}

// Everything one band's inversion reads.
struct BandJob {
    // The band's position on the band axis of the per-cell arrays. It is also the index into the
    // band tables.
    int64_t k = 0;            // band position
    // nRefl is the band stride of the per-cell arrays, cols the row stride of the tile, and nx the
    // number of column cells used in the cell index jy * nx + jx.
    int64_t nRefl = 0, nVis = 183, nAlti = 0, nx = 0, ny = 0, cols = 0;
    bool wvForm = false;
    // When false (1.36 µm and above), every pixel uses meanvi instead of its own visibility index.
    bool perClass = true;     // below 1.36 µm: the pixel's own visibility index
    int64_t meanvi = 0;
    // Segment offset added to every fit index in the water-vapour form.
    int64_t ju = 0;
    // Extents of axes 3 and 4 of the fit arrays. They give each [cell, band] block the size
    // fitAlti * fitCoef.
    int64_t fitAlti = 0, fitCoef = 0;
    bool brdf = false;
    // Set, with brdf, only when the BRDF correction runs. It is read per pixel as a factor over
    // 255.
    const NdArray<uint8_t>* g = nullptr;
    bool cirrus = false;
    CirrusDn cir;
    // Set, with cirrus, only when cirrus removal runs. It has the tile's shape and is indexed like
    // the DN band.
    const NdArray<int16_t>* rhoCirApp = nullptr;
    // The same cutoff in two precisions: the float one serves the per-class path, the double one
    // the water-vapour path.
    float cut32 = 0.0f;
    double cut = 0.0;
    // Per-cell functions laid out [ny, nx, nRefl, nVis, nAlti], used by the per-class path.
    const float* lpC = nullptr;
    const float* e0C = nullptr;
    const float* edC = nullptr;
    const float* tsC = nullptr;
    // Fits laid out [ny, nx, nRefl, fitAlti, fitCoef]. They are set, and read, only when wvForm is
    // true.
    const float* lpF = nullptr;
    const float* e0F = nullptr;
    const float* edF = nullptr;
    const float* tsF = nullptr;
};

// Inclusive pixel rows r0..r1 and columns c0..c1 of one image cell in the tile.
struct CellWindow {
    int64_t r0, r1, c0, c1;
};

// CirrusDn applied to a row of DN `src` into `dn`, the divisions in pairs.
template <class B>
void removeCirrus(const CirrusDn& c, const B* src, double* dn, const int16_t* rc, int64_t n) {
    // The two halves must run in this order. The second reads the row already divided by the
    // first, together with the cirrus reflectance of the same pixels.
    c.overTRow(src, dn, static_cast<size_t>(n));
    c.withoutCirrusRow(dn, rc, static_cast<size_t>(n));
}

// One cell of one band (its DN in element type B) into `rho`; false when no pixel of the cell
// has a positive DN (the window is then left at 0).
template <class P, class B, class E, class V>
bool invertCell(const BandJob& j, const flux::Scalars<P>& s, const CellWindow& w, int64_t jy, int64_t jx,
                const B* band, const NdArray<uint8_t>& cbeta, const NdArray<uint8_t>& b,
                const NdArray<uint8_t>& vis, const E& eclass, const V& vsky, const Raster* wv,
                NdArray<float>& rho, flux::WvTermsCache& cache) {
    // Buffers are sized for the active form only. The water-vapour form needs num, den and terms;
    // the per-class form needs at.
    const int64_t width = w.c1 - w.c0 + 1;
    std::vector<double> dn(static_cast<size_t>(width));
    std::vector<float> wvRow(wv ? static_cast<size_t>(width) : 0);
    std::vector<double> num(j.wvForm ? static_cast<size_t>(width) : 0), den(num.size());
    std::vector<float> share(static_cast<size_t>(width));
    std::vector<flux::WvTerms> terms(j.wvForm ? static_cast<size_t>(width) : 0);
    std::vector<int64_t> at(j.wvForm ? 0 : static_cast<size_t>(width));
    const CirrusDn cir = j.cir;  // a local copy: no store of the loop can change it
    // Cell indices follow the row-major [ny, nx] order of the per-cell arrays.
    const int64_t cellIndex = jy * j.nx + jx;
    const int64_t plane = j.nVis * j.nAlti;
    // Start of this cell and band's vis × level plane. Example: cell 5, nRefl 13, band 2 start at
    // (5 * 13 + 2) * nVis * nAlti. A pixel then adds vis * nAlti + class.
    const int64_t atmBase = (cellIndex * j.nRefl + j.k) * plane;
    // Start of this cell and band's fit block. A pixel adds class * fitCoef + ju.
    const int64_t fitBase = (cellIndex * j.nRefl + j.k) * j.fitAlti * j.fitCoef;
    // Locals, so that the stores of the loops need not reload them.
    const float sc1 = s.sc1;
    const float cut32 = j.cut32;
    const bool perClass = j.perClass;
    const int64_t meanvi = j.meanvi, nAlti = j.nAlti;
    const float *e0C = j.e0C, *edC = j.edC, *tsC = j.tsC, *lpC = j.lpC;
    bool anyPositive = false;

    for (int64_t r = w.r0; r <= w.r1; ++r) {
        // Row-major offset of the window's first pixel in row r. Every tile raster here is indexed
        // with it.
        const int64_t off = r * j.cols + w.c0;
        if (j.cirrus) {
            removeCirrus(cir, band + off, dn.data(), j.rhoCirApp->data() + off, width);
        } else {
            for (int64_t i = 0; i < width; ++i) dn[static_cast<size_t>(i)] = static_cast<double>(band[off + i]);
        }
        // Stops scanning once a positive DN is found. The flag is never reset, so one positive
        // pixel anywhere in the window keeps the whole cell.
        for (int64_t i = 0; i < width && !anyPositive; ++i) anyPositive = dn[static_cast<size_t>(i)] > 0.0;
        // Read in place, converted where they are used as loadRow would convert them.
        const auto* vs = vsky.data() + off;
        const auto* ec = eclass.data() + off;
        // The vapour row is converted to float into wvRow. The other inputs are read through raw
        // pointers at the same offset.
        if (wv) loadRow(*wv, off, width, wvRow.data());
        const uint8_t* cb = cbeta.data() + off;
        const uint8_t* bb = b.data() + off;
        const uint8_t* vi = vis.data() + off;
        // Null unless BRDF is on, which is also the test the per-class path uses for the factor.
        const uint8_t* gg = j.brdf ? j.g->data() + off : nullptr;
        float* out = rho.data() + off;

        if (j.wvForm) {
            // flux::reflectanceWv in two passes: the terms and the flux per pixel, then the quotients.
            // A pixel with its left neighbour's fit index and vapour (bit for bit) takes its terms.
            int64_t prevF = -1;
            uint32_t prevBits = 0;
            for (int64_t i = 0; i < width; ++i) {
                const size_t u = static_cast<size_t>(i);
                // Fit index of the pixel. The class value is widened through int32 before it
                // scales by fitCoef.
                const int64_t f = fitBase + static_cast<int32_t>(ec[i]) * j.fitCoef + j.ju;
                const float wvv = wv ? wvRow[u] : 0.0f;
                // The vapour is compared by its bits, so equal NaNs match each other while +0 and
                // -0 do not. This keeps a reuse from changing any term.
                uint32_t bits;
                std::memcpy(&bits, &wvv, sizeof bits);
                if (f == prevF && bits == prevBits) {
                    // Reusing the left neighbour's terms skips a cache lookup. Runs of one class
                    // and one vapour value along a row hit this branch.
                    terms[u] = terms[u - 1];
                } else {
                    terms[u] = cache.at(j.e0F, j.edF, j.tsF, j.lpF, f, wvv);
                    prevF = f;
                    prevBits = bits;
                }
                share[u] = flux::shareNumerator(s, terms[u].ts, cb[i], bb[i]);
            }
            // Divides every share by the solar cosine across the row at once, before the second
            // pass reads it.
            lanes::divideBy(share.data(), s.cosSun, static_cast<size_t>(width));
            for (int64_t i = 0; i < width; ++i) {
                const size_t u = static_cast<size_t>(i);
                const flux::WvTerms& t = terms[u];
                const P v = static_cast<P>(vs[i]);
                const P fp = flux::fluxpixWithShare(s, t.e0, t.ed, t.ts, cb[i], bb[i], v, share[u]);
                const P ft = flux::fluxter(s, t.e0, t.ed, v);
                // The terms' path radiance enters the numerator. The flux of the pixel and the
                // terrain term form the denominator.
                num[u] = flux::numerator(s, dn[u], t.lp);
                den[u] = static_cast<double>(fp + ft);
            }
            // Leaves the cut quotient of each pixel in num, which the next loop reads as the
            // reflectance.
            flux::cutQuotientRow(num.data(), den.data(), j.cut, static_cast<size_t>(width));
            for (int64_t i = 0; i < width; ++i) {
                double q = num[static_cast<size_t>(i)];
                // The BRDF factor is applied in double as g / 255. For example, g = 204 scales q
                // by 0.8.
                if (j.brdf) q = q * static_cast<double>(gg[i]) * (1.0 / 255.0);
                out[i] = static_cast<float>(q);
            }
            // Skips the per-class path. The row has been fully written.
            continue;
        }
        for (int64_t i = 0; i < width; ++i) {
            const size_t u = static_cast<size_t>(i);
            // Example: a pixel with visibility index 40 reads plane row 40 below 1.36 µm, and
            // meanvi at or above it.
            const int64_t vv = perClass ? vi[i] : meanvi;
            const int64_t a = atmBase + vv * nAlti + static_cast<int32_t>(ec[i]);
            // The index is kept so the second loop reads the same table entry without recomputing
            // it.
            at[u] = a;
            share[u] = flux::shareNumerator(s, tsC[a], cb[i], bb[i]);
        }
        lanes::divideBy(share.data(), s.cosSun, static_cast<size_t>(width));
        for (int64_t i = 0; i < width; ++i) {
            const size_t u = static_cast<size_t>(i);
            const int64_t a = at[u];
            const float e0 = e0C[a], ed = edC[a];
            const P v = static_cast<P>(vs[i]);
            // flux::reflectance32 with the divided share.
            const float fp = static_cast<float>(flux::fluxpixWithShare(s, e0, ed, tsC[a], cb[i], bb[i], v, share[u]));
            const float ft = static_cast<float>(flux::fluxter(s, e0, ed, v));
            const float fm = static_cast<float>(flux::numerator(s, dn[u], lpC[a]));
            float q = flux::cutQuotient(fm, fp + ft, cut32);
            if (gg) {
                // Factor times sc1, multiplied in two float steps, in this order.
                q = q * static_cast<float>(gg[i]);
                q = q * sc1;
            }
            out[i] = q;
        }
    }
    // A cell with no positive DN after cirrus removal gets zeros over its whole window. It returns
    // false, so the caller does not record it as the last valid cell.
    if (!anyPositive)
        for (int64_t r = w.r0; r <= w.r1; ++r) std::fill_n(rho.data() + r * j.cols + w.c0, width, 0.0f);
    return anyPositive;
}

}  // namespace

// Returns an error text after a logged fatal condition, and nullopt when every band went through.
// Shape and setup errors are thrown instead.
std::optional<std::string> VQR_Retrieval::rho_retrieval_step1(int64_t, int64_t ju, const PixelList& li_stat,
                                                              const NdArray<uint8_t>& b, int64_t cnt_vege,
                                                              const NdArray<uint8_t>& ga, const NdArray<uint8_t>& ga_nir) {
    Config& cfg = *get_config();
    RasterTable& tab = *get_tables();
    Logger& log = *get_logger();

    // ---- Visibility-index raster and the index extents of the atmospheric arrays.
    if (!tab.hasBand(BandId::VIS)) {
        // Without a visibility raster no pixel has a visibility index, so the step stops here.
        log.fatal(kNoVisibilityChannel);
        return std::string(kNoVisibilityChannel);
    }
    Raster visRaster = tab.getBand(BandId::VIS, DType::UInt8);
    // A raster that already holds uint8 is moved out rather than converted.
    const NdArray<uint8_t> bandvis =
        visRaster.holds<uint8_t>() ? std::move(visRaster.get<uint8_t>()) : visRaster.as<uint8_t>();
    requireTileShape(bandvis.shape(), _n_rows, _n_cols, "VIS raster");
    requireTileShape(_eclass.shape(), _n_rows, _n_cols, "elevation classes");
    // Any non-null message from the extent check, or meanvi outside [0, _nvisx), stops the step
    // before a table is indexed.
    const char* fault = tableExtentFault(_eclass, _n_alti, &bandvis, _nvisx - 1);
    if (!fault && (_meanvi < 0 || _meanvi >= _nvisx)) fault = kVisIndexAbove182;
    if (fault) {
        log.fatal(fault);
        return std::string(fault);
    }

    const double resolution = cfg.getReal("resolution");
    int64_t factor;
    // The factor maps the tile onto the 60 m angle grid. At 20 m a 5490-row tile gives 5490 / 3 =
    // 1830 grid rows.
    if (resolution == 60) factor = 1;
    else if (resolution == 20) factor = 3;
    else if (resolution == 10) factor = 6;
    else throw ConfigError("resolution " + std::to_string(resolution) + " m is none of 60, 20 and 10");

    requireTileShape(b.shape(), _n_rows, _n_cols, "sunlit mask");
    requireTileShape(_cbeta.shape(), _n_rows, _n_cols, "illumination map");
    requireTileShape(_vsky.shape(), _n_rows, _n_cols, "sky-view raster");

    // The image cells must tile the raster: every later index relies on it.
    auto checkCells = [](const NdArray<int64_t>& cells, int64_t n, int64_t extent, const char* what) {
        // Requires n rows of (first, last) pixel indices, each ordered and inside the tile.
        // Everything below indexes with these unchecked.
        if (n < 1 || !(cells.shape() == Shape{n, 2})) throw ShapeError(std::string(what) + " of the image cells are not set up");
        for (int64_t j = 0; j < n; ++j)
            if (cells(j, 0) < 0 || cells(j, 0) > cells(j, 1) || cells(j, 1) >= extent)
                throw ShapeError(std::string(what) + " of image cell " + std::to_string(j) + " outside the tile");
    };
    checkCells(_xcell, _nx_cell, _n_cols, "columns");
    checkCells(_ycell, _ny_cell, _n_rows, "rows");

    // ---- Angles on the reduced 60 m grid and the per-cell atmospheric functions.
    const int64_t nrows = std::max<int64_t>(_n_rows / factor, 1);
    const int64_t ncols = std::max<int64_t>(_n_cols / factor, 1);
    const CornerGrid szi(cfg.getGrid("solze_arr"), nrows, ncols);
    const CornerGrid sai(cfg.getGrid("solaz_arr"), nrows, ncols);
    const CornerGrid vzi(cfg.getGrid("vza_arr"), nrows, ncols);
    const CornerGrid vai(cfg.getGrid("vaa_arr"), nrows, ncols);

    const int64_t nRefl = _n_refl.value_or(_n_bands);
    const int64_t nx = _nx_cell, ny = _ny_cell;
    const Shape cellShape{ny, nx, nRefl, _nvisx, _n_alti};
    const Shape sliceShape{nRefl, _nvisx, _n_alti};
    const int64_t sliceSize = sliceShape.size();
    // Every cell's slice is copied in below.
    _lph_cell = NdArray<float>::uninit(cellShape);
    _e0th_cell = NdArray<float>::uninit(cellShape);
    _edifth_cell = NdArray<float>::uninit(cellShape);
    _tsunh_cell = NdArray<float>::uninit(cellShape);
    _sphah_cell = NdArray<float>::uninit(cellShape);
    _qh_cell = NdArray<float>::uninit(cellShape);
    auto reduced = [](int64_t v, int64_t f, int64_t n) { return std::min(v / f, n - 1); };
    std::vector<Span> cellRows(static_cast<size_t>(ny)), cellCols(static_cast<size_t>(nx));
    for (int64_t jy = 0; jy < ny; ++jy)
        cellRows[static_cast<size_t>(jy)] = {reduced(_ycell(jy, 0), factor, nrows), reduced(_ycell(jy, 1), factor, nrows)};
    for (int64_t jx = 0; jx < nx; ++jx)
        cellCols[static_cast<size_t>(jx)] = {reduced(_xcell(jx, 0), factor, ncols), reduced(_xcell(jx, 1), factor, ncols)};
    const std::vector<float> szMean = cellMeans(szi, cellRows, cellCols);
    const std::vector<float> saMean = cellMeans(sai, cellRows, cellCols);
    const std::vector<float> vzMean = cellMeans(vzi, cellRows, cellCols);
    const std::vector<float> vaMean = cellMeans(vai, cellRows, cellCols);
    // Each cell sets the member angles to its means and refreshes the member function arrays
    // through altit3v_atm. Those arrays are then copied into the cell's slice. The loop ends on
    // cell (ny - 1, nx - 1), whose angles stay in the members.
    for (int64_t jx = 0; jx < nx; ++jx) {
        for (int64_t jy = 0; jy < ny; ++jy) {
            const size_t cell = static_cast<size_t>(jy * nx + jx);
            _solze = szMean[cell];
            _solaz = saMean[cell];
            _thv = vzMean[cell];
            _phiv = vaMean[cell];
            altit3v_atm();
            // Slice offset of cell (jy, jx) in the [ny, nx, ...] arrays.
            const int64_t at = (jy * nx + jx) * sliceSize;
            const std::pair<const NdArray<float>*, NdArray<float>*> pairs[] = {
                {&_lph, &_lph_cell},     {&_e0th, &_e0th_cell},   {&_edifth, &_edifth_cell},
                {&_tsunh, &_tsunh_cell}, {&_sphah, &_sphah_cell}, {&_qh, &_qh_cell}};
            for (const auto& [src, dst] : pairs) {
                // A mismatched slice would copy past or short of the cell's block, so it is
                // rejected before the copy.
                if (!(src->shape() == sliceShape))
                    throw ShapeError("atmospheric functions of shape " + src->shape().str() + ", expected " + sliceShape.str());
                std::copy(src->data(), src->data() + sliceSize, dst->data() + at);
            }
        }
    }

    // ---- Blue path-radiance adjustment.
    const double th = cfg.getReal("AC_Aerosol_Type_Ratio_Th");
    // Scaling runs only when the blue scale lies outside 1 ± th. With th = 0.1, a scale of 0.85
    // triggers it and 0.95 does not.
    if (_ratio_blu_red > 0.0 && _blue_band > 0 && (_sc_lp_blu < 1 - th || _sc_lp_blu > 1 + th)) {
        if (log.level() == kDebugLevel) log.info("update path radiance according to routine scale_path_radiance_wfov.");
        const NdArray<double>& wvl = *_wvlsen;
        // At 10 m the blue and red wavelengths are read one position lower in the wavelength
        // array.
        const int64_t shift = resolution == 10 ? 1 : 0;
        const double lb = wvl.at(_blue_band - shift), lr = wvl.at(_red_band - shift);
        const int64_t plane = _nvisx * _n_alti;
        for (int64_t k = 0; k < _red_band; ++k) {
            // The factor is linear in wavelength: _sc_lp_blu at blue and 1 at red. Example: blue
            // 0.49, red 0.665, scale 0.8, band 0.56 gives 0.07 * 0.2 / 0.175 + 0.8 = 0.88.
            const float sc = static_cast<float>((wvl.at(k) - lb) * (1.0 - _sc_lp_blu) / (lr - lb) + _sc_lp_blu);
            for (int64_t cell = 0; cell < nx * ny; ++cell) {
                float* p = _lph_cell.data() + (cell * nRefl + k) * plane;
                // Each band below red is scaled over the whole vis × level plane of every cell.
                for (int64_t i = 0; i < plane; ++i) p[i] = p[i] * sc;
            }
        }
    }

    // ---- Water-vapour map.
    const double iwaterwv = cfg.getReal("iwaterwv");
    // Only modes 1 to 3 read a vapour map. Other values leave every band in the per-class form.
    const bool wvMap = iwaterwv > 0 && iwaterwv <= 3;
    Raster wv;
    if (wvMap) {
        if (!tab.hasBand(BandId::WVP)) {
            log.fatal(kNoWaterVapourChannel);
            return std::string(kNoWaterVapourChannel);
        }
        wv = tab.getBand(BandId::WVP);
        requireTileShape(wv.shape(), _n_rows, _n_cols, "WVP raster");
        const double smoothWv = cfg.getReal("smooth_wvmap");
        if (smoothWv > 0) {
            const double q = smoothWv / cfg.getReal("pixelsize");
            // Window width in pixels, clamped to 1..51, rounded, capped at half the tile and made
            // odd. Example: 100 m over 20 m pixels gives 5; 120 m gives 6, which becomes 7.
            int64_t nff = static_cast<int64_t>(std::min(std::max(q, 1.0), 51.0) + 0.5);
            nff = std::min(nff, std::min(_n_rows / 2, _n_cols / 2));
            if (nff % 2 == 0) nff += 1;
            if (nff > 1) {
                const NdArray<uint8_t> mask = getNodataMap();
                requireTileShape(mask.shape(), _n_rows, _n_cols, "no-data map");
                // The mean over each window's pixels with data: no-data pixels neither pull
                // their neighbours toward 0 nor take a smoothed value themselves (they stay 0).
                wv = Raster(smoothMasked(std::move(wv), mask, static_cast<double>(nff), true));
                // The smoothed map replaces the table's band, so later reads of the vapour band
                // get it.
                tab.setBand(BandId::WVP, wv);
            }
        }
    }

    // ---- Band loop.
    if (!_wvlsen || !_c0 || !_c1 || !_es) throw ConfigError("band parameters are not set up");
    // Replaced by zeros when absent or shorter than the band count, so the at(ibnd) writes below
    // stay in range.
    if (!_band_saturated || _band_saturated->size() < _n_bands) _band_saturated = NdArray<float>::zeros(Shape{_n_bands});
    const bool step2 = truthy(cfg.get("rho_retrieval_step2"));
    const double d2 = cfg.getReal("d2");
    // The cosine of the float32 angle, rounded to float32.
    const float angle = _solze.value() * static_cast<float>(M_PI / 180.0);
    const float cosSun32 = static_cast<float>(std::cos(static_cast<double>(angle)));
    const double cosSun = std::cos(static_cast<double>(_solze.value()) * (M_PI / 180.0));
    // Picks the flux precision P: double when the sky-view element type does not stay float32.
    const bool wideV = !staysFloat32(dtypeOf<std::decay_t<decltype(_vsky)>::value_type>());
    if (_icirrus > 0) requireTileShape(_rho_cir_app.shape(), _n_rows, _n_cols, "cirrus reflectance");
    const NdArray<double>* wvdepend = _band_index_wvdepend ? &*_band_index_wvdepend : nullptr;

    // One reflectance raster for every band, handed to the writer without a copy. Every cell
    // writes its whole window, so only pixels outside all cells need the zeros of each band.
    Raster rhoRaster(NdArray<float>::uninit(Shape{_n_rows, _n_cols}));
    NdArray<float>& rho = rhoRaster.get<float>();
    // Marks every index covered by some cell span. Cells are all row-span × column-span pairs, so
    // covering rows and columns separately covers every pixel.
    auto covers = [](const NdArray<int64_t>& cells, int64_t n, int64_t extent) {
        std::vector<uint8_t> hit(static_cast<size_t>(extent), 0);
        for (int64_t j = 0; j < n; ++j) std::fill(hit.begin() + cells(j, 0), hit.begin() + cells(j, 1) + 1, uint8_t{1});
        return std::find(hit.begin(), hit.end(), uint8_t{0}) == hit.end();
    };
    const bool cellsCoverTile = covers(_ycell, ny, _n_rows) && covers(_xcell, nx, _n_cols);
    // Once set by a vegetated band at 0.72 µm or above, it stays set for all later bands.
    bool iswitchNir = false;
    std::optional<CellWindow> lastValid;
    struct WvCell {
        int64_t k, jy, jx;
        CellWindow w;
    };
    // Sample indices checked once; a band then reads them unchecked (it has the tile's shape).
    const bool statInTile = std::all_of(li_stat.begin(), li_stat.end(), [&](int64_t i) { return i >= 0 && i < _n_rows * _n_cols; });
    std::optional<WvCell> lastWv;  // the last cell inverted in the water-vapour form
    flux::WvTermsCache wvCache(15);  // kept across the bands: many cells and bands revisit its pairs
    // Bands before _first_band are neither inverted nor written here.
    for (int64_t ibnd = _first_band; ibnd < _n_bands; ++ibnd) {
        const int64_t number = _band_index.at(ibnd);
        const double lambda = _wvlsen->at(ibnd);
        BandJob j;
        j.k = ibnd;
        j.nRefl = nRefl;
        j.nVis = _nvisx;
        j.nAlti = _n_alti;
        j.nx = nx;
        j.ny = ny;
        j.cols = _n_cols;
        j.ju = ju;
        j.meanvi = _meanvi;
        j.perClass = lambda < 1.36;
        // Without a water-vapour map (a mode above 3) the band is inverted as independent.
        j.wvForm = _n_bands > 4 && wvMap && wvdepend && wvdepend->at(ibnd) == 1 && ibnd != 7;
        j.cut32 = static_cast<float>(_refl_cutoff);
        j.cut = _refl_cutoff;
        j.lpC = _lph_cell.data();
        j.e0C = _e0th_cell.data();
        j.edC = _edifth_cell.data();
        j.tsC = _tsunh_cell.data();
        if (j.wvForm) {
            const NdArray<float>* fits[] = {&_lp_fit_cell, &_e0t_fit_cell, &_edift_fit_cell, &_tsun_fit_cell};
            // Each fit must match the cell grid and band count, span at least the level count, and
            // hold coefficient positions ju and ju + 1.
            for (const NdArray<float>* f : fits)
                if (f->rank() != 5 || f->dim(0) != ny || f->dim(1) != nx || f->dim(2) != nRefl || f->dim(3) < _n_alti ||
                    ju < 0 || ju + 1 >= f->dim(4))
                    throw ShapeError("water-vapour fits of shape " + f->shape().str() + " do not cover the cells, bands, levels and segment");
            j.fitAlti = _lp_fit_cell.dim(3);
            j.fitCoef = _lp_fit_cell.dim(4);
            j.lpF = _lp_fit_cell.data();
            j.e0F = _e0t_fit_cell.data();
            j.edF = _edift_fit_cell.data();
            j.tsF = _tsun_fit_cell.data();
        }

        // Saturation statistics on the raw DN of the sample.
        double threshSat = 0.0;
        const DType dt = tab.getDataType(BandId(number));
        // The threshold is a fraction of the type's maximum. For example, 0.9 of 65535 gives
        // 58981.5. For any other type a fatal is logged and the threshold stays 0, which skips the
        // count.
        if (dt == DType::UInt8) threshSat = _rel_saturation * 255;
        else if (dt == DType::Int16) threshSat = _rel_saturation * 32767;
        else if (dt == DType::UInt16) threshSat = _rel_saturation * 65535;
        else log.fatal("no match found for data type of bands");
        const Raster band = tab.getBand(BandId(number));
        requireTileShape(band.shape(), _n_rows, _n_cols, "band " + std::to_string(number));
        if (threshSat > 0 && !li_stat.empty()) {
            int64_t nsat = 0;
            std::visit(
                [&](const auto& a) {
                    // Raw reads are used only when every index was checked; otherwise each read
                    // goes through at().
                    if (statInTile) {
                        const auto* p = a.data();
                        for (int64_t i : li_stat)
                            if (static_cast<double>(p[i]) >= threshSat) ++nsat;
                    } else {
                        for (int64_t i : li_stat)
                            if (static_cast<double>(a.at(i)) >= threshSat) ++nsat;
                    }
                },
                band.variant());
            if (nsat > 0) {
                const double percent = 100.0 * static_cast<double>(nsat) / static_cast<double>(li_stat.size());
                // Recorded only at 1 % or more. For example, 30 saturated of 2000 samples gives
                // 1.5 %. Below that the entry keeps whatever it held before.
                if (percent >= 1.0) (*_band_saturated).at(ibnd) = static_cast<float>(percent);
            }
        }

        if (_icirrus > 0) {
            j.cirrus = true;
            // Gamma is interpolated at the band's wavelength from the tabulated curve before the
            // band factor is formed.
            const double g = interpol(_arr_gamma, _wvl_gamma, NdArray<double>{lambda})[0];
            j.cir.gamma = CirrusDn::bandGamma(g, lambda);
            j.cir.t = CirrusDn::bandT(_trwv945, lambda);
            j.cir.c0 = _c0->at(ibnd);
            j.cir.c1 = _c1->at(ibnd);
            j.cir.e0 = _es->at(ibnd);
            j.cir.d2 = d2;
            j.cir.cosSun = cosSun;
            j.rhoCirApp = &_rho_cir_app;
        }
        if (_ibrdf > 0) {
            if (cnt_vege > 0 && lambda >= 0.72) iswitchNir = true;
            // Checked every band: the map chosen must have the tile's shape.
            j.g = iswitchNir ? &ga_nir : &ga;
            requireTileShape(j.g->shape(), _n_rows, _n_cols, "BRDF factor map");
            j.brdf = true;
        }

        // Only needed when some pixel lies outside every cell. Every window is written, including
        // windows left at 0.
        if (!cellsCoverTile) std::fill(rho.begin(), rho.end(), 0.0f);
        // The DN types of the instrument's bands are read in place; any other through float64.
        NdArray<double> dnWide;
        // DN types other than uint16, int16 and uint8 are converted once to float64 and read from
        // dnWide.
        if (!band.holds<uint16_t>() && !band.holds<int16_t>() && !band.holds<uint8_t>()) dnWide = band.as<double>();
        auto run = [&](auto tag, const auto* dnData) {
            using P = decltype(tag);
            flux::Scalars<P> s;
            // sc1 is the reciprocal of _sc_bet. The per-class BRDF path multiplies by it after the
            // factor.
            s.sc1 = static_cast<float>(1.0 / _sc_bet);
            s.cosSun = cosSun32;
            s.reflter = _reflter.at(ibnd);
            s.c0 = _c0->at(ibnd);
            s.c1 = _c1->at(ibnd);
            s.d2 = d2;
            s.terrain = _iter_terrain > 0;
            // Column cells outer, row cells inner, so lastValid and lastWv end on the last cell in
            // this order that had a positive DN.
            for (int64_t jx = 0; jx < nx; ++jx)
                for (int64_t jy = 0; jy < ny; ++jy) {
                    const CellWindow w{_ycell(jy, 0), _ycell(jy, 1), _xcell(jx, 0), _xcell(jx, 1)};
                    // The vapour raster is passed only in the water-vapour form. The per-class
                    // path never reads it.
                    if (invertCell<P>(j, s, w, jy, jx, dnData, _cbeta, b, bandvis, _eclass, _vsky, j.wvForm ? &wv : nullptr, rho, wvCache)) {
                        lastValid = w;
                        if (j.wvForm) lastWv = WvCell{ibnd, jy, jx, w};
                    }
                }
        };
        auto runDn = [&](auto tag) {
            if (band.holds<uint16_t>()) run(tag, band.get<uint16_t>().data());
            else if (band.holds<int16_t>()) run(tag, band.get<int16_t>().data());
            else if (band.holds<uint8_t>()) run(tag, band.get<uint8_t>().data());
            else run(tag, dnWide.data());
        };
        if (wideV) runDn(double{});
        else runDn(float{});

        // The band goes straight to the writer when neither terrain iteration nor adjacency
        // applies, or when step 2 is off. Otherwise it is stored as a temporary band, which step 2
        // reads back with getTmpBand.
        if ((_iter_terrain == 0 && _nadj == 1) || !step2) write_output_file_hx(ibnd, rhoRaster);
        else tab.setTmpBand(static_cast<int>(number), rho);
    }

    // The fields step 2 reads: the last cell's functions (as the band loop pointed them), its
    // water-vapour fits, and the elevation classes of the last cell inverted.
    if (_n_bands > _first_band) {
        // Offset of cell (ny - 1, nx - 1), the last cell of the angle loop.
        const int64_t at = ((ny - 1) * nx + (nx - 1)) * sliceSize;
        auto slice = [&](const NdArray<float>& a) {
            return NdArray<float>(sliceShape, std::vector<float>(a.data() + at, a.data() + at + sliceSize));
        };
        _lph = slice(_lph_cell);
        _e0th = slice(_e0th_cell);
        _edifth = slice(_edifth_cell);
        _tsunh = slice(_tsunh_cell);
        // The fit slices use the same last cell, sized from the fit arrays' own axes 2 to 4.
        if (iwaterwv > 0 && _lp_fit_cell.rank() == 5) {
            auto fitSlice = [&](const NdArray<float>& a) {
                const Shape s{a.dim(2), a.dim(3), a.dim(4)};
                const int64_t n = s.size();
                const int64_t off = ((ny - 1) * nx + (nx - 1)) * n;
                return NdArray<float>(s, std::vector<float>(a.data() + off, a.data() + off + n));
            };
            _lp_fit = fitSlice(_lp_fit_cell);
            _e0t_fit = fitSlice(_e0t_fit_cell);
            _edift_fit = fitSlice(_edift_fit_cell);
            _tsun_fit = fitSlice(_tsun_fit_cell);
        }
        // Kept only when some cell had a positive DN, and taken from the last such window.
        if (lastValid) _eclass_sub = cutWindow(_eclass, lastValid->r0, lastValid->r1, lastValid->c0, lastValid->c1);
        if (lastWv) {
            // The per-pixel terms of the last water-vapour window, as the form evaluated them.
            const CellWindow& w = lastWv->w;
            const Shape ws{w.r1 - w.r0 + 1, w.c1 - w.c0 + 1};
            const int64_t fa = _lp_fit_cell.dim(3), fc = _lp_fit_cell.dim(4);
            // Start of the last water-vapour cell's fit block, the same base invertCell formed for
            // it.
            const int64_t base = ((lastWv->jy * nx + lastWv->jx) * nRefl + lastWv->k) * fa * fc;
            NdArray<float> e0w(ws, kUninit), edw(ws, kUninit), tsw(ws, kUninit);
            std::vector<int32_t> e(static_cast<size_t>(ws[1]));
            std::vector<float> wr(static_cast<size_t>(ws[1]));
            // The band loop's cache holds most of these terms already.
            float *e0o = e0w.data(), *edo = edw.data(), *tso = tsw.data();
            // Each pixel's terms are recomputed through the band loop's cache with the same fit
            // index and vapour. The window therefore holds the values the form used.
            for (int64_t r = 0; r < ws[0]; ++r) {
                const int64_t off = (w.r0 + r) * _n_cols + w.c0;
                loadRow(_eclass, off, ws[1], e.data());
                loadRow(wv, off, ws[1], wr.data());
                for (int64_t c = 0; c < ws[1]; ++c) {
                    const int64_t f = base + e[static_cast<size_t>(c)] * fc + ju;
                    const flux::WvTerms& t = wvCache.at(_e0t_fit_cell.data(), _edift_fit_cell.data(), _tsun_fit_cell.data(),
                                                        _lp_fit_cell.data(), f, wr[static_cast<size_t>(c)]);
                    *e0o++ = t.e0;
                    *edo++ = t.ed;
                    *tso++ = t.ts;
                }
            }
            // The three window arrays are moved into the members.
            _e0tw = std::move(e0w);
            _ediftw = std::move(edw);
            _tsunw = std::move(tsw);
        }
    }
    // Success.
    return std::nullopt;
}

}  // namespace vqr
