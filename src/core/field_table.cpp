/*
 * Converts each state field of VQR_Retrieval to and from the FieldValue variant, and serves those
 * conversions as a table looked up by field name. Each Conv specialization gives a kind label, a
 * `to` that wraps a member's value and a `from` that checks the variant's alternative, then writes
 * the member or throws TypeError through refuse. makeField binds one member pointer to the Conv
 * for its type, producing a FieldAccess whose get and set closures do the reading and writing.
 * buildTable lists the fields through the F macro. fieldTable builds that vector once, and
 * findField's name map points into the same static vector.
 */
#include "core/field_table.h"

#include <map>
#include <type_traits>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"

namespace vqr {

namespace {

// How one C++ field type crosses the table. Array placeholders (rank 0) and the list
// placeholder {0} cross as the integer 0, as the host sees them.
template <class T>
struct Conv;

// Because it never returns, the `out = *s` and `out = *r` lines that follow a failed get_if are
// never reached with a null pointer.
[[noreturn]] void refuse(const std::string& kind) { throw TypeError("value cannot be stored in a field of kind " + kind); }

bool isNumber(const FieldValue& v) {
    return std::holds_alternative<bool>(v) || std::holds_alternative<int64_t>(v) || std::holds_alternative<double>(v);
}
// Precondition: isNumber(v). For any other alternative, std::get<double> throws
// std::bad_variant_access. A bool maps to 1.0 or 0.0.
double numberOf(const FieldValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (auto i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    return std::get<double>(v);
}
// Only the int64_t alternative with value 0 counts as the placeholder. A bool false or a double
// 0.0 does not, so those reach the ordinary checks and are refused by array fields.
bool isZeroInt(const FieldValue& v) {
    auto i = std::get_if<int64_t>(&v);
    return i && *i == 0;
}

template <>
struct Conv<int64_t> {
    static std::string kind() { return "int"; }
    static FieldValue to(int64_t v) { return v; }
    // Accepts an integer or a bool, with true stored as 1. A double is refused even when it is
    // integral, such as 3.0, so nothing is truncated silently.
    static void from(const FieldValue& v, int64_t& out) {
        if (auto i = std::get_if<int64_t>(&v)) { out = *i; return; }
        if (auto b = std::get_if<bool>(&v)) { out = *b ? 1 : 0; return; }
        refuse(kind());
    }
};

template <>
struct Conv<double> {
    static std::string kind() { return "float64"; }
    static FieldValue to(double v) { return v; }
    // Any of bool, int64_t or double is accepted. An int64_t above 2^53 loses precision in the
    // cast to double.
    static void from(const FieldValue& v, double& out) {
        if (!isNumber(v)) refuse(kind());
        out = numberOf(v);
    }
};

template <>
struct Conv<float> {
    static std::string kind() { return "float32"; }
    static FieldValue to(float v) { return static_cast<double>(v); }
    // Narrowing goes through double. For example, the integer 16777217 is stored as 16777216.0f.
    static void from(const FieldValue& v, float& out) {
        if (!isNumber(v)) refuse(kind());
        out = static_cast<float>(numberOf(v));
    }
};

template <>
struct Conv<std::string> {
    static std::string kind() { return "text"; }
    static FieldValue to(const std::string& v) { return v; }
    static void from(const FieldValue& v, std::string& out) {
        auto s = std::get_if<std::string>(&v);
        if (!s) refuse(kind());
        out = *s;
    }
};

template <>
struct Conv<std::vector<std::string>> {
    static std::string kind() { return "text list"; }
    static FieldValue to(const std::vector<std::string>& v) { return v; }
    static void from(const FieldValue& v, std::vector<std::string>& out) {
        auto s = std::get_if<std::vector<std::string>>(&v);
        if (!s) refuse(kind());
        out = *s;
    }
};

template <class T>
struct Conv<NdArray<T>> {
    static std::string kind() { return std::string(dtypeName(dtypeOf<T>())) + " array"; }
    // An array that isPlaceholder reports as a placeholder leaves as the integer 0. Any other
    // array is wrapped in a Raster that carries its element type.
    static FieldValue to(const NdArray<T>& v) {
        if (isPlaceholder(v)) return int64_t{0};
        return Raster(v);
    }
    static void from(const FieldValue& v, NdArray<T>& out) {
        // A scalar Raster (rank 0) is refused, so a host number other than 0 cannot replace an
        // array. Rasters of other ranks are converted to element type T by Raster::as.
        if (isZeroInt(v)) { out = zeroArray<T>(); return; }
        auto r = std::get_if<Raster>(&v);
        if (!r || r->shape().rank() == 0) refuse(kind());
        out = r->as<T>();
    }
};

template <>
struct Conv<Raster> {
    static std::string kind() { return "raster"; }
    static FieldValue to(const Raster& v) {
        if (isPlaceholder(v)) return int64_t{0};
        return v;
    }
    // The same rules as the typed arrays apply, except that the stored Raster keeps whatever
    // element type the incoming value has.
    static void from(const FieldValue& v, Raster& out) {
        if (isZeroInt(v)) { out = zeroRaster(); return; }
        auto r = std::get_if<Raster>(&v);
        if (!r || r->shape().rank() == 0) refuse(kind());
        out = *r;
    }
};

template <>
struct Conv<PixelList> {
    static std::string kind() { return "pixel list"; }
    static FieldValue to(const PixelList& v) {
        if (v == kZeroList) return int64_t{0};
        return Raster(NdArray<int64_t>::fromVector(v));
    }
    // The value must be a rank-1 Raster whose element type is not Float32 or Float64. Any other
    // element type is converted to int64_t. A float list such as [1.0, 2.0] is therefore refused
    // rather than rounded.
    static void from(const FieldValue& v, PixelList& out) {
        if (isZeroInt(v)) { out = kZeroList; return; }
        auto r = std::get_if<Raster>(&v);
        if (!r || r->shape().rank() != 1) refuse(kind());
        const DType t = r->dtype();
        if (t == DType::Float32 || t == DType::Float64) refuse(kind());
        out = r->as<int64_t>().toVector();
    }
};

// Two float32 arrays (the altitude grid): cross as one array, the first part's length kept.
template <>
struct Conv<std::pair<NdArray<float>, NdArray<float>>> {
    static std::string kind() { return "float32 array pair"; }
    // The first part comes first in the joined array, so parts of length 3 and 4 give one
    // 7-element float32 array.
    static FieldValue to(const std::pair<NdArray<float>, NdArray<float>>& v) {
        std::vector<float> all = v.first.toVector();
        all.insert(all.end(), v.second.begin(), v.second.end());
        return Raster(NdArray<float>::fromVector(std::move(all)));
    }
    // The split point is the current size of out.first, so the field must already hold a first
    // part of the intended length. With a first part of size 3, a 7-element array gives elements 0
    // to 2 to the first part and 3 to 6 to the second. Arrays shorter than that are refused, and
    // the integer 0 is refused because this kind has no placeholder case.
    static void from(const FieldValue& v, std::pair<NdArray<float>, NdArray<float>>& out) {
        auto r = std::get_if<Raster>(&v);
        if (!r || r->shape().rank() != 1 || r->shape()[0] < out.first.size()) refuse(kind());
        const std::vector<float> all = r->as<float>().toVector();
        const auto split = all.begin() + out.first.size();
        out.first = NdArray<float>::fromVector(std::vector<float>(all.begin(), split));
        out.second = NdArray<float>::fromVector(std::vector<float>(split, all.end()));
    }
};

template <class T>
struct Conv<std::optional<T>> {
    static std::string kind() { return Conv<T>::kind() + " or None"; }
    static FieldValue to(const std::optional<T>& v) {
        if (!v) return None{};
        return Conv<T>::to(*v);
    }
    // Conversion starts from the field's current value, or T{} when it is empty, because some
    // Conv::from read the existing state; the pair conversion reads out.first.size(). The result
    // is moved into `out` only after Conv<T>::from succeeds, so a refused value leaves the field
    // unchanged.
    static void from(const FieldValue& v, std::optional<T>& out) {
        if (std::holds_alternative<None>(v)) { out.reset(); return; }
        T value = out ? *out : T{};
        Conv<T>::from(v, value);
        out = std::move(value);
    }
};

template <class T>
FieldAccess makeField(const char* name, T VQR_Retrieval::*member) {
    return FieldAccess{
        name,
        Conv<T>::kind(),
        [member](const VQR_Retrieval& p) { return Conv<T>::to(p.*member); },
        [member](VQR_Retrieval& p, const FieldValue& v) { Conv<T>::from(v, p.*member); },
    };
}

// The name is stringized from the member identifier, so F(_nvis) gives the key "_nvis". The member
// pointer's type selects the Conv specialization at compile time, so a field whose type has no
// Conv does not compile.
#define F(name) makeField(#name, &VQR_Retrieval::name)

// The collaborator fields (_config, _logger, _tables) are objects, not values: the host reaches
// them through the properties.
std::vector<FieldAccess> buildTable() {
    // The order of this list is the order in which fieldTable returns the entries.
    return {
        F(_aerosolDetection),
        F(_hvx_version),
        F(_blue_band),
        F(_haze_band),
        F(_green_band),
        F(_red_band),
        F(_nir_band),
        F(_cirrus_band),
        F(_snow_band),
        F(_swir2_band),
        F(_n_bands),
        F(_n_bands_all),
        F(_sc_lp_blu),
        F(_nvis),
        F(_visarr),
        F(_depth),
        F(_nvisx),
        F(_visext),
        F(_vis_reg),
        F(_depthx),
        F(_n_alt),
        F(_n_alti),
        F(_n_alti1),
        F(_nzen),
        F(_altitude_grid),
        F(_radeg),
        F(_dtor),
        F(_a_aot_fit),
        F(_b_aot_fit),
        F(_h_grid_aot),
        F(_albref),
        F(_corrhaze),
        F(_iwv_model),
        F(_ibrdf),
        F(_ibrdf_ini),
        F(_itarget),
        F(_iwv_ndvi),
        F(_n_bands_min_interp),
        F(_mode_tiling),
        F(_nadj),
        F(_nadj_regions),
        F(_icatm),
        F(_npref),
        F(_itriang),
        F(_icl_shadow),
        F(_icirrus),
        F(_ihaze),
        F(_water_refl_thr_nir),
        F(_water_refl_thr_swir1),
        F(_beta_thr),
        F(_rel_saturation),
        F(_sc_bet),
        F(_thr_rho_red),
        F(_w995),
        F(_wvl_adj),
        F(_wvlhaze),
        F(_ratio_blu_red),
        F(_ratio_red_swir),
        F(_refl_cutoff),
        F(_iter_terrain),
        F(_itilt),
        F(_meanvi),
        F(_visib),
        F(_altit),
        F(_adj_km),
        F(_visib_ddv),
        F(_visib_forced),
        F(_visib_save),
        F(_visib_vnir),
        F(_wv_thr_cirrus),
        F(_dnScale),
        F(_noData),
        F(_saturatedDefective),
        F(_darkFeatures),
        F(_cloudShadows),
        F(_vegetation),
        F(_bareSoils),
        F(_water),
        F(_lowProbaClouds),
        F(_medProbaClouds),
        F(_highProbaClouds),
        F(_thinCirrus),
        F(_snowIce),
        F(_atmDataFn),
        F(_aerosolTypeBest),
        F(_dratio_aeros),
        F(_dratio_aeros_best),
        F(_first_band),
        F(_band_index),
        F(_first_row),
        F(_n_rows),
        F(_first_col),
        F(_n_cols),
        F(_nx_cell),
        F(_ny_cell),
        F(_xcell),
        F(_ycell),
        F(_solze),
        F(_solaz),
        F(_thv),
        F(_phiv),
        F(_time_dem),
        F(_time_masking),
        F(_time_vismap),
        F(_time_visiter),
        F(_time_wvmap),
        F(_time_scene),
        F(_nadj_pix),
        F(_n_refl),
        F(_suu1),
        F(_nuu1),
        F(_relazi),
        F(_lut_lp5),
        F(_lut_rt5),
        F(_n_rt5),
        F(_nwvl5),
        F(_xnodes5),
        F(_x_cell5),
        F(_nnodes5),
        F(_lp),
        F(_q),
        F(_e0t),
        F(_edift),
        F(_spha),
        F(_tsun),
        F(_tdir),
        F(_tdif),
        F(_ediftx),
        F(_edifth),
        F(_e0th),
        F(_e0tx),
        F(_lph),
        F(_lpx),
        F(_qx),
        F(_qh),
        F(_sphah),
        F(_tsunh),
        F(_tsunx),
        F(_tdifh),
        F(_tdifx),
        F(_tdirh),
        F(_tdirx),
        F(_sphax),
        F(_lph_save),
        F(_e0th_save),
        F(_edifth_save),
        F(_tdirh_save),
        F(_tdifh_save),
        F(_tsunh_save),
        F(_qh_save),
        F(_sphah_save),
        F(_edifth_cell),
        F(_e0th_cell),
        F(_lph_cell),
        F(_qh_cell),
        F(_sphah_cell),
        F(_tsunh_cell),
        F(_cntback),
        F(_liback),
        F(_cnt_nonb),
        F(_cbeta),
        F(_elmax),
        F(_eclass),
        F(_iav_ele),
        F(_li_nonback),
        F(_vsky),
        F(_ele_class),
        F(_altitude_grid_km),
        F(_litopo_shad),
        F(_np_toposhad),
        F(_bandm5),
        F(_bandm4),
        F(_bandm3),
        F(_bandm1),
        F(_np_cloud),
        F(_np_cloudw),
        F(_np_clshad),
        F(_np_haze),
        F(_np_hazew),
        F(_np_shadow_all),
        F(_np_snow),
        F(_np_water),
        F(_np_clear),
        F(_np_shadow),
        F(_np_land),
        F(_mlist_haze),
        F(_mlist_cloud),
        F(_mlist_cloudw),
        F(_mlist_water),
        F(_mlist_shad),
        F(_mlist_clear),
        F(_mlist_clshad),
        F(_mlist_shadow_all),
        F(_mlistref),
        F(_background),
        F(_h1_cirrus),
        F(_trwv945),
        F(_gamma_cir),
        F(_gamma_land),
        F(_gamma_water),
        F(_wvl_gamma),
        F(_arr_gamma),
        F(_rho_cir_app),
        F(_npref_dbv),
        F(_npref_percent),
        F(_dn),
        F(_ivisrpix),
        F(_iav_ele_ref),
        F(_meanvi_ddv),
        F(_reflref_vect),
        F(_reflvis),
        F(_thre_refl_swir),
        F(_vskyc),
        F(_cbetac),
        F(_depthinc),
        F(_dn_gre),
        F(_eclass1),
        F(_meanvi_dbv),
        F(_visib_dbv),
        F(_meanvis),
        F(_mlistref_dbv),
        F(_mlistref_save),
        F(_reflref_vect_save),
        F(_iscale_path),
        F(_scene_av_aot),
        F(_keff),
        F(_lp_red),
        F(_lp_blu),
        F(_meanvi_check_neg),
        F(_refl_red_av),
        F(_refl_blu_av),
        F(_visib_check_neg),
        F(_visib_iter),
        F(_lp_red_scene),
        F(_bxx_band),
        F(_n_rows_rd),
        F(_n_cols_rd),
        F(_cntback_rd),
        F(_eclass_rd),
        F(_mlist_cloud_rd),
        F(_mlist_haze_rd),
        F(_reflref_vect1),
        F(_es),
        F(_fwhm),
        F(_reflter),
        F(_wvlsen),
        F(_c0),
        F(_c1),
        F(_ch1130),
        F(_ch1130a1),
        F(_ch1130a2),
        F(_ch1130w1),
        F(_ch1130w2),
        F(_ch940a1),
        F(_ch940a2),
        F(_ch940w1),
        F(_ch940w2),
        F(_iabs_region),
        F(_band_index_wvdepend),
        F(_e0t_fit),
        F(_e0t_all),
        F(_edift_all),
        F(_edift_fit),
        F(_iwin1_chan),
        F(_iwin1_region),
        F(_iabs_chan),
        F(_lp_fit),
        F(_lp_all),
        F(_measure_ch),
        F(_measure_c),
        F(_reference_c),
        F(_reference_c2),
        F(_spha_all),
        F(_tsun_all),
        F(_tsun_fit),
        F(_tdir_all),
        F(_q_all),
        F(_tdif_all),
        F(_q_fit),
        F(_spha_fit),
        F(_uu1_altit),
        F(_uu1_altit_save),
        F(_uu1),
        F(_uu1_interp),
        F(_uu1_interp3),
        F(_reference_cube),
        F(_measurement_cube),
        F(_anz_mea),
        F(_anz_ref),
        F(_coef),
        F(_coef1),
        F(_datyp),
        F(_edift_fit_cell),
        F(_e0t_fit_cell),
        F(_hlevels),
        F(_heights),
        F(_lp_fit_cell),
        F(_lutconv),
        F(_n_lines),
        F(_n_pixels),
        F(_n_fact),
        F(_reference_ch),
        F(_tsun_fit_cell),
        F(_u500m),
        F(_wv_av),
        F(_wvrange),
        F(_wvlarr),
        F(_w_pos_it),
        F(_nk_wv),
        F(_n_wv_refch),
        F(_band_saturated),
        F(_neg_channels),
        F(_neg_pixels_channels),
        F(_neg_pixels_percent),
        F(_cnt_brdf),
        F(_gap),
        F(_nkl_save),
        F(_refl_w1),
        F(_ibns_save),
        F(_eclass_sub),
        F(_e0tw),
        F(_ediftw),
        F(_tsunw),
        F(_e0ty),
        F(_edifty),
        F(_hot_level_cl),
        F(_hot_level_hi),
        F(_ihot_compress),
        F(_ihot_dynr),
        F(_ihot_mask),
        F(_iwat_shd),
        F(_iproc_opt),
        F(_ch2_cvr),
        F(_ch1_cvr),
        F(_n_bands1),
        F(_ntx_nty),
    };
}

#undef F

}  // namespace

// The function-local static is initialized on the first call, and C++11 makes that initialization
// thread-safe. The vector is never changed afterwards, so the addresses of its elements stay valid
// for the rest of the program.
const std::vector<FieldAccess>& fieldTable() {
    static const std::vector<FieldAccess> table = buildTable();
    return table;
}

const FieldAccess* findField(const std::string& name) {
    // The index is built once, from pointers into the static table. If two entries shared a name,
    // the later one would overwrite the earlier one in the map.
    static const std::map<std::string, const FieldAccess*> index = [] {
        std::map<std::string, const FieldAccess*> m;
        for (const auto& f : fieldTable()) m[f.name] = &f;
        return m;
    }();
    // The lookup is exact and case-sensitive. An unknown name gives nullptr instead of throwing,
    // so callers must check the result.
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace vqr
