// The module functions, registered in source order under their names.
#include <pybind11/numpy.h>
#include <cmath>
#include <pybind11/pybind11.h>

#include "binding.h"
#include "convert.h"
#include "module.h"
#include "cirrus/cirrus_height.h"
#include "classification/clear_line.h"
#include "core/adjacency.h"
#include "core/image_cells.h"
#include "core/nadir_geometry.h"
#include "numerics/congrid.h"
#include "numerics/filters.h"
#include "numerics/grid_position.h"
#include "numerics/histogram.h"
#include "numerics/interpolation.h"
#include "numerics/rebin.h"
#include "numerics/regression.h"
#include "numerics/sqrt_law.h"
#include "numerics/visibility_index.h"
#include "terrain/terrain_kernels.h"
#include "watervapour/wv_tables.h"

namespace vqr::py {

namespace {

using Form = CallForm;

// Builds a signature of exactly one named parameter with no defaults and the Single call form; it
// serves the one-argument entry points and the callable that extrap1d returns.
Signature single(const char* name, const char* param) { return Signature{name, {param}, {}, Form::Single}; }

// The argument over its first axis from the last element to the first: for an array a view
// of the same storage, for another sequence its own reversed slice.
pb::object reverse(const std::vector<pb::object>& a) {
    pb::object step = pb::int_(-1);
    // PySlice_New returns a new reference, so it is stolen rather than borrowed; a null result
    // means Python has already set the error, which is raised as it stands.
    pb::object slice = pb::reinterpret_steal<pb::object>(PySlice_New(nullptr, nullptr, step.ptr()));
    if (!slice) throw pb::error_already_set();
    // Indexing goes through the argument's own __getitem__ with slice(None, None, -1), so the
    // argument's type decides what comes back; for example [1, 2, 3] gives [3, 2, 1] and a NumPy
    // array gives a reversed view.
    return a[0][slice];
}

// One position: beyond the first or last node continued along the outer segment, else the
// interpolator's own value.
pb::object pointwise(const pb::object& interpolator, const pb::object& xs, const pb::object& ys, const pb::object& x) {
    // Left of the first node the line through the first two nodes is continued, so at least two
    // nodes are needed; with xs [0, 1], ys [0, 2] and x = -1 the result is 0 + (-1 - 0) * (2 - 0)
    // / (1 - 0) = -2. The arithmetic runs on Python objects, so the host's own types and operators
    // decide the result.
    if (x < xs[pb::int_(0)]) {
        pb::object x0 = xs[pb::int_(0)], x1 = xs[pb::int_(1)], y0 = ys[pb::int_(0)], y1 = ys[pb::int_(1)];
        return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
    }
    // Right of the last node the line through the last two nodes is continued; with xs [0, 1, 2],
    // ys [0, 2, 3] and x = 4 the result is 3 + (4 - 2) * (3 - 2) / (2 - 1) = 5.
    if (x > xs[pb::int_(-1)]) {
        pb::object xn = xs[pb::int_(-1)], xm = xs[pb::int_(-2)], yn = ys[pb::int_(-1)], ym = ys[pb::int_(-2)];
        return yn + (x - xn) * (yn - ym) / (xn - xm);
    }
    // Only positions from the first to the last node, both ends included, reach the interpolator
    // itself.
    return interpolator(x);
}

// The interpolator is the host's own object, asked at its own positions with its own types.
pb::object extrap1d(const std::vector<pb::object>& a) {
    pb::object interpolator = a[0];
    // The x and y attributes are read once, when extrap1d is called, and the callable keeps
    // references to those objects for each later evaluation.
    pb::object xs = interpolator.attr("x");
    pb::object ys = interpolator.attr("y");
    Body ufunclike = [interpolator, xs, ys](const std::vector<pb::object>& b) -> pb::object {
        pb::list values;
        // The input goes through numpy.asarray and is walked along its first axis, one position
        // per element, each handed to pointwise as a borrowed Python object.
        for (const auto& x : numpy().attr("asarray")(b[0]))
            values.append(pointwise(interpolator, xs, ys, pb::reinterpret_borrow<pb::object>(x)));
        // The results are gathered in a Python list first, so numpy.array picks the result's dtype
        // from whatever values the interpolator and the end formulas returned.
        return numpy().attr("array")(values);
    };
    return makeFunction(single("ufunclike", "xs"), std::move(ufunclike));
}

Raster R(const std::vector<pb::object>& a, size_t i) { return toRaster(a[i]); }
int64_t I(const std::vector<pb::object>& a, size_t i, const char* name) { return argAs<int64_t>(a[i], name); }
double D(const std::vector<pb::object>& a, size_t i, const char* name) { return argAs<double>(a[i], name); }


// A 0-d NumPy array counts as a single value and a str never counts as a sequence; for example [1,
// 2] and np.array([3]) are sequences, while np.array(2.0) and "ab" are not.
bool isSequence(const pb::handle& o) {
    return pb::isinstance<pb::array>(o) ? pb::reinterpret_borrow<pb::array>(o).ndim() > 0
                                        : pb::isinstance<pb::sequence>(o) && !pb::isinstance<pb::str>(o);
}

// The raster-sized entry points read a fitting NumPy argument where it lies and write their
// result straight into the NumPy array they return.
pb::object smooth(const std::vector<pb::object>& a) {
    // The edge is repeated when edge_truncate compares equal to true (True or 1).
    const bool edge = a[2].equal(pb::bool_(true));
    // A sequence filt gives one width per axis; a single number is repeated for every axis of the
    // raster.
    const bool perAxis = isSequence(a[1]);
    const std::vector<double> widths = perAxis ? argAs<std::vector<double>>(a[1], "filt") : std::vector<double>{};
    const double width = perAxis ? 0.0 : D(a, 1, "filt");
    // The lambda is generic, so withArrayData instantiates it for each element type it accepts;
    // whatever that type is, the result is float32 with the input's shape.
    return withArrayData(a[0], [&](const auto* data, const Shape& shape) -> pb::object {
        pb::array_t<float> out = emptyArray<float>(shape);
        // For a single width the vector is built inside the lambda, because the rank is only known
        // there; for example filt = 3 on a 2-D raster becomes {3, 3}.
        const std::vector<double> filt = perAxis ? widths : std::vector<double>(static_cast<size_t>(shape.rank()), width);
        vqr::smooth_into(data, shape, filt, edge, out.mutable_data());
        return out;
    });
}

pb::object medianFilter2d(const std::vector<pb::object>& a) {
    // The width is converted before the array is inspected, so a bad width is reported before a
    // bad shape.
    const int64_t width = I(a, 1, "width");
    return withArrayData(a[0], [&](const auto* data, const Shape& shape) -> pb::object {
        if (shape.rank() != 2) throw ShapeError("median_filter_2d: the raster must be two-dimensional");
        pb::array_t<float> out = emptyArray<float>(shape);
        // The two axis sizes are passed separately in the order of the shape, first axis before
        // second.
        vqr::median_filter_2d_into(data, shape[0], shape[1], width, out.mutable_data());
        return out;
    });
}

pb::object congrid(const std::vector<pb::object>& a) {
    const auto newdims = argAs<std::vector<double>>(a[1], "newdims");
    const auto method = argAs<std::string>(a[2], "method");
    const bool centre = argAs<bool>(a[3], "centre"), minusone = argAs<bool>(a[4], "minusone");
    return withArrayData(a[0], [&](const auto* data, const Shape& shape) -> pb::object {
        // congridShape decides the output shape from the same arguments that congrid_into
        // receives; when it yields no shape, None is returned and nothing is resampled.
        const std::optional<Shape> to = vqr::congridShape(shape, newdims, method, centre, minusone);
        if (!to) return pb::none();
        pb::array_t<float> out = emptyArray<float>(*to);
        vqr::congrid_into(data, shape, newdims, method, centre, minusone, out.mutable_data());
        return out;
    });
}

pb::object rebin(const std::vector<pb::object>& a) {
    std::vector<int64_t> sizes;
    // With the variadic signature, the further positional arguments arrive together as a tuple in
    // a[1]; each one must convert to an integer, and zero further arguments give an empty size
    // list.
    for (const auto& s : pb::reinterpret_borrow<pb::tuple>(a[1])) sizes.push_back(argAs<int64_t>(s, "args"));
    return withArrayData(a[0], [&](const auto* data, const Shape& shape) -> pb::object {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
        // The result's element type follows the input's through RebinType, and its shape comes
        // from rebinShape before any element is written.
        pb::array_t<RebinType<T>> out = emptyArray<RebinType<T>>(vqr::rebinShape(shape, sizes));
        vqr::rebin_into(data, shape, sizes, out.mutable_data());
        return out;
    });
}

// A float32 field is scaled in place in the caller's own buffer and returned as that same
// object; any other array is scaled as a float32 copy.
pb::object unitmvector(const std::vector<pb::object>& a) {
    // Only a genuine ndarray whose dtype equals float32 takes the in-place path; a list, or an
    // array of any other dtype, falls through to the copying path.
    if (pb::isinstance<pb::array>(a[0]) && pb::reinterpret_borrow<pb::array>(a[0]).dtype().equal(pb::dtype::of<float>())) {
        // Flags of 0 neither force a cast nor copy, so the view below addresses the caller's own
        // buffer.
        auto field = pb::reinterpret_borrow<pb::array_t<float, 0>>(a[0]);
        if (field.ndim() != 3 || field.shape(2) != 3)
            throw ShapeError("a vector field [rows, columns, 3] is needed");
        if (!field.writeable()) throw DomainError("the vector field is read-only");
        // The unchecked view follows the array's strides without bounds checks; the loop bounds
        // come from the view itself, so every row and column is visited.
        auto v = field.mutable_unchecked<3>();
        for (pb::ssize_t i = 0; i < v.shape(0); ++i) {
            for (pb::ssize_t j = 0; j < v.shape(1); ++j) {
                const float length = std::sqrt(v(i, j, 0) * v(i, j, 0) + v(i, j, 1) * v(i, j, 1) + v(i, j, 2) * v(i, j, 2));
                // Each of the three components is divided by the same length, computed in float,
                // which gives the vector at [i, j] unit length.
                for (pb::ssize_t k = 0; k < 3; ++k) v(i, j, k) /= length;
            }
        }
        // The very object that was passed in is returned, so the caller's other references see the
        // scaled values.
        return a[0];
    }
    return toPy(vqr::unitmvector(R(a, 0)));
}

pb::object ksvDoshade(const std::vector<pb::object>& a) {
    // numpy.asarray turns any sequence into an array; its values are flattened for the sun
    // position, and the flag records whether the given dtype is float32.
    const pb::array sun = numpy().attr("asarray")(a[1]);
    SunPosition position{argAs<std::vector<double>>(sun.attr("ravel")(), "sun"), sun.dtype().is(pb::dtype::of<float>())};
    // A false smfact (None, 0) stands for 3.
    const double smfact = PyObject_IsTrue(a[4].ptr()) == 1 ? D(a, 4, "smfact") : 0.0;
    return toPy(vqr::ksv_doshade(R(a, 0), position, D(a, 2, "dl"), smfact));
}

pb::object doshadeskv(const std::vector<pb::object>& a) {
    // sun only needs to be indexable with at least two elements: its first is the azimuth and its
    // second the elevation.
    const pb::object azimuth = a[1][pb::int_(0)], elevation = a[1][pb::int_(1)];
    return toPy(vqr::doshadeskv(R(a, 0), argAs<double>(azimuth, "sun"), argAs<double>(elevation, "sun"), D(a, 2, "dl"),
                                toArray<float>(a[3])));
}

// Undersampling by the host's truth: None, an empty sequence or an array holding 0 is 1;
// otherwise the first element, a whole number.
pb::object hvxSkyview(const std::vector<pb::object>& a) {
    int64_t u = 1;
    // PyObject_IsTrue returns -1 when the object's truth test itself raised; that Python error is
    // then raised as it stands.
    const int truth = PyObject_IsTrue(a[4].ptr());
    if (truth < 0) throw pb::error_already_set();
    if (truth == 1) {
        // A truthy unders must be indexable, because only its first element is read; for example a
        // list [0] is truthy, gives f = 0 and is rejected, while a NumPy array [0] is falsy and
        // leaves u at 1.
        const double f = argAs<double>(a[4][pb::int_(0)], "unders");
        // The checks admit only whole numbers from 1 to 1e9, which keeps the cast to int64 in
        // range; for example [2.0] gives 2, and [2.5] or [nan] raise DomainError.
        if (!std::isfinite(f) || f != std::trunc(f) || f < 1 || f > 1e9)
            throw DomainError("the undersampling factor must be a whole number of at least 1");
        u = static_cast<int64_t>(f);
    }
    return toPy(vqr::hvx_skyview(R(a, 0), D(a, 1, "azimuthinterval"), D(a, 2, "elevationinterval"), D(a, 3, "dl"), u));
}

// Changes `yfit` in place, as the host's array is changed, and returns that same object.
pb::object checkIfFinite(const std::vector<pb::object>& a) {
    const Raster before = R(a, 0);
    // The raster is copied and the copy is changed, so the finished values are written back into
    // the host's object instead of being returned fresh.
    Raster after = before;
    vqr::check_if_finite(after, D(a, 1, "y0"));
    const pb::array changed = fromRaster(after);
    if (pb::isinstance<pb::array>(a[0])) {
        // copyto with unsafe casting writes the results into the caller's array in its own dtype,
        // even where the dtype is narrower than the raster's.
        numpy().attr("copyto")(a[0], changed, pb::arg("casting") = "unsafe");
    } else {
        pb::object flat = changed.attr("ravel")();
        // For any other sequence at most its first two elements are replaced, each by the Python
        // scalar that item() yields.
        for (size_t i = 0; i < 2 && i < pb::len(flat); ++i) a[0][pb::int_(i)] = flat[pb::int_(i)].attr("item")();
    }
    return a[0];
}

pb::object sliceHistogram(const std::vector<pb::object>& a) {
    const SliceHistogramResult r = vqr::slice_histogram(R(a, 0), R(a, 1));
    // The four results come back in the order list_score_intersection, is1, n_peak, np_slice, the
    // first one as a NumPy array.
    return pb::make_tuple(fromArray(r.list_score_intersection), r.is1, r.n_peak, r.np_slice);
}

pb::object thresholdShadowHisto(const std::vector<pb::object>& a) {
    return toPy(vqr::threshold_shadow_histo(I(a, 0, "is1"), R(a, 1), D(a, 2, "bins"), R(a, 3), I(a, 4, "n_peak"),
                                            R(a, 5), D(a, 6, "percent_cloud_cover"), D(a, 7, "phi_unscl_min")));
}

pb::object timeString(const std::vector<pb::object>& a) {
    const Value v = toValue(a[0]);
    // Ints and bools take the integer overload of time_string through toReal; for example True is
    // passed as 1. Every other value is read as a double.
    if (v.isInt() || v.isBool()) return toPy(vqr::time_string(static_cast<int64_t>(v.toReal())));
    return toPy(vqr::time_string(D(a, 0, "time_sec")));
}


// The four values of a set of standard atmospheres: columns, labels, count, profiles.
pb::object wvTables(const WvTables& t) {
    // The labels suu1 are converted first and then handed to numpy.array, so the host receives
    // them as an array rather than a list.
    return pb::make_tuple(fromArray(t.uu1), numpy().attr("array")(toPy(t.suu1)), t.nuu1, fromArray(t.uu1_altit));
}

}  // namespace

void registerFunctions(pb::module_& m) {
    pb::options options;
    // Automatic signature lines stay out of the docstrings while this options object is alive,
    // which is the rest of this function.
    options.disable_function_signatures();

    using A = const std::vector<pb::object>&;
    // A single False object is shared by every default below that needs it.
    pb::object no = pb::bool_(false);

    defFunction(m, single("reverse", "a"), reverse);
    defFunction(m, Signature("interplin", {"vin", "xin", "uin"}), [](A a) { return toPy(vqr::interplin(R(a, 0), R(a, 1), R(a, 2))); },
                "Piecewise-linear interpolation of the values vin at the ascending abscissae xin (at least\n"
                "two), evaluated at uin (a number or a vector) and continued along the first and last\n"
                "segment beyond the ends. Returns one value per element of uin.");
    defFunction(m, Signature("interpol", {"vin", "xin", "uin"}), [](A a) { return toPy(vqr::interpol(R(a, 0), R(a, 1), R(a, 2))); });
    defFunction(m, Signature("linear_interpolation", {"x", "grid"}),
                [](A a) { return toPy(vqr::linear_interpolation(R(a, 0), R(a, 1))); });
    defFunction(m, Signature("bilinear_interpolation", {"points", "x", "y"}),
                [](A a) { return toPy(vqr::bilinear_interpolation(R(a, 0), R(a, 1), R(a, 2))); });
    defFunction(m, Signature("interpol1d", {"x", "num"}), [](A a) { return toPy(vqr::interpol1d(R(a, 0), I(a, 1, "num"))); });
    defFunction(m, Signature("interpol2d", {"lp", "x", "y"}), [](A a) -> pb::object {
        // The result, a raster for long position vectors, is written straight into NumPy's array.
        const NdArray<double> lp = toArray<double>(a[0]), x = toArray<double>(a[1]), y = toArray<double>(a[2]);
        // The output shape comes from interpol2dShape applied to x and y, and the result is always
        // float32.
        pb::array_t<float> out = emptyArray<float>(vqr::interpol2dShape(x, y));
        vqr::interpol2d_into(lp, x, y, out.mutable_data());
        return out;
    });
    defFunction(m, single("extrap1d", "interpolator"), extrap1d);
    // The one default belongs to edge_truncate, so a call smooth(data, filt) repeats the edge.
    defFunction(m, Signature("smooth", {"data", "filt", "edge_truncate"}, {pb::bool_(true)}), smooth);
    // Gap filling by triangulation is not done: false for any map, which is left as it is.
    defFunction(m, Signature("triang_interpol", {"visindex"}), [](A) -> pb::object { return pb::bool_(false); });
    defFunction(m, Signature("congrid", {"a", "newdims", "method", "centre", "minusone"}, {pb::str("linear"), no, no}), congrid);
    defFunction(m, Signature("median_filter_2d", {"arr", "width"}), medianFilter2d);
    defFunction(m, Signature("regress", {"x", "y"}), [](A a) { return toPy(vqr::regress(R(a, 0), R(a, 1))); });
    defFunction(m, Signature("fit_coeff", {"x", "y"}), [](A a) { return toPy(vqr::fit_coeff(R(a, 0), R(a, 1))); });
    // The final true makes the signature variadic: the sizes after a are collected as a tuple,
    // which rebin reads from a[1].
    defFunction(m, Signature("rebin", {"a"}, {}, CallForm::PositionalOrKeyword, true), rebin,
                "Reduces a to the shape given by the further arguments, one size per axis, each dividing\n"
                "the size of a: every element of the result is the mean of one block of a.");
    defFunction(m, Signature("unitmvector", {"matrixm", "length"}, {pb::none()}), unitmvector);
    defFunction(m, Signature("ksv_cellgradient", {"dem", "dl"}),
                [](A a) { return toPy(vqr::ksv_cellgradient(R(a, 0), D(a, 1, "dl"))); });
    // With unders left as None, its truth test is false, so hvx_skyview runs with an undersampling
    // of 1.
    defFunction(m, Signature("hvx_skyview", {"dem", "azimuthinterval", "elevationinterval", "dl", "unders", "group"},
                             {pb::none(), pb::none()}),
                hvxSkyview);
    defFunction(m, Signature("ksv_doshade", {"dem", "sun", "dl", "shading", "smfact"}, {pb::none(), pb::none()}), ksvDoshade);
    defFunction(m, Signature("doshadeskv", {"dem", "sun", "dl", "gr", "group"}, {pb::none()}), doshadeskv);
    defFunction(m, Signature("clear_line", {"datyp", "bandm1x", "bandm3x", "li_clear"}), [](A a) {
        const Raster li = R(a, 3);
        if (li.dtype() == DType::Float32 || li.dtype() == DType::Float64)
            throw vqr::TypeError("li_clear must hold integer pixel indices");
        // Every integer or bool dtype is accepted and widened to int64, then flattened; for
        // example a 2 by 3 index array becomes six indices in row order.
        const NdArray<int64_t> idx = li.as<int64_t>();
        return toPy(vqr::clear_line(I(a, 0, "datyp"), R(a, 1), R(a, 2), idx.reshaped(Shape{idx.size()})));
    });
    defFunction(m, Signature("check_if_finite", {"yfit", "y0"}), checkIfFinite);
    defFunction(m, Signature("polx1", {"uu", "coeff"}), [](A a) { return toPy(vqr::polx1(R(a, 0), R(a, 1))); });
    defFunction(m, Signature("polx", {"uu1_interp", "uu", "coeff"}), [](A a) { return toPy(vqr::polx(R(a, 0), R(a, 1), R(a, 2))); });
    defFunction(m, Signature("polx2", {"uu1_interp", "uu", "coeff"}), [](A a) { return toPy(vqr::polx2(R(a, 0), R(a, 1), R(a, 2))); });
    defFunction(m, Signature("polx3", {"ju", "uu", "coeff"}), [](A a) { return toPy(vqr::polx3(I(a, 0, "ju"), R(a, 1), R(a, 2))); });
    defFunction(m, Signature("slice_histogram", {"slice_levels", "hist_phi_unscl"}), sliceHistogram);
    defFunction(m, Signature("threshold_shadow_histo", {"is1", "slice_levels", "bins", "list_score_intersection", "n_peak",
                                                        "hist_phi_unscl", "percent_cloud_cover", "phi_unscl_min"}),
                thresholdShadowHisto);
    defFunction(m, Signature("get_grid_pos", {"vector", "val"}),
                [](A a) { return toPy(vqr::get_grid_pos(R(a, 0), argAs<Value>(a[1], "val"))); });
    defFunction(m, single("time_string", "time_sec"), timeString);
    defFunction(m, Signature("indexvis", {"visi1", "nvisx", "vis_reg"}),
                [](A a) { return toPy(vqr::indexvis(D(a, 0, "visi1"), I(a, 1, "nvisx"), R(a, 2))); });
    defFunction(m, single("extrapl", "y"), [](A a) { return toPy(vqr::extrapl(R(a, 0))); });
    defFunction(m, Signature("adjacency_weight", {"nadj_regions", "adj_km", "pixelsize"}), [](A a) {
        const AdjacencyZones z = vqr::adjacency_weight(I(a, 0, "nadj_regions"), D(a, 1, "adj_km"), D(a, 2, "pixelsize"));
        // Both results are converted separately and returned as the pair (nadj_pix, wadj).
        return pb::object(pb::make_tuple(toPy(z.nadj_pix), toPy(z.wadj)));
    });
    // The NoArgument form registers a function that takes no parameters; each call loads the
    // tables afresh and returns the four-tuple that wvTables builds.
    defFunction(m, Signature("load_wv_tables_summer", {}, {}, Form::NoArgument), [](A) { return wvTables(vqr::load_wv_tables_summer()); });
    defFunction(m, Signature("load_wv_tables_winter", {}, {}, Form::NoArgument), [](A) { return wvTables(vqr::load_wv_tables_winter()); });
    defFunction(m, Signature("read_wv_trans945_1375", {"gamma", "solze", "h1_cirrus"}), [](A a) {
        // solze is narrowed to float before the call, and the two results come back as the tuple
        // (tr945, h1).
        const auto [tr945, h1] = vqr::read_wv_trans945_1375(D(a, 0, "gamma"), static_cast<float>(D(a, 1, "solze")), 0.0);
        return pb::object(pb::make_tuple(tr945, h1));
    });
    defFunction(m, Signature("image_cells", {"nrow", "ncol", "cell_length_x"}), [](A a) {
        const ImageCells c = vqr::image_cells(I(a, 0, "nrow"), I(a, 1, "ncol"), I(a, 2, "cell_length_x"));
        // The cell counts come first and the cell coordinate arrays after them: ny_cell, nx_cell,
        // ycell, xcell.
        return pb::object(pb::make_tuple(c.ny_cell, c.nx_cell, fromArray(c.ycell), fromArray(c.xcell)));
    });
    defFunction(m, Signature("column_subset", {"vza_arr", "ncol", "itilt"}), [](A a) {
        return toPy(vqr::column_subset(toArray<double>(a[0]), I(a, 1, "ncol"), I(a, 2, "itilt")));
    });
    defFunction(m, Signature("set_nadir_geometry", {"sza_arr", "saa_arr", "vza_arr", "vaa_arr", "itilt"}), [](A a) {
        return toPy(vqr::set_nadir_geometry(toArray<double>(a[0]), toArray<double>(a[1]), toArray<double>(a[2]),
                                            toArray<double>(a[3]), I(a, 4, "itilt")));
    });
}

}  // namespace vqr::py
