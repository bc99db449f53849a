/*
 * Binds a Python call to a Signature the way Python binds arguments to a def, raising TypeErrors
 * worded like CPython's. bindCall first settles the fixed Single and NoArgument forms, then fills
 * slots from positional values, required keywords, optional keywords or defaults, rejects leftover
 * keywords, and last appends the collected tuple. makeFunction and defFunction wrap a Body so that
 * every call goes through bindCall and the body sees one bound object per parameter.
 */
#include "binding.h"

#include <cstdio>

#include "interfaces/errors.h"

namespace vqr::py {

namespace {

// Messages clip names and keys to 200 characters, keeping error texts bounded.
std::string clip(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Builds texts such as "f() takes exactly 2 positional arguments (3 given)"; "argument" stays
// singular only when expected is 1.
[[noreturn]] void countError(const Signature& sig, const char* word, int64_t expected, int64_t given) {
    throw TypeError(clip(sig.name, 200) + "() takes " + clip(word, 8) + " " + std::to_string(expected) +
                    " positional argument" + (expected == 1 ? "" : "s") + " (" + std::to_string(given) + " given)");
}

// First matching parameter index, or -1 when the name is not a parameter.
int indexOf(const Signature& sig, const std::string& key) {
    for (size_t i = 0; i < sig.params.size(); ++i)
        if (sig.params[i] == key) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::vector<pb::object> bindCall(const Signature& sig, const pb::args& args, const pb::kwargs& kwargs) {
    const int64_t given = static_cast<int64_t>(args.size());
    // kwargs may be null or empty; both count as no keywords.
    const bool keywords = kwargs && pb::len(kwargs) > 0;

    // Fixed forms accept no keywords, check only the positional count, and pass the values through
    // unbound.
    if (sig.form != CallForm::PositionalOrKeyword) {
        if (keywords) throw TypeError(clip(sig.name, 200) + "() takes no keyword arguments");
        if (sig.form == CallForm::Single && given != 1)
            throw TypeError(clip(sig.name, 200) + "() takes exactly one argument (" + std::to_string(given) + " given)");
        if (sig.form == CallForm::NoArgument && given != 0)
            throw TypeError(clip(sig.name, 200) + "() takes no arguments (" + std::to_string(given) + " given)");
        std::vector<pb::object> out;
        for (const auto& a : args) out.push_back(pb::reinterpret_borrow<pb::object>(a));
        return out;
    }

    const int n = static_cast<int>(sig.params.size());
    const int r = sig.required();
    // A function that collects further positional values binds its first parameter alone.
    const int64_t p = sig.collectsRest ? std::min<int64_t>(given, 1) : given;
    // "exactly" only when there are no defaults and no collected rest; params a, b with one
    // default give r = 1, n = 2 and "at least".
    const char* missingWord = (r == n && !sig.collectsRest) ? "exactly" : "at least";

    // For params a, b, c without defaults and 4 values: "f() takes exactly 3 positional arguments
    // (4 given)"; with defaults the word is "at most".
    if (!sig.collectsRest && p > n) countError(sig, r == n ? "exactly" : "at most", n, given);

    std::vector<pb::object> bound(static_cast<size_t>(n));
    // Positional values fill the first p slots in order.
    for (int64_t i = 0; i < p; ++i) bound[static_cast<size_t>(i)] = pb::reinterpret_borrow<pb::object>(args[static_cast<size_t>(i)]);

    if (!keywords) {
        // Without keywords the remaining slots take defaults, slot i taking defaults[i - r]: with
        // n = 3, r = 1 and p = 2, slot 2 gets defaults[1].
        if (p < r) countError(sig, missingWord, r, p);
        for (int i = std::max<int>(static_cast<int>(p), r); i < n; ++i) bound[static_cast<size_t>(i)] = sig.defaults[static_cast<size_t>(i - r)];
    } else {
        // Keys are copied so each can be marked consumed; lookup matches only string keys not
        // consumed yet.
        std::vector<bool> consumed;
        std::vector<pb::handle> keys;
        for (const auto& item : kwargs) keys.push_back(item.first);
        consumed.assign(keys.size(), false);
        auto lookup = [&](const std::string& name) -> int {
            for (size_t k = 0; k < keys.size(); ++k)
                if (!consumed[k] && pb::isinstance<pb::str>(keys[k]) && keys[k].cast<std::string>() == name) return static_cast<int>(k);
            return -1;
        };
        // Required slots after the positional ones must come from keywords; the first missing one
        // reports i as the count given, so f(b=1) with required a, b says "(0 given)".
        for (int i = static_cast<int>(p); i < r; ++i) {
            const int k = lookup(sig.params[static_cast<size_t>(i)]);
            if (k < 0) countError(sig, missingWord, r, i);
            consumed[static_cast<size_t>(k)] = true;
            bound[static_cast<size_t>(i)] = kwargs[keys[static_cast<size_t>(k)]];
        }
        // Optional slots take a matching keyword when one is present, otherwise their default.
        for (int i = std::max<int>(static_cast<int>(p), r); i < n; ++i) {
            const int k = lookup(sig.params[static_cast<size_t>(i)]);
            if (k >= 0) {
                consumed[static_cast<size_t>(k)] = true;
                bound[static_cast<size_t>(i)] = kwargs[keys[static_cast<size_t>(k)]];
            } else {
                bound[static_cast<size_t>(i)] = sig.defaults[static_cast<size_t>(i - r)];
            }
        }
        // Leftover keys: a non-string key fails, a name already filled positionally gives
        // "multiple values", an unknown name gives "unexpected keyword"; a name whose slot lies at
        // or after p is bound to it.
        for (size_t k = 0; k < keys.size(); ++k) {
            if (consumed[k]) continue;
            if (!pb::isinstance<pb::str>(keys[k])) throw TypeError(clip(sig.name, 200) + "() keywords must be strings");
            const std::string key = keys[k].cast<std::string>();
            const int i = indexOf(sig, key);
            if (i >= static_cast<int>(p)) {
                bound[static_cast<size_t>(i)] = kwargs[keys[k]];
            } else if (i >= 0) {
                throw TypeError(sig.name + "() got multiple values for keyword argument '" + key + "'");
            } else {
                throw TypeError(clip(sig.name, 200) + "() got an unexpected keyword argument '" + clip(key, 200) + "'");
            }
        }
    }

    if (sig.collectsRest) {
        // Empty when at most one value was given; appended after the n slots, so the result holds
        // n + 1 objects.
        pb::tuple rest(given > 1 ? static_cast<size_t>(given - 1) : 0);
        for (int64_t i = 1; i < given; ++i) rest[static_cast<size_t>(i - 1)] = args[static_cast<size_t>(i)];
        bound.push_back(std::move(rest));
    }
    return bound;
}

// The name is copied before the lambda's capture moves `sig`, because the order in which the
// constructor's arguments are evaluated is unspecified.
pb::cpp_function makeFunction(Signature sig, Body body) {
    const std::string name = sig.name;
    return pb::cpp_function(
        [sig = std::move(sig), body = std::move(body)](pb::args args, pb::kwargs kwargs) {
            return body(bindCall(sig, args, kwargs));
        },
        pb::name(name.c_str()));
}

// Same binding as makeFunction, registered on the module with an empty docstring when `doc` is
// null.
void defFunction(pb::module_& m, Signature sig, Body body, const char* doc) {
    const std::string name = sig.name;
    m.def(name.c_str(),
          [sig = std::move(sig), body = std::move(body)](pb::args args, pb::kwargs kwargs) {
              return body(bindCall(sig, args, kwargs));
          },
          doc ? doc : "");
}

}  // namespace vqr::py
