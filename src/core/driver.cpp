// The tile pipeline: every stage of one tile at one resolution, in its fixed order.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "cirrus/cirrus_height.h"
#include "core/VQR_Retrieval.h"
#include "core/image_cells.h"
#include "core/nadir_geometry.h"
#include "interfaces/errors.h"
#include "interfaces/pyformat.h"
#include "numerics/interpolation.h"
#include "numerics/large_blocks.h"
#include "numerics/visibility_index.h"

namespace vqr {
namespace {

// The eight atmospheric-function fields on the fine altitude levels and their saved copies.
using FineField = NdArray<float> VQR_Retrieval::*;
constexpr std::pair<FineField, FineField> kFineFieldSaves[] = {
    {&VQR_Retrieval::_lph, &VQR_Retrieval::_lph_save},     {&VQR_Retrieval::_e0th, &VQR_Retrieval::_e0th_save},
    {&VQR_Retrieval::_edifth, &VQR_Retrieval::_edifth_save}, {&VQR_Retrieval::_tdirh, &VQR_Retrieval::_tdirh_save},
    {&VQR_Retrieval::_tdifh, &VQR_Retrieval::_tdifh_save},   {&VQR_Retrieval::_tsunh, &VQR_Retrieval::_tsunh_save},
    {&VQR_Retrieval::_qh, &VQR_Retrieval::_qh_save},         {&VQR_Retrieval::_sphah, &VQR_Retrieval::_sphah_save},
};

const char* const T1 = "VQR_Retrieval: end of calculation terrain maps";
const char* const T2 = "VQR_Retrieval: start of AOT retrieval at 550nm";
const char* const T3 = "VQR_Retrieval: end of internal classification";
const char* const T4 = "VQR_Retrieval: end of interpolation LUTs";
const char* const T5 = "VQR_Retrieval: end retrieving reference pixels for dark areas";
const char* const T6 = "VQR_Retrieval: end of check for negative reflectance pixels";
const char* const T7 = "VQR_Retrieval: end of check for dense bright vegetation pixels";
const char* const T8 = "VQR_Retrieval: end of visibility index calculation";
const char* const T9 = "VQR_Retrieval: end of receiving atmospheric functions for all altitudes and visibilities";
const char* const T10 = "VQR_Retrieval: start of resampling visibility for %s m resolution";
const char* const T11 = "VQR_Retrieval: end of resampling visibility for %s m resolution";
const char* const T12 = "VQR_Retrieval: end of AOT retrieval at 550nm";
const char* const T13 = "VQR_Retrieval: start of water vapour retrieval";
const char* const T14 = "VQR_Retrieval: end of water vapour retrieval preparation";
const char* const T15 = "VQR_Retrieval: end of water vapour retrieval";
const char* const T16 = "VQR_Retrieval: preparation of surface reflectance retrieval";
const char* const T17 = "VQR_Retrieval: end of surface reflectance retrieval preparation";
const char* const T18 = "VQR_Retrieval: end of surface reflectance retrieval";
const char* const T19 = "VQR_Retrieval: end of rho retrieval step 2";
const char* const T20 = "VQR_Retrieval: rho retrieval step 2 has been disabled by configuration";

// The host's truth value of a configuration attribute.
bool truthy(const Value& v) {
    if (v.isNone()) return false;
    if (v.isBool()) return v.asBool();
    if (v.isInt()) return v.asInt() != 0;
    if (v.isReal()) return v.asReal() != 0.0;
    if (v.isText()) return !v.asText().empty();
    return !v.asList().empty();
}

// indexvis gives -1 for a visibility no interval holds (NaN): no index to go on with.
int64_t sceneIndex(const VQR_Retrieval& p, double visibility) {
    const int64_t i = indexvis(visibility, p._nvisx, p._vis_reg);
    if (i < 0)
        throw ConfigError("visibility " + pystr(Value(visibility)) + " km has no visibility index");
    return i;
}

// A mean index to the nearest integer, halves up. A mean outside the index range (a VIS
// raster that holds no visibility indices) has no visibility.
int64_t roundedIndex(const VQR_Retrieval& p, double mean) {
    const double i = std::trunc(mean + 0.5);
    if (!(i >= 0.0 && i < static_cast<double>(p._nvisx)))
        throw DomainError("mean visibility index " + pystr(Value(mean)) + " of the VIS raster is no visibility index");
    return static_cast<int64_t>(i);
}

// Mean visibility index of the 10 m path: over the vegetation and bare-soil pixels; without
// any, over every pixel with data (class code above 0). Summed in double, one pass, no
// widened copy of the tile.
struct IndexMean {
    double sum[2] = {0.0, 0.0};  // vegetation and bare soil; every pixel with data
    int64_t count[2] = {0, 0};
};

IndexMean visMean(const Raster& vis, const Raster& scl, int64_t vegetation, int64_t bareSoils) {
    IndexMean m;
    std::visit([&](const auto& v, const auto& s) {
        const int64_t n = v.size();
        for (int64_t i = 0; i < n; ++i) {
            const auto code = s[i];
            const double x = static_cast<double>(v[i]);
            if (code == vegetation || code == bareSoils) {
                m.sum[0] += x;
                ++m.count[0];
            }
            if (code > 0) {
                m.sum[1] += x;
                ++m.count[1];
            }
        }
    }, vis.variant(), scl.variant());
    return m;
}

}  // namespace

void VQR_Retrieval::process() {
    // Collaborators are read through the properties at each use, as a stage may replace them.
    const auto cfg = [this]() -> Config& { return *get_config(); };
    const auto tab = [this]() -> RasterTable& { return *get_tables(); };
    const auto log = [this]() -> Logger& { return *get_logger(); };
    const auto trial = [this] { return get_aerosol_detection() == "STARTED"; };
    // Tile-sized arrays freed by one band or stage are reused by the next.
    const large_blocks::Scope keepLargeBlocks;

    tab().setAcMode(true);
    _itarget = 1;
    open_input3();
    checkConfiguration();
    checkDem();

    // Terrain. A set-up that failed (a terrain raster missing, or elevations out of range)
    // leaves half-built terrain fields, so flat terrain replaces it.
    if (tab().hasBand(BandId::DEM)) {
        const std::optional<int64_t> ierror = dtm_array();
        if (ierror == 1) log().fatal("Error with DEM");
        if (ierror == 2) {
            log().warning("DEM slope may have a lot of steps");
            log().warning("Processing continues, but results may have artifacts");
        }
        if (ierror == 3) {
            log().info("slopes below 6 degrees and max height difference below 300 m");
            dtm_flat();
        }
        if (!ierror || ierror == 1) dtm_flat();
    } else {
        dtm_flat();
    }
    if (static_cast<int64_t>(_liback.size()) == _n_cols * _n_rows) log().fatal("scene has only background pixels");
    _time_dem = cfg().timestamp(T1);

    const auto geometry = set_nadir_geometry(cfg().getGrid("solze_arr"), cfg().getGrid("solaz_arr"),
                                             cfg().getGrid("vza_arr"), cfg().getGrid("vaa_arr"), _itilt);
    _thv = geometry[0];
    _phiv = geometry[1];
    _solze = geometry[2];
    _solaz = geometry[3];

    if (_icirrus > 0) calc_rho_cir_app();
    if (_icirrus > 0) calc_gamma_cir();
    if (_icirrus > 0) std::tie(_trwv945, _h1_cirrus) = read_wv_trans945_1375(_gamma_cir, *_solze, _h1_cirrus);

    ImageCells cells = image_cells(_n_rows, _n_cols, 915);
    _ny_cell = cells.ny_cell;
    _nx_cell = cells.nx_cell;
    _ycell = std::move(cells.ycell);
    _xcell = std::move(cells.xcell);

    if (cfg().getReal("resolution") > 10) {
        // Aerosol and visibility from the tile itself.
        const bool skip1 = false;
        const auto bandGuard = [&] { return _n_bands > 4 && !skip1; };
        cfg().timestamp(T2);

        _atmDataFn = cfg().getText("atmDataFn");
        altit3_atm();
        altit3v_atm();

        _visib_save = cfg().getReal("visibility");
        masking_hx();
        _visib = _visib_save;
        _visib_vnir = _visib;
        _time_masking = cfg().timestamp(T3);

        _visib_save = _visib;
        altit3v_atm();
        cfg().timestamp(T4);
        _visib = _visib_save;

        if (bandGuard() && _npref > 0) ref_pixel_wfov(0);
        _time_vismap = cfg().timestamp(T5);

        // The checks below refill these with the single-visibility layout; the visibility map
        // needs the all-visibility arrays back.
        for (const auto& [field, saved] : kFineFieldSaves) this->*saved = this->*field;

        if (bandGuard()) {
            if (_visib_forced > 0) {
                if (_npref > 0) {
                    check_negative_refl_wfov(_red_band);
                    check_negative_refl_wfov(_nir_band);
                    _mlist_cloud_rd = kZeroList;
                    _time_visiter = cfg().timestamp(T6);
                } else {
                    if (trial()) return;
                    _mlistref = PixelList{0};
                    ref_pixel_dbv_wfov();
                    _time_vismap = cfg().timestamp(T7);
                }
            } else {
                _meanvi = sceneIndex(*this, _visib);
            }
        }
        if (bandGuard()) {
            for (const auto& [field, saved] : kFineFieldSaves) this->*field = this->*saved;
            if (_npref == 0) _npref_percent = 0.0;
        }
        if (bandGuard()) {
            if (_npref > 0) {
                ref_pixel_vi_map_wfov();
                _time_vismap = cfg().timestamp(T8);
            } else {
                _meanvi = sceneIndex(*this, std::fabs(_visib));
                write_visindex_file_hx(NdArray<uint8_t>(Shape{_n_rows, _n_cols}, static_cast<uint8_t>(_meanvi)));
                altit3v_atm();
                cfg().timestamp(T9);
            }
        }
    } else {
        // 10 m: the scene visibility from the index raster of a 20 m or 60 m run.
        const std::string resolution = pystr(cfg().get("resolution"));
        cfg().timestamp(pyformat(T10, {Value(resolution)}));
        if (!tab().hasBand(BandId::VIS)) {
            const char* msg = "visibility index is required for 10 m processing, but not present";
            log().fatal(msg);
            throw Error(msg);
        }
        const Raster vis = tab().getBand(BandId::VIS);
        const Raster scl = tab().getBand(BandId::SCL);
        if (!(vis.shape() == scl.shape())) {
            const std::string msg = "VIS raster of shape " + vis.shape().str() + " does not match SCL raster of shape " +
                                    scl.shape().str();
            log().fatal(msg);
            throw ShapeError(msg);
        }
        const IndexMean m = visMean(vis, scl, _vegetation, _bareSoils);
        if (m.count[0] > 0) {
            _meanvi = roundedIndex(*this, m.sum[0] / static_cast<double>(m.count[0]));
        } else if (m.count[1] > 0) {
            log().info("no vegetation or bare-soil pixels: visibility index averaged over all pixels with data");
            _meanvi = roundedIndex(*this, m.sum[1] / static_cast<double>(m.count[1]));
        } else {
            log().info("no pixels with data: visibility index of the configured visibility");
            _meanvi = sceneIndex(*this, cfg().getReal("visibility"));
        }
        _visib = _visext.at(_meanvi);
        _visib_save = _visib;

        // Aerosol fit coefficients on every fine altitude level.
        NdArray<int64_t> levels(Shape{_n_alti});
        for (int64_t k = 0; k < _n_alti; ++k) levels[k] = k;
        const NdArray<double> a_aot = interpol(Raster(_a_aot_fit), Raster(_h_grid_aot), Raster(levels)).as<double>();
        const NdArray<double> b_aot = interpol(Raster(_b_aot_fit), Raster(_h_grid_aot), Raster(levels)).as<double>();
        _scene_av_aot = static_cast<float>(std::exp(a_aot.at(_iav_ele) + b_aot.at(_iav_ele) * std::log(_visext.at(_meanvi))));

        cfg().timestamp(pyformat(T11, {Value(resolution)}));
        masking_hx();
    }

    if (trial()) return;  // a trial of the aerosol-model choice ends after the aerosol stage
    cfg().timestamp(T12);

    if (cfg().getReal("iwaterwv") > 0) {
        _time_wvmap = cfg().timestamp(T13);
        const WvRetrievalInput wv = prepare_wv_retrieval();
        _time_wvmap = cfg().timestamp(T14);
        wv_retrieval_apda1(wv.nk1, wv.nk2, wv.nka, wv.dn1w, wv.dn2w, wv.dnabs, wv.dn0w, wv.w1, wv.w2);
        _time_wvmap = cfg().timestamp(T15);
    }

    cfg().timestamp(T16);
    const RhoRetrievalInput rho = prepare_rho_retrieval();
    cfg().timestamp(T17);
    // A step 1 that gave up leaves no bands for step 2: the run ends with that line.
    if (const auto gaveUp = rho_retrieval_step1(rho.nw, rho.ju, rho.li_stat, rho.b, rho.cnt_vege, rho.ga, rho.ga_nir))
        throw Error(*gaveUp);
    _time_scene = cfg().timestamp(T18);
    if (truthy(cfg().get("rho_retrieval_step2"))) {
        // Step 2 takes icloud and li_clear ahead of li_stat.
        rho_retrieval_step2(rho.nw, rho.ju, rho.cnt_nonback, rho.chan2win, rho.icloud, rho.li_clear, rho.li_stat, rho.b,
                            rho.cnt_vege, rho.ga, rho.ga_nir, rho.nch_wvp);
        _time_scene = cfg().timestamp(T19);
    } else {
        cfg().timestamp(T20);
    }

    log_file3();
    postprocess();
}

}  // namespace vqr
