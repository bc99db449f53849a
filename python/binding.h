#pragma once
// Calls in the host's form (positional values and a keyword mapping) bound to a function's
// parameters, with the host's own type-error texts for malformed calls.
#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "convert.h"

namespace vqr::py {

namespace pb = pybind11;

enum class CallForm {
    PositionalOrKeyword,  // any mix of positional and keyword arguments
    Single,               // exactly one positional argument, no keywords
    NoArgument,           // nothing at all
};

struct Signature {
    Signature(std::string n, std::vector<std::string> p, std::vector<pb::object> d = {},
              CallForm f = CallForm::PositionalOrKeyword, bool rest = false)
        : name(std::move(n)), params(std::move(p)), defaults(std::move(d)), form(f), collectsRest(rest) {}

    std::string name;
    std::vector<std::string> params;
    // Defaults of the last parameters, in order; the parameters before them are required.
    std::vector<pb::object> defaults;
    CallForm form = CallForm::PositionalOrKeyword;
    // Every positional argument after the first is collected into one extra tuple (rebin).
    bool collectsRest = false;

    int required() const { return static_cast<int>(params.size() - defaults.size()); }
};

// The bound values, one per parameter in order (plus the collected tuple when the function
// collects further positional values). Throws TypeError with the host's texts.
std::vector<pb::object> bindCall(const Signature& sig, const pb::args& args, const pb::kwargs& kwargs);

using Body = std::function<pb::object(const std::vector<pb::object>&)>;

// Registers `body` under the signature's name on the module (or as a plain callable).
void defFunction(pb::module_& m, Signature sig, Body body, const char* doc = nullptr);
pb::cpp_function makeFunction(Signature sig, Body body);

// A body that converts each bound value to the C++ parameter type of `f`.
template <class R, class... A, size_t... I>
pb::object callTyped(R (*f)(A...), const std::vector<pb::object>& a, const std::vector<std::string>& names,
                     std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        f(argAs<A>(a[I], names[I].c_str())...);
        return pb::none();
    } else {
        return toPy(f(argAs<A>(a[I], names[I].c_str())...));
    }
}

template <class R, class... A>
Body typed(R (*f)(A...), std::vector<std::string> names) {
    return [f, names = std::move(names)](const std::vector<pb::object>& a) {
        return callTyped(f, a, names, std::index_sequence_for<A...>{});
    };
}

// Short form: a positional-or-keyword function without defaults bound to `f`.
template <class R, class... A>
void defTyped(pb::module_& m, const std::string& name, std::vector<std::string> params, R (*f)(A...),
              std::vector<pb::object> defaults = {}) {
    static_assert(sizeof...(A) > 0);
    Signature sig{name, params, std::move(defaults)};
    defFunction(m, std::move(sig), typed(f, params));
}

}  // namespace vqr::py
