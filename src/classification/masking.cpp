// The classification step: class lists and counts from the SCL raster, the quick water-vapour
// test of the cirrus switch, the reference-pixel search and the removal of cloud shadows from
// its reference set.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"

namespace vqr {
namespace {

// The level of fine altitude level 25 j: table altitude j (500 j m).
constexpr int64_t kLevelsPerTableAltitude = 25;

void requireCover(const NdArray<float>& a, const char* name, int64_t bands, int64_t levels, int64_t columns) {
    if (a.rank() != 3 || a.dim(0) < bands || a.dim(1) < levels || a.dim(2) < columns)
        throw ShapeError(std::string(name) + " of shape " + a.shape().str() + " does not cover " +
                         Shape{bands, levels, columns}.str());
}

}  // namespace

void VQR_Retrieval::masking_hx() {
    _np_water = 0;
    const NdArray<uint8_t> scl = getClassificationMap();
    if (scl.size() > 0) {
        _mlist_haze = kZeroList;
        _np_haze = 0;
        // Every list in one pass over the tile, sized by counts of the codes first.
        const auto count = [&](auto pred) { return countWhere(scl.data(), scl.size(), pred); };
        PixelList shad, clshad, water, cloud;
        shad.reserve(static_cast<size_t>(count([](uint8_t c) { return c == 2; })));
        clshad.reserve(static_cast<size_t>(count([](uint8_t c) { return c == 3; })));
        water.reserve(static_cast<size_t>(count([](uint8_t c) { return c == 6; })));
        cloud.reserve(static_cast<size_t>(count([](uint8_t c) { return c >= 7 && c <= 9; })));
        const int64_t snow = count([](uint8_t c) { return c == 11; });
        for (int64_t i = 0; i < scl.size(); ++i) {
            switch (scl[i]) {
                case 2: shad.push_back(i); break;
                case 3: clshad.push_back(i); break;
                case 6: water.push_back(i); break;
                case 7: case 8: case 9: cloud.push_back(i); break;
                default: break;
            }
        }
        _mlist_shad = std::move(shad);
        _np_clshad = static_cast<int64_t>(clshad.size());
        _mlist_clshad = std::move(clshad);
        _np_water = static_cast<int64_t>(water.size());
        _mlist_water = std::move(water);
        _np_cloud = static_cast<int64_t>(cloud.size());
        _mlist_cloud = std::move(cloud);
        _mlist_cloudw = kZeroList;
        _np_cloudw = 0;
        _np_snow = snow;
        if (_icirrus > 0) calc_rho_cir_app();
    }
    masking_hx_skip1();
}

void VQR_Retrieval::masking_hx_skip1() {
    // The water-vapour retrieval below rewrites _n_bands: the band set is told at entry.
    if (_n_bands == 4) return;
    Config& cfg = *get_config();
    RasterTable& tab = *get_tables();
    _np_water = static_cast<int64_t>(_mlist_water.size());

    const double iwaterwv = cfg.getReal("iwaterwv");
    if (_icirrus > 0 && iwaterwv >= 1 && iwaterwv <= 3) {
        wv_regions_940_1130_hx();
        apda1_lut_constvis_hx();
        if (!_n_refl || !_nuu1) throw ConfigError("the quick water-vapour estimate needs the input set-up (_n_refl, _nuu1)");
        const int64_t nRefl = *_n_refl, nuu1 = *_nuu1, nAlt = _n_alt;
        const int64_t levels = std::max<int64_t>(126, kLevelsPerTableAltitude * (nAlt - 1) + 1);
        requireCover(_lp_all, "_lp_all", nRefl, levels, nuu1);
        requireCover(_edift_all, "_edift_all", nRefl, levels, nuu1);
        requireCover(_e0t_all, "_e0t_all", nRefl, levels, nuu1);
        requireCover(_spha_all, "_spha_all", nRefl, levels, nuu1);
        NdArray<float> rt_all = NdArray<float>::zeros(Shape{nRefl, nuu1, nAlt, 4});
        for (int64_t j = 0; j < nAlt; ++j)
            for (int64_t b = 0; b < nRefl; ++b)
                for (int64_t k = 0; k < nuu1; ++k) {
                    const int64_t lev = kLevelsPerTableAltitude * j;
                    rt_all(b, k, j, 0) = _lp_all(b, lev, k);
                    rt_all(b, k, j, 1) = _edift_all(b, lev, k);
                    rt_all(b, k, j, 2) = _e0t_all(b, lev, k);
                    rt_all(b, k, j, 3) = _spha_all(b, lev, k);
                }

        // Columns above 0, 500, ... 500 (_n_alt + 1) m: every fifth row of the 100 m table.
        const int64_t heights = nAlt + 2;
        if (_uu1_altit.rank() != 2 || _uu1_altit.dim(0) < 5 * (heights - 1) + 1 || _uu1_altit.dim(1) < nuu1)
            throw ShapeError("_uu1_altit of shape " + _uu1_altit.shape().str() + " does not cover " +
                             Shape{5 * (heights - 1) + 1, nuu1}.str());
        NdArray<float> u500m(Shape{nuu1, heights});
        for (int64_t k = 0; k < nuu1; ++k)
            for (int64_t h = 0; h < heights; ++h) u500m(k, h) = _uu1_altit(5 * h, k);
        _u500m = std::move(u500m);

        // A window of at most 501 x 501 pixels a quarter into the tile, 1-based and inclusive.
        const auto floorDiv4 = [](int64_t v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); };
        const int64_t lin1 = _first_row + floorDiv4(_n_rows - _first_row);
        const int64_t lin2 = std::min(lin1 + 500, _n_rows);
        const int64_t col1 = _first_col + floorDiv4(_n_cols - _first_col);
        const int64_t col2 = std::min(col1 + 500, _n_cols);
        const NdArray<int32_t> wvs = wv_retrieval_apda2_constvis(rt_all, {lin1, lin2, col1, col2});

        double sum = 0.0;
        int64_t n = 0;
        for (const int32_t w : wvs)
            if (w > 0) {
                sum += w;
                ++n;
            }
        if (n == 0) {
            get_logger()->info("quick water vapour estimate found no pixel with water vapour, cirrus correction unchanged");
        } else {
            // Truncated toward zero, held within int16 as the stored value is.
            const double mean = std::clamp(sum / static_cast<double>(n), double{std::numeric_limits<int16_t>::min()},
                                           double{std::numeric_limits<int16_t>::max()});
            _wv_av = static_cast<double>(static_cast<int16_t>(mean));
            if (_wv_av < _wv_thr_cirrus && cfg.getReal("icirrus") == 1.0) _icirrus = 0;
        }
    }

    _bandm1 = zeroRaster();
    _bandm3 = zeroRaster();
    _bandm3 = tab.getBand(BandId(_red_band));
    _bandm4 = tab.getBand(BandId(_nir_band));
    int64_t cnt1 = 0;
    std::visit([&](const auto& a) {
        for (const auto v : a) cnt1 += v > 0;
    }, tab.getBand(BandId(_haze_band)).variant());
    mask_veget_swir_hx(cnt1);
    _bandm3 = zeroRaster();
    _bandm4 = zeroRaster();
    _bandm5 = zeroRaster();

    if (!(_npref > 0 && _np_clshad > 0)) return;
    // A reference set the search never wrote still holds the placeholders: no pixel indices.
    if (isPlaceholder(_reflref_vect)) return;
    // Set difference, linear and without sorting: a merge of the two lists where both ascend (as
    // pixel lists do), else through two flat scratch arrays of the tile. Indices are checked first,
    // the reference set's before the shadows'.
    const int64_t n = _n_rows * _n_cols;
    if (static_cast<int64_t>(_mlistref.size()) != _reflref_vect.size())
        throw ShapeError("reference set of " + std::to_string(_mlistref.size()) + " pixels has " +
                         std::to_string(_reflref_vect.size()) + " reflectances");
    const auto checked = [n](int64_t i, const char* list) {
        if (i < 0 || i >= n)
            throw IndexError(std::string(list) + " index " + std::to_string(i) + " outside the tile of " +
                             std::to_string(n) + " pixels");
        return static_cast<size_t>(i);
    };
    const PixelList& ref = _mlistref;
    const PixelList noShadows;
    const PixelList& shadows = _mlist_clshad ? *_mlist_clshad : noShadows;
    bool ascending = true;  // the reference set strictly, the shadows allowing repeats
    for (size_t m = 0; m < ref.size(); ++m) {
        checked(ref[m], "_mlistref");
        if (m > 0 && ref[m] <= ref[m - 1]) ascending = false;
    }
    for (size_t m = 0; m < shadows.size(); ++m) {
        checked(shadows[m], "_mlist_clshad");
        if (m > 0 && shadows[m] < shadows[m - 1]) ascending = false;
    }
    PixelList kept;
    std::vector<float> refl;
    kept.reserve(ref.size());
    refl.reserve(ref.size());
    if (ascending) {
        size_t s = 0;
        for (size_t m = 0; m < ref.size(); ++m) {
            const int64_t i = ref[m];
            while (s < shadows.size() && shadows[s] < i) ++s;
            if (s < shadows.size() && shadows[s] == i) continue;
            kept.push_back(i);
            refl.push_back(_reflref_vect[static_cast<int64_t>(m)]);
        }
    } else {
        std::vector<uint8_t> x1(static_cast<size_t>(n), 0);
        // Read only where x1 is set, so left unfilled.
        NdArray<float> x2 = NdArray<float>::uninit(Shape{n});
        for (size_t m = 0; m < ref.size(); ++m) {
            x1[static_cast<size_t>(ref[m])] = 1;
            x2[ref[m]] = _reflref_vect[static_cast<int64_t>(m)];
        }
        for (const int64_t i : shadows) x1[static_cast<size_t>(i)] = 0;
        for (int64_t i = 0; i < n; ++i)
            if (x1[static_cast<size_t>(i)]) {
                kept.push_back(i);
                refl.push_back(x2[i]);
            }
    }
    _npref = static_cast<int64_t>(kept.size());
    _mlistref = std::move(kept);
    _reflref_vect = NdArray<float>::fromVector(std::move(refl));
}

}  // namespace vqr
