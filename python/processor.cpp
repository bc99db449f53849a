// The class VQR_Retrieval: methods, the four properties and the state fields as attributes.
#include <pybind11/pybind11.h>


#include "adapters.h"
#include "binding.h"
#include "convert.h"
#include "atmosphere/lut_file.h"
#include "core/VQR_Retrieval.h"
#include "core/field_table.h"
#include "module.h"

namespace vqr::py {

namespace {

using Class = pb::class_<VQR_Retrieval>;

// An array that still holds the placeholder integer 0 is the integer 0 for the host.
template <class T>
pb::object arrayOrZero(const NdArray<T>& a) {
    // The host has always seen an unfilled field as the integer 0 and not as an array, so
    // isPlaceholder chooses between 0 and the converted array.
    return isPlaceholder(a) ? pb::object(pb::int_(0)) : pb::object(fromArray(a));
}
pb::object rasterOrZero(const Raster& r) { return isPlaceholder(r) ? pb::object(pb::int_(0)) : pb::object(fromRaster(r)); }

// A method bound by the generic binder: the call's values converted to the stage's C++ types,
// its result handed back through `wrap` (by default the plain conversion).
template <class R, class... A, size_t... I, class Wrap>
pb::object callStage(VQR_Retrieval& self, R (VQR_Retrieval::*f)(A...), const std::vector<pb::object>& a,
                     const std::vector<std::string>& names, std::index_sequence<I...>, const Wrap& wrap) {
    // A stage that returns void is always reported to the host as None, and wrap is never called
    // for it.
    if constexpr (std::is_void_v<R>) {
        (self.*f)(argAs<A>(a[I], names[I].c_str())...);
        return pb::none();
    } else {
        return wrap((self.*f)(argAs<A>(a[I], names[I].c_str())...));
    }
}

struct Plain {
    template <class T>
    pb::object operator()(const T& v) const { return toPy(v); }
};

template <class R, class... A, class Wrap = Plain>
void stage(Class& cls, const char* name, R (VQR_Retrieval::*f)(A...), std::vector<std::string> params = {},
           std::vector<pb::object> defaults = {}, Wrap wrap = {}) {
    Signature sig(name, params, std::move(defaults));
    // The signature, member pointer and wrapper are copied into the closure, and bindCall matches
    // positional and keyword arguments against that signature on each call.
    cls.def(name, [sig, f, wrap](VQR_Retrieval& self, pb::args args, pb::kwargs kwargs) {
        return callStage(self, f, bindCall(sig, args, kwargs), sig.params, std::index_sequence_for<A...>{}, wrap);
    });
}

// The host's false for a result that holds no value.
template <class T>
pb::object falseIfNone(const std::optional<T>& v) {
    // An empty optional becomes False, and a present value is converted as usual.
    return v ? toPy(*v) : pb::object(pb::bool_(false));
}

std::shared_ptr<Config> configOf(const pb::object& o) {
    // None clears the collaborator, which reaches VQR_Retrieval as a null pointer; any other host
    // object is wrapped in its adapter.
    return o.is_none() ? nullptr : std::make_shared<PyConfig>(o);
}
std::shared_ptr<RasterTable> tablesOf(const pb::object& o) {
    return o.is_none() ? nullptr : std::make_shared<PyRasterTable>(o);
}
std::shared_ptr<Logger> loggerOf(const pb::object& o) {
    return o.is_none() ? nullptr : std::make_shared<PyLogger>(o);
}

[[noreturn]] void noAttribute(const std::string& name) {
    // The translator registered for the module turns this into Python's AttributeError, which is
    // what getattr defaults and hasattr rely on.
    throw AttributeError(name, "'VQR_Retrieval' object has no attribute '" + name + "'");
}

// The look-up tables are held with their last three axes merged (rank 5); the host sees them
// in their full rank 7: _lut_lp5 [nview, n_alt, nzen, nvis, 7, nwvl5, 1] and _lut_rt5
// [nview, n_alt, nzen, nvis, 1, nwvl5, 5]. Any other value passes as it is.
bool isLutTable(const std::string& name) { return name == "_lut_lp5" || name == "_lut_rt5"; }

pb::object lutAsHeld(const std::string& name, pb::object value) {
    if (!isLutTable(name) || !pb::isinstance<pb::array>(value)) return value;
    const auto a = pb::reinterpret_borrow<pb::array>(value);
    // Only a rank-5 array is expanded, and an array whose last axis cannot be split evenly passes
    // unchanged; for _lut_lp5 a last axis of 3 * kLutAzimuths becomes kLutAzimuths by 3 by 1.
    if (a.ndim() != 5) return value;
    const pb::ssize_t last = a.shape(4);
    const bool lp = name == "_lut_lp5";
    const pb::ssize_t inner = lp ? kLutAzimuths : kLutTransfer;
    if (last % inner != 0) return value;
    const pb::ssize_t bands = last / inner;
    // The reshape is NumPy's C order, so in _lut_lp5 the azimuth index varies slowest within the
    // merged axis, while in _lut_rt5 the transfer index varies fastest.
    return a.attr("reshape")(pb::make_tuple(a.shape(0), a.shape(1), a.shape(2), a.shape(3), lp ? inner : 1, bands, lp ? 1 : inner));
}

pb::object lutAsStored(const std::string& name, const pb::handle& value) {
    pb::object v = pb::reinterpret_borrow<pb::object>(value);
    if (!isLutTable(name) || !pb::isinstance<pb::array>(value)) return v;
    const auto a = pb::reinterpret_borrow<pb::array>(value);
    if (a.ndim() != 7) return v;
    // The inverse of lutAsHeld: any rank-7 array given under these names is merged back to rank 5,
    // the last axis being the product of the last three; arrays of other ranks are stored as they
    // come.
    return a.attr("reshape")(pb::make_tuple(a.shape(0), a.shape(1), a.shape(2), a.shape(3), a.shape(4) * a.shape(5) * a.shape(6)));
}

// The state fields as instance attributes, from the one table of fields.
pb::object getField(pb::object self, const std::string& name) {
    VQR_Retrieval& p = self.cast<VQR_Retrieval&>();
    // The table of fields is searched first, so a field name always wins over a collaborator or
    // property of the same name.
    if (const FieldAccess* f = findField(name)) return lutAsHeld(name, fromField(f->get(p)));
    // The collaborator fields behind the properties.
    if (name == "_config") return hostObject(p.get_config());
    if (name == "_tables") return hostObject(p.get_tables());
    if (name == "_logger") return hostObject(p.get_logger());
    if (name == "_aerosolDetection") return pb::str(p.get_aerosol_detection());
    // A property whose getter failed: its own error, not a missing attribute.
    pb::object type = pb::type::of(self);
    // Python also calls __getattr__ when a property's getter raised AttributeError; invoking that
    // descriptor's __get__ again lets the getter's own error reach the host instead of the generic
    // message.
    if (pb::hasattr(type, name.c_str())) return type.attr(name.c_str()).attr("__get__")(self, type);
    noAttribute(name);
}

void setField(pb::object self, const std::string& name, pb::object value) {
    VQR_Retrieval& p = self.cast<VQR_Retrieval&>();
    if (const FieldAccess* f = findField(name)) {
        // Because __setattr__ replaces every assignment, field names are caught here first; the
        // value is reshaped to its stored rank and converted to the field's kind.
        f->set(p, toField(lutAsStored(name, value), f->kind));
        return;
    }
    if (name == "_config") return p.set_config(configOf(value));
    if (name == "_tables") return p.set_tables(tablesOf(value));
    if (name == "_logger") return p.set_logger(loggerOf(value));
    // cast<std::string> accepts only a str; any other value raises pybind11's cast error instead
    // of going through argAs.
    if (name == "_aerosolDetection") return p.set_aerosol_detection(value.cast<std::string>());
    // Properties and the host's own attributes.
    if (PyObject_GenericSetAttr(self.ptr(), pb::str(name).ptr(), value.ptr()) != 0) throw pb::error_already_set();
}

// The point comes back holding the five cell fractions, as the caller's own array or list.
pb::object interpolLut5(VQR_Retrieval& self, const pb::object& vtest) {
    // vtest must convert to exactly five doubles; interpol_lut5 overwrites point with the cell
    // fractions while it computes its result.
    auto point = argAs<std::array<double, 5>>(vtest, "vtest");
    pb::object result = toPy(self.interpol_lut5(point));
    if (pb::isinstance<pb::array>(vtest)) {
        const auto a = pb::reinterpret_borrow<pb::array>(vtest);
        // A writeable array receives the fractions reshaped to its own shape and cast to its own
        // dtype; a read-only array is left as it was.
        if (a.writeable()) numpy().attr("copyto")(vtest, toPy(point).attr("reshape")(a.attr("shape")), pb::arg("casting") = "unsafe");
    } else if (pb::isinstance<pb::list>(vtest)) {
        // A list receives five Python floats in place; a tuple or any other sequence is left
        // unchanged.
        for (size_t d = 0; d < point.size(); ++d) vtest[pb::int_(d)] = pb::float_(point[d]);
    }
    return result;
}

}  // namespace

void registerProcessor(pb::module_& m) {
    pb::options options;
    options.disable_function_signatures();

    // dynamic_attr gives each instance a dictionary, where the generic setter in setField keeps
    // the host's own attributes.
    Class cls(m, "VQR_Retrieval", pb::dynamic_attr());

    stage(cls, "chkBool", &VQR_Retrieval::chkBool, {"key", "value"});
    cls.def(pb::init([](pb::object config, pb::object tables) {
                // Only the configuration is required; tables defaults to None, which reaches the
                // constructor as a null pointer.
                if (config.is_none()) throw TypeError("VQR_Retrieval needs a configuration");
                return std::make_unique<VQR_Retrieval>(configOf(config), tablesOf(tables));
            }),
            pb::arg("config"), pb::arg("tables") = pb::none());

    cls.def("get_aerosol_detection", [](VQR_Retrieval& p) { return p.get_aerosol_detection(); });
    cls.def("set_aerosol_detection", [](VQR_Retrieval& p, pb::object v) { p.set_aerosol_detection(argAs<std::string>(v, "value")); },
            pb::arg("value"));
    cls.def("del_aerosol_detection", &VQR_Retrieval::del_aerosol_detection);
    cls.def("get_logger", [](VQR_Retrieval& p) { return hostObject(p.get_logger()); });
    cls.def("set_logger", [](VQR_Retrieval& p, pb::object v) { p.set_logger(loggerOf(v)); }, pb::arg("value"));
    cls.def("del_logger", &VQR_Retrieval::del_logger);
    cls.def("get_tables", [](VQR_Retrieval& p) { return hostObject(p.get_tables()); });
    cls.def("set_tables", [](VQR_Retrieval& p, pb::object v) { p.set_tables(tablesOf(v)); }, pb::arg("value"));
    cls.def("del_tables", &VQR_Retrieval::del_tables);
    // The host's exit(-1): the interpreter's own termination request.
    cls.def("__exit__", [](VQR_Retrieval&) {
        PyErr_SetObject(PyExc_SystemExit, pb::int_(-1).ptr());
        // SystemExit(-1) is set as the current Python error, and error_already_set carries it out
        // of the call unchanged.
        throw pb::error_already_set();
    });
    // Destruction logs "Module VQR_Retrieval deleted" from the C++ destructor; a Python __del__
    // as well would log it twice.
    cls.def("get_config", [](VQR_Retrieval& p) { return hostObject(p.get_config()); });
    cls.def("set_config", [](VQR_Retrieval& p, pb::object v) { p.set_config(configOf(v)); }, pb::arg("value"));
    cls.def("del_config", &VQR_Retrieval::del_config);

    pb::object property = pb::module_::import("builtins").attr("property");
    // Each property is assembled from the get_, set_ and del_ methods bound above, so they must be
    // registered before this loop; only aerosolDetection maps to an accessor name that differs
    // from its own.
    for (const char* name : {"tables", "config", "logger", "aerosolDetection"}) {
        const std::string accessor = std::string(name) == "aerosolDetection" ? "aerosol_detection" : name;
        cls.attr(name) = property(cls.attr(("get_" + accessor).c_str()), cls.attr(("set_" + accessor).c_str()),
                                  cls.attr(("del_" + accessor).c_str()), VQR_Retrieval::propertyDoc(name));
    }

    using P = VQR_Retrieval;
    pb::object none = pb::none();
    stage(cls, "checkConfiguration", &P::checkConfiguration);
    stage(cls, "calc_rho_cir_app", &P::calc_rho_cir_app);
    stage(cls, "calc_gamma_cir", &P::calc_gamma_cir);
    stage(cls, "scatter_red_cir", &P::scatter_red_cir,
          {"niter", "mean_red", "sig_red", "x1", "x2", "rho_red_app", "rho_cir_app", "d_in", "gamma_in"});
    stage(cls, "iterate_scatter_red_cir", &P::iterate_scatter_red_cir, {"ired", "rho_red_app", "rho_cir_app"});
    stage(cls, "process", &P::process);
    stage(cls, "automaticAerosolDetection", &P::automaticAerosolDetection);
    stage(cls, "calcDratioAerosol", &P::calcDratioAerosol);
    stage(cls, "postprocess", &P::postprocess);
    stage(cls, "open_input3", &P::open_input3);
    stage(cls, "log_file3", &P::log_file3);
    cls.def("interpol_lut5", [](VQR_Retrieval& self, pb::args args, pb::kwargs kwargs) {
        // interpol_lut5 is bound by hand rather than through stage because it writes the fractions
        // back into the caller's vtest.
        return interpolLut5(self, bindCall(Signature("interpol_lut5", {"vtest"}), args, kwargs)[0]);
    });
    stage(cls, "read_atm_hyper_hx", &P::read_atm_hyper_hx);
    stage(cls, "read3v_atm_hyper_hx", &P::read3v_atm_hyper_hx);
    stage(cls, "altit3_atm", &P::altit3_atm);
    stage(cls, "altit3v_atm", &P::altit3v_atm);
    stage(cls, "load_sensor_hx_hs", &P::load_sensor_hx_hs);
    stage(cls, "write_visindex_file_hx", &P::write_visindex_file_hx, {"bandvis"});
    stage(cls, "mask_veget_swir_hx", &P::mask_veget_swir_hx, {"cnt1"});
    stage(cls, "calcapda", &P::calcapda, {"reference_cube", "measurement_cube"});
    // `group` is never read and takes any value; `iter` acts by its presence; a range of other
    // than two values means the default range.
    cls.def("apda_qualut", [sig = Signature("apda_qualut", {"group", "two", "rng"}, {none, none, none})](
                               VQR_Retrieval& self, pb::args args, pb::kwargs kwargs) {
        const std::vector<pb::object> a = bindCall(sig, args, kwargs);
        std::optional<std::array<double, 2>> rng;
        if (!a[2].is_none()) {
            const std::vector<double> v = argAs<std::vector<double>>(a[2], "rng");
            if (v.size() == 2) rng = std::array<double, 2>{v[0], v[1]};
        }
        return toPy(self.apda_qualut(std::nullopt, argAs<std::optional<bool>>(a[1], "two"), rng));
    });
    cls.def("atmprecor", [sig = Signature("atmprecor", {"w_pos", "h_pos", "group", "iter"}, {none, none})](
                             VQR_Retrieval& self, pb::args args, pb::kwargs kwargs) {
        const std::vector<pb::object> a = bindCall(sig, args, kwargs);
        self.atmprecor(argAs<NdArray<float>>(a[0], "w_pos"), argAs<NdArray<float>>(a[1], "h_pos"), std::nullopt,
                       a[3].is_none() ? std::nullopt : std::optional<bool>(true));
        return pb::none();
    });
    // The two defaults belong to the last two parameters, so group and two are False when left
    // out.
    stage(cls, "apda_iter", &P::apda_iter, {"n_iter", "h_pos", "dem", "group", "two"},
          {pb::bool_(false), pb::bool_(false)});
    stage(cls, "atap_lut", &P::atap_lut, {"rt_all", "nbnds", "wavel"});
    stage(cls, "wv_retrieval_apda2_constvis", &P::wv_retrieval_apda2_constvis, {"rt_all", "subset"});
    stage(cls, "masking_hx", &P::masking_hx);
    stage(cls, "masking_hx_skip1", &P::masking_hx_skip1);
    stage(cls, "interp1_hx", &P::interp1_hx, {"refl0", "npr_sec"});
    stage(cls, "scale_path_radiance_wfov", &P::scale_path_radiance_wfov);
    // None, or False when the terrain path finds no DEM.
    stage(cls, "ref_pixel_wfov", &P::ref_pixel_wfov, {"iflag_haze"}, {},
          [](bool ok) { return ok ? pb::object(pb::none()) : pb::object(pb::bool_(false)); });
    stage(cls, "decide_haze_removal_wfov", &P::decide_haze_removal_wfov, {"nk", "meanvi_save", "band", "b_green"});
    stage(cls, "ref_pixel_vi_map_wfov", &P::ref_pixel_vi_map_wfov);
    stage(cls, "write_ddv_map", &P::write_ddv_map);
    stage(cls, "ref_pixel_dbv_wfov", &P::ref_pixel_dbv_wfov);
    stage(cls, "check_negative_refl_wfov", &P::check_negative_refl_wfov, {"xx_band"});
    // False without a haze transform, None when it ran.
    stage(cls, "haze_pixel_hx", &P::haze_pixel_hx, {}, {}, [](bool ran) { return ran ? pb::object(pb::none()) : pb::object(pb::bool_(false)); });
    stage(cls, "dtm_flat", &P::dtm_flat);
    // A result holding no integer is reported as False; a present one is returned as an int.
    stage(cls, "dtm_array", &P::dtm_array, {}, {}, [](const std::optional<int64_t>& r) { return falseIfNone(r); });
    stage(cls, "write_output_file_hx", &P::write_output_file_hx, {"count", "band"});
    stage(cls, "gap_processing2_hx", &P::gap_processing2_hx, {"igap", "iflag_interp", "ibns", "nk", "band", "chan2win"});
    stage(cls, "find_vegetation_pixels_vari_hx", &P::find_vegetation_pixels_vari_hx, {"b", "ga"});
    stage(cls, "prepare_rho_retrieval", &P::prepare_rho_retrieval, {}, {}, [](const RhoRetrievalInput& r) {
        // The twelve values come back in a fixed order for the host to unpack, and ga and ga_nir
        // are the integer 0 while they are still placeholders.
        return pb::object(pb::make_tuple(r.nw, r.ju, r.cnt_nonback, fromArray(r.chan2win), toPy(r.li_stat), r.icloud,
                                         toPy(r.li_clear), fromArray(r.b), r.cnt_vege, arrayOrZero(r.ga),
                                         arrayOrZero(r.ga_nir), fromArray(r.nch_wvp)));
    });
    // The host's step 1 returns None; the driver alone hears that it gave up.
    stage(cls, "rho_retrieval_step1", &P::rho_retrieval_step1, {"nw", "ju", "li_stat", "b", "cnt_vege", "ga", "ga_nir"}, {},
          [](const std::optional<std::string>&) { return pb::object(pb::none()); });
    stage(cls, "rho_retrieval_step2", &P::rho_retrieval_step2,
          {"nw", "ju", "cnt_nonback", "chan2win", "icloud", "li_clear", "li_stat", "b", "cnt_vege", "ga", "ga_nir",
           "nch_wvp"});
    stage(cls, "rho_retrieval_step2_skip1", &P::rho_retrieval_step2_skip1);
    stage(cls, "wv_regions_940_1130_hx", &P::wv_regions_940_1130_hx);
    stage(cls, "apda1_lut_constvis_hx", &P::apda1_lut_constvis_hx, {"ishort"}, {none});
    stage(cls, "prepare_wv_retrieval", &P::prepare_wv_retrieval, {}, {}, [](const WvRetrievalInput& r) {
        // The nine values appear in the same order as the parameters of wv_retrieval_apda1, so the
        // tuple can be unpacked straight into that call; unfilled rasters show as 0.
        return pb::object(pb::make_tuple(r.nk1, r.nk2, r.nka, rasterOrZero(r.dn1w), rasterOrZero(r.dn2w),
                                         rasterOrZero(r.dnabs), rasterOrZero(r.dn0w), r.w1, r.w2));
    });
    stage(cls, "wv_retrieval_apda1", &P::wv_retrieval_apda1, {"nk1", "nk2", "nka", "dn1w", "dn2w", "dnabs", "dn0w", "w1", "w2"});
    stage(cls, "read_hcw_file", &P::read_hcw_file, {}, {}, [](const NdArray<int64_t>& c) {
        // The first five entries of the array become separate integers in one tuple.
        return pb::object(pb::make_tuple(c.at(0), c.at(1), c.at(2), c.at(3), c.at(4)));
    });
    stage(cls, "read_hcw_file_get_cirrus", &P::read_hcw_file_get_cirrus, {"level"});
    stage(cls, "read_hcw_file_get_shadow", &P::read_hcw_file_get_shadow);
    stage(cls, "read_hcw_file_get_cloud_water", &P::read_hcw_file_get_cloud_water);
    stage(cls, "read_hcw_file_get_land", &P::read_hcw_file_get_land);
    stage(cls, "checkDem", &P::checkDem);
    stage(cls, "getClassificationMap", &P::getClassificationMap);
    stage(cls, "getNodataMap", &P::getNodataMap);

    // Every state field is an instance attribute served from the table of fields.
    cls.def("__getattr__", [](pb::object self, const std::string& name) { return getField(self, name); });
    cls.def("__setattr__", [](pb::object self, const std::string& name, pb::object value) { setField(self, name, value); });
    cls.def("__dir__", [](pb::object self) {
        // The default listing comes from object.__dir__, and every field name in the table is
        // appended to it, so fields served by __getattr__ show up as well.
        pb::list names = pb::module_::import("builtins").attr("object").attr("__dir__")(self);
        for (const FieldAccess& f : fieldTable()) names.append(pb::str(f.name));
        return names;
    });
}

}  // namespace vqr::py
