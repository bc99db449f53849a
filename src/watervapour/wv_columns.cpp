// Atmospheric functions per standard water-vapour column and their fits against the column
// remaining above each fine altitude level (ln y = c0 + c1 * sqrt(u), over segments of three
// neighbouring columns).
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "atmosphere/atm_functions.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "interfaces/resampler.h"
#include "watervapour/wv_columns.h"
#include "watervapour/wv_table_files.h"

namespace vqr {
namespace {

// Nominal columns of the season, stored as _uu1 after the per-column pass; their count is not
// compared with the number of table files.
const std::vector<int64_t> kSummerColumns{400, 1000, 2000, 2900, 4000, 5000};
const std::vector<int64_t> kWinterColumns{200, 400, 800, 1100};

// Text after the last '/', or the whole path when it has none; only used in the log line.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Restores the 100 m column table and the table file name unless the pass completes.
struct PassGuard {
    VQR_Retrieval& r;
    NdArray<float> uu1_altit;
    std::optional<std::string> atmDataFn;
    bool done = false;
    // Both members are copied at construction; the destructor writes the copies back when the pass
    // leaves without setting done, as on a thrown error.
    explicit PassGuard(VQR_Retrieval& p) : r(p), uu1_altit(p._uu1_altit), atmDataFn(p._atmDataFn) {}
    ~PassGuard() {
        if (done) return;
        r._uu1_altit = std::move(uu1_altit);
        r._atmDataFn = std::move(atmDataFn);
    }
};

}  // namespace

// Example: 5 columns give 6 coefficients, that is three segments; any count outside 4..6 gives 4.
int64_t fitCoefficientCount(int64_t nuu1) {
    return (nuu1 >= 4 && nuu1 <= 6) ? 2 * (nuu1 - 2) : 4;
}

std::pair<double, double> sqrtLawLine(const double* u, const float* y) {
    double xs[3], ls[3];
    for (int k = 0; k < 3; ++k) {
        xs[k] = std::sqrt(u[k]);
        // ln y of the float32 function; y <= 0 counts as the smallest normal float32, so
        // no absurd coefficient comes out of the logarithm of 0 or of a negative value.
        float v = y[k];
        if (!(v > 0.0f) && !std::isnan(v)) v = FLT_MIN;
        float l = std::log(v);
        // A NaN input passes the floor above unchanged and ends as 0 here; an infinite logarithm
        // is clipped to the largest finite float32.
        if (std::isnan(l)) l = 0.0f;
        else if (std::isinf(l)) l = l > 0 ? FLT_MAX : -FLT_MAX;
        ls[k] = l;
    }
    // Example: u = {1, 4, 9} gives x = {1, 2, 3}; with ln y = {0, 1, 2} the means are 2 and 1, sxy
    // = sxx = 2, so c1 = 1 and c0 = 1 - 2 = -1.
    const double mx = (xs[0] + xs[1] + xs[2]) / 3.0, my = (ls[0] + ls[1] + ls[2]) / 3.0;
    double sxy = 0.0, sxx = 0.0;
    for (int k = 0; k < 3; ++k) {
        sxy += (xs[k] - mx) * (ls[k] - my);
        sxx += (xs[k] - mx) * (xs[k] - mx);
    }
    // Equal abscissae: the minimum-norm answer of the least-squares system, as lstsq gives.
    if (sxx == 0.0) {
        // With all three x equal to a, every (c0, c1) with c0 + a c1 = my fits equally; the
        // shortest of them is my (1, a) / (1 + a^2).
        const double d = 1.0 + xs[0] * xs[0];
        return {my / d, my * xs[0] / d};
    }
    const double c1 = sxy / sxx;
    return {my - c1 * mx, c1};
}

void VQR_Retrieval::apda1_lut_constvis_hx(std::optional<int64_t> ishort) {
    Config& cfg = *get_config();
    Logger& log = *get_logger();
    // With ishort 1 the pass stops once the all-column arrays and the configured file's functions
    // are rebuilt, and no fit is made.
    const bool shortPass = ishort.value_or(0) == 1;

    const std::string season = cfg.getText("midLatitude");
    const std::vector<int64_t>* nominal = season == "SUMMER" ? &kSummerColumns : season == "WINTER" ? &kWinterColumns : nullptr;
    if (!nominal) {
        log.fatal("midLatitude must be SUMMER or WINTER");
        throw ConfigError("midLatitude must be SUMMER or WINTER, not '" + season + "'");
    }
    const std::string configured = cfg.getText("atmDataFn");
    // The token needs '_wv' followed by at least two more characters.
    const size_t wvAt = configured.rfind("_wv");
    if (wvAt == std::string::npos || configured.size() < wvAt + 5) {
        log.fatal("atmDataFn carries no water vapour token (_wvNN)");
        throw ConfigError("atmDataFn carries no water vapour token (_wvNN): " + configured);
    }
    const std::vector<std::string> files = waterVapourTableFiles(configured, season);
    const int64_t nuu1 = static_cast<int64_t>(files.size());

    // From here on _atmDataFn and _uu1_altit may change; any exception before done is set restores
    // both.
    PassGuard guard(*this);
    _nuu1 = nuu1;
    const int64_t nba = _n_bands_all, nal = _n_alti;
    const Shape allShape{nba, nal, nuu1};
    NdArray<float> lp(allShape, 0.0f), e0t(allShape, 0.0f), edif(allShape, 0.0f), spha(allShape, 0.0f), tdir(allShape, 0.0f),
        q(allShape, 0.0f), tdif(allShape, 0.0f);
    // Pointers to members, so each pass reads the arrays altit3_atm has just rebuilt, not copies
    // taken before the loop.
    const std::pair<NdArray<float>*, const NdArray<float> VQR_Retrieval::*> copies[] = {
        {&lp, &VQR_Retrieval::_lph},     {&e0t, &VQR_Retrieval::_e0th}, {&edif, &VQR_Retrieval::_edifth},
        {&tdir, &VQR_Retrieval::_tdirh}, {&spha, &VQR_Retrieval::_sphah}, {&q, &VQR_Retrieval::_qh},
        {&tdif, &VQR_Retrieval::_tdifh}};
    // Each pass points _atmDataFn at one column's table and recomputes the single-file functions
    // [nba, nal]. These land in slice k of [nba, nal, nuu1], where the column index runs fastest.
    for (int64_t k = 0; k < nuu1; ++k) {
        _atmDataFn = files[static_cast<size_t>(k)];
        log.info("generating grid for altitude with aerosol file name: " + baseName(*_atmDataFn));
        altit3_atm();
        for (const auto& [all, single] : copies) {
            const NdArray<float>& h = this->*single;
            if (h.rank() != 2 || h.dim(0) != nba || h.dim(1) != nal)
                throw ShapeError("atmospheric functions of " + h.shape().str() + " where " + Shape{nba, nal}.str() + " was expected");
            for (int64_t b = 0; b < nba; ++b)
                for (int64_t l = 0; l < nal; ++l) (*all)[(b * nal + l) * nuu1 + k] = h[b * nal + l];
        }
    }
    // A missing solar zenith counts as 0.
    NdArray<float> tsun = sunPathTransmittance(tdir, static_cast<double>(_solze.value_or(0.0f)), true);
    _lp_all = std::move(lp);
    _e0t_all = std::move(e0t);
    _edift_all = std::move(edif);
    _spha_all = std::move(spha);
    _tdir_all = std::move(tdir);
    _q_all = std::move(q);
    _tdif_all = std::move(tdif);
    _tsun_all = std::move(tsun);
    _uu1 = NdArray<int64_t>::fromVector(*nominal);
    _uu1_interp = NdArray<double>::zeros(Shape{nuu1});

    // Rerunning with the configured file leaves the single-file arrays of that file rather than of
    // the last column.
    _atmDataFn = configured;
    altit3_atm();
    if (shortPass) {
        guard.done = true;
        return;
    }

    // Fits cover the first min(_n_bands, _n_refl) bands, with _n_bands when _n_refl is unset.
    const int64_t nb = std::min(_n_bands, _n_refl.value_or(_n_bands));
    const int64_t ncf = fitCoefficientCount(nuu1);
    if (_uu1_altit.rank() != 2 || _uu1_altit.dim(1) < nuu1)
        throw ShapeError("the water-vapour column table " + _uu1_altit.shape().str() + " does not fit the season");
    if (nb > nba) throw ShapeError("more fitted bands than atmospheric-function bands");
    _uu1_altit_save = _uu1_altit;
    // Column remaining above every fine level: level l sits at row l / 5 of the 100 m table.
    std::vector<double> x(static_cast<size_t>(nal)), y(static_cast<size_t>(nuu1));
    // Fine level l sits at row l / 5 computed in float32, e.g. l = 7 at 1.4; column k sits at k.
    for (int64_t l = 0; l < nal; ++l) x[static_cast<size_t>(l)] = static_cast<double>(static_cast<float>(l) / 5.0f);
    for (int64_t k = 0; k < nuu1; ++k) y[static_cast<size_t>(k)] = static_cast<double>(k);
    // Read below as [nal, nuu1]: the value at l * nuu1 + s is the first of three neighbouring
    // columns at level l.
    const NdArray<double> fine = rectBivariateSpline(x, y, _uu1_altit.astype<double>());

    const Shape fitShape{nb, nal, ncf};
    NdArray<float> lpF(fitShape, 0.0f), e0tF(fitShape, 0.0f), edifF(fitShape, 0.0f), tsunF(fitShape, 0.0f), qF(fitShape, 0.0f),
        sphaF(fitShape, 0.0f);
    const std::pair<NdArray<float>*, const NdArray<float>*> fits[] = {
        {&lpF, &_lp_all}, {&e0tF, &_e0t_all}, {&edifF, &_edift_all}, {&tsunF, &_tsun_all}, {&qF, &_q_all}, {&sphaF, &_spha_all}};
    NdArray<float> interp3(Shape{3}, 0.0f);
    // Segment s uses columns s, s + 1 and s + 2 and writes c0, c1 to positions 2s, 2s + 1 of [nb,
    // nal, ncf]; with 5 columns the segments are 0-2, 1-3 and 2-4.
    for (int64_t s = 0; s < ncf / 2; ++s)
        for (int64_t b = 0; b < nb; ++b)
            for (int64_t l = 0; l < nal; ++l) {
                const double* u = fine.data() + l * nuu1 + s;
                for (const auto& [fit, all] : fits) {
                    const auto [c0, c1] = sqrtLawLine(u, all->data() + (b * nal + l) * nuu1 + s);
                    (*fit)[(b * nal + l) * ncf + 2 * s] = static_cast<float>(c0);
                    (*fit)[(b * nal + l) * ncf + 2 * s + 1] = static_cast<float>(c1);
                }
                // u does not depend on the band, so interp3 holds the three columns of the last
                // segment at the last fine level.
                if (s == ncf / 2 - 1 && b == nb - 1 && l == nal - 1)
                    for (int k = 0; k < 3; ++k) interp3[k] = static_cast<float>(u[k]);
            }
    _lp_fit = std::move(lpF);
    _e0t_fit = std::move(e0tF);
    _edift_fit = std::move(edifF);
    _tsun_fit = std::move(tsunF);
    _q_fit = std::move(qF);
    _spha_fit = std::move(sphaF);
    _uu1_interp3 = std::move(interp3);
    // Puts back the table as it stood before the spline, and done keeps the guard from undoing the
    // pass.
    _uu1_altit = _uu1_altit_save;
    guard.done = true;
}

}  // namespace vqr
