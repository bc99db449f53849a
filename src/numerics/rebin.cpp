#include "numerics/rebin.h"

#include <string>

#include "numerics/npy_types.h"

namespace vqr {

namespace {

struct RebinPlan {
    std::vector<int64_t> newSize, factor;
};

RebinPlan plan(const Shape& shape, const std::vector<int64_t>& args) {
    const int rank = shape.rank();
    if (rank == 0) throw ShapeError("rebin: a number cannot be rebinned");
    if (args.empty()) throw ShapeError("rebin: no new sizes given");
    if (rank >= 2 && static_cast<int>(args.size()) != rank)
        throw ShapeError("rebin: " + std::to_string(args.size()) + " sizes for an array of rank " + std::to_string(rank));
    RebinPlan p{std::vector<int64_t>(static_cast<size_t>(rank)), std::vector<int64_t>(static_cast<size_t>(rank))};
    for (int k = 0; k < rank; ++k) {
        const int64_t s = shape[k], n = args[static_cast<size_t>(k)];
        const int64_t f = n > 0 ? s / n : 0;
        if (f == 0 || f * n != s)
            throw ShapeError("rebin: the size " + std::to_string(n) + " does not divide the size " + std::to_string(s));
        p.newSize[static_cast<size_t>(k)] = n;
        p.factor[static_cast<size_t>(k)] = f;
    }
    return p;
}

}  // namespace

Shape rebinShape(const Shape& shape, const std::vector<int64_t>& args) { return Shape(plan(shape, args).newSize); }

template <class T>
void rebin_into(const T* a, const Shape& shape, const std::vector<int64_t>& args, RebinType<T>* out) {
    using R = RebinType<T>;
    // Integers accumulate with the signedness of the input, as NumPy's sum does.
    using Acc = std::conditional_t<std::is_floating_point_v<T>, T,
                                   std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;
    const RebinPlan p = plan(shape, args);
    const int rank = shape.rank();

    // Sum the blocks axis by axis: the data seen as [outer, n, f, inner] becomes [outer, n, inner].
    // The first pass reads the input where it lies.
    std::vector<int64_t> dims = shape.dims();
    std::vector<Acc> cur;
    bool started = false;
    for (int k = 0; k < rank; ++k) {
        const int64_t n = p.newSize[static_cast<size_t>(k)], f = p.factor[static_cast<size_t>(k)];
        if (f == 1) continue;
        int64_t outer = 1, inner = 1;
        for (int d = 0; d < k; ++d) outer *= dims[static_cast<size_t>(d)];
        for (int d = k + 1; d < rank; ++d) inner *= dims[static_cast<size_t>(d)];
        std::vector<Acc> next(static_cast<size_t>(outer * n * inner));
        auto sum = [&](const auto* from) {
            for (int64_t o = 0; o < outer; ++o)
                for (int64_t j = 0; j < n; ++j) {
                    Acc* dst = next.data() + (o * n + j) * inner;
                    const auto* src = from + (o * n + j) * f * inner;
                    for (int64_t q = 0; q < inner; ++q) dst[q] = static_cast<Acc>(src[q]);
                    for (int64_t i = 1; i < f; ++i)
                        for (int64_t q = 0; q < inner; ++q) dst[q] = npy::add(dst[q], static_cast<Acc>(src[i * inner + q]));
                }
        };
        if (started) sum(cur.data());
        else sum(a);
        cur.swap(next);
        started = true;
        dims[static_cast<size_t>(k)] = n;
    }
    if (!started) cur.assign(a, a + shape.size());
    for (size_t i = 0; i < cur.size(); ++i) {
        Acc v = cur[i];
        for (int k = 0; k < rank; ++k) v = npy::div(v, static_cast<Acc>(p.factor[static_cast<size_t>(k)]));
        out[i] = static_cast<R>(v);
    }
}

template <class T>
NdArray<RebinType<T>> rebin(const NdArray<T>& a, const std::vector<int64_t>& args) {
    NdArray<RebinType<T>> out{rebinShape(a.shape(), args)};
    rebin_into(a.data(), a.shape(), args, out.data());
    return out;
}

Raster rebin(const Raster& a, const std::vector<int64_t>& args) {
    return std::visit([&](const auto& x) -> Raster { return rebin(x, args); }, a.variant());
}

#define VQR_INSTANTIATE(T)                                                                    \
    template NdArray<RebinType<T>> rebin<T>(const NdArray<T>&, const std::vector<int64_t>&); \
    template void rebin_into<T>(const T*, const Shape&, const std::vector<int64_t>&, RebinType<T>*);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

}  // namespace vqr
