// The module functions, registered in source order under their names.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "binding.h"
#include "convert.h"
#include "module.h"

namespace vqr::py {

namespace {

using Form = CallForm;

Signature single(const char* name, const char* param) { return Signature{name, {param}, {}, Form::Single}; }

// The argument over its first axis from the last element to the first: for an array a view
// of the same storage, for another sequence its own reversed slice.
pb::object reverse(const std::vector<pb::object>& a) {
    pb::object step = pb::int_(-1);
    pb::object slice = pb::reinterpret_steal<pb::object>(PySlice_New(nullptr, nullptr, step.ptr()));
    if (!slice) throw pb::error_already_set();
    return a[0][slice];
}

// One position: beyond the first or last node continued along the outer segment, else the
// interpolator's own value.
pb::object pointwise(const pb::object& interpolator, const pb::object& xs, const pb::object& ys, const pb::object& x) {
    if (x < xs[pb::int_(0)]) {
        pb::object x0 = xs[pb::int_(0)], x1 = xs[pb::int_(1)], y0 = ys[pb::int_(0)], y1 = ys[pb::int_(1)];
        return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
    }
    if (x > xs[pb::int_(-1)]) {
        pb::object xn = xs[pb::int_(-1)], xm = xs[pb::int_(-2)], yn = ys[pb::int_(-1)], ym = ys[pb::int_(-2)];
        return yn + (x - xn) * (yn - ym) / (xn - xm);
    }
    return interpolator(x);
}

pb::object extrap1d(const std::vector<pb::object>& a) {
    pb::object interpolator = a[0];
    pb::object xs = interpolator.attr("x");
    pb::object ys = interpolator.attr("y");
    Body ufunclike = [interpolator, xs, ys](const std::vector<pb::object>& b) -> pb::object {
        pb::list values;
        for (const auto& x : numpy().attr("asarray")(b[0]))
            values.append(pointwise(interpolator, xs, ys, pb::reinterpret_borrow<pb::object>(x)));
        return numpy().attr("array")(values);
    };
    return makeFunction(single("ufunclike", "xs"), std::move(ufunclike));
}

}  // namespace

void registerFunctions(pb::module_& m) {
    pb::options options;
    options.disable_function_signatures();

    defFunction(m, single("reverse", "a"), reverse);
    defFunction(m, single("extrap1d", "interpolator"), extrap1d);
    defFunction(m, Signature{"triang_interpol", {"visindex"}},
                [](const std::vector<pb::object>&) -> pb::object { return pb::bool_(false); });
}

}  // namespace vqr::py
