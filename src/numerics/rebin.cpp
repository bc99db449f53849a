#include "numerics/rebin.h"

#include <string>

#include "numerics/npy_types.h"

namespace vqr {

template <class T>
NdArray<RebinType<T>> rebin(const NdArray<T>& a, const std::vector<int64_t>& args) {
    using R = RebinType<T>;
    // Integers accumulate with the signedness of the input, as NumPy's sum does.
    using Acc = std::conditional_t<std::is_floating_point_v<T>, T,
                                   std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;
    const int rank = a.rank();
    if (rank == 0) throw ShapeError("rebin: a number cannot be rebinned");
    if (args.empty()) throw ShapeError("rebin: no new sizes given");
    if (rank >= 2 && static_cast<int>(args.size()) != rank)
        throw ShapeError("rebin: " + std::to_string(args.size()) + " sizes for an array of rank " + std::to_string(rank));
    std::vector<int64_t> newSize(static_cast<size_t>(rank)), factor(static_cast<size_t>(rank));
    for (int k = 0; k < rank; ++k) {
        const int64_t s = a.dim(k), n = args[static_cast<size_t>(k)];
        const int64_t f = n > 0 ? s / n : 0;
        if (f == 0 || f * n != s)
            throw ShapeError("rebin: the size " + std::to_string(n) + " does not divide the size " + std::to_string(s));
        newSize[static_cast<size_t>(k)] = n;
        factor[static_cast<size_t>(k)] = f;
    }

    // Sum the blocks axis by axis: the data seen as [outer, n, f, inner] becomes [outer, n, inner].
    std::vector<int64_t> dims = a.shape().dims();
    std::vector<Acc> cur(a.begin(), a.end());
    for (int k = 0; k < rank; ++k) {
        const int64_t n = newSize[static_cast<size_t>(k)], f = factor[static_cast<size_t>(k)];
        if (f == 1) continue;
        int64_t outer = 1, inner = 1;
        for (int d = 0; d < k; ++d) outer *= dims[static_cast<size_t>(d)];
        for (int d = k + 1; d < rank; ++d) inner *= dims[static_cast<size_t>(d)];
        std::vector<Acc> next(static_cast<size_t>(outer * n * inner));
        for (int64_t o = 0; o < outer; ++o)
            for (int64_t j = 0; j < n; ++j) {
                Acc* dst = next.data() + (o * n + j) * inner;
                const Acc* src = cur.data() + (o * n + j) * f * inner;
                std::copy_n(src, inner, dst);
                for (int64_t i = 1; i < f; ++i)
                    for (int64_t q = 0; q < inner; ++q) dst[q] = npy::add(dst[q], src[i * inner + q]);
            }
        cur.swap(next);
        dims[static_cast<size_t>(k)] = n;
    }
    NdArray<R> out{Shape(newSize)};
    for (size_t i = 0; i < cur.size(); ++i) {
        Acc v = cur[i];
        for (int k = 0; k < rank; ++k) v = npy::div(v, static_cast<Acc>(factor[static_cast<size_t>(k)]));
        out.vec()[i] = static_cast<R>(v);
    }
    return out;
}

Raster rebin(const Raster& a, const std::vector<int64_t>& args) {
    return std::visit([&](const auto& x) -> Raster { return rebin(x, args); }, a.variant());
}

#define VQR_INSTANTIATE(T) template NdArray<RebinType<T>> rebin<T>(const NdArray<T>&, const std::vector<int64_t>&);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

}  // namespace vqr
