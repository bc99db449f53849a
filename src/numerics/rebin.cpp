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

namespace {

// Sums the blocks of the array [dims] axis by axis, streaming over the first axis: each output
// slice of axis 0 gets the sum of its f input slices, which then has the remaining axes reduced
// the same way. The sums are taken in the order an axis-by-axis pass over the whole array takes
// them, so the results are the same, with one slice of scratch per level instead of a whole
// intermediate array.
template <class Acc, class Finish>
struct BlockSums {
    const int64_t* dims;
    const int64_t* newSize;
    const int64_t* factor;
    int rank;
    std::vector<std::vector<Acc>> scratch;  // one slice per level
    Finish finish;

    template <class S, class Out>
    void reduce(const S* src, int level, Out* out) {
        if (level == rank) {
            *out = finish(static_cast<Acc>(*src));
            return;
        }
        int64_t inner = 1, outInner = 1;
        bool rest = false;  // is any axis after this one reduced?
        for (int d = level + 1; d < rank; ++d) {
            inner *= dims[d];
            outInner *= newSize[d];
            rest = rest || factor[d] != 1;
        }
        const int64_t n = newSize[level], f = factor[level];
        if (!rest) {
            // Last reduced axis: the sums go straight to the output.
            for (int64_t j = 0; j < n; ++j) {
                const S* s = src + j * f * inner;
                Out* o = out + j * inner;
                if (f == 1) {
                    for (int64_t q = 0; q < inner; ++q) o[q] = finish(static_cast<Acc>(s[q]));
                    continue;
                }
                if (inner == 1) {
                    Acc v = static_cast<Acc>(s[0]);
                    for (int64_t i = 1; i < f; ++i) v = npy::add(v, static_cast<Acc>(s[i]));
                    o[0] = finish(v);
                    continue;
                }
                std::vector<Acc>& acc = slice(level, inner);
                sumSlices(s, f, inner, acc.data());
                for (int64_t q = 0; q < inner; ++q) o[q] = finish(acc[q]);
            }
            return;
        }
        for (int64_t j = 0; j < n; ++j) {
            const S* s = src + j * f * inner;
            if (f == 1) {
                reduce(s, level + 1, out + j * outInner);
                continue;
            }
            std::vector<Acc>& acc = slice(level, inner);
            sumSlices(s, f, inner, acc.data());
            reduce(static_cast<const Acc*>(acc.data()), level + 1, out + j * outInner);
        }
    }

    template <class S>
    static void sumSlices(const S* s, int64_t f, int64_t inner, Acc* dst) {
        for (int64_t q = 0; q < inner; ++q) dst[q] = static_cast<Acc>(s[q]);
        for (int64_t i = 1; i < f; ++i)
            for (int64_t q = 0; q < inner; ++q) dst[q] = npy::add(dst[q], static_cast<Acc>(s[i * inner + q]));
    }

    std::vector<Acc>& slice(int level, int64_t size) {
        std::vector<Acc>& v = scratch[static_cast<size_t>(level)];
        if (static_cast<int64_t>(v.size()) < size) v.resize(static_cast<size_t>(size));
        return v;
    }
};

}  // namespace

template <class T>
void rebin_into(const T* a, const Shape& shape, const std::vector<int64_t>& args, RebinType<T>* out) {
    using R = RebinType<T>;
    // Integers accumulate with the signedness of the input, as NumPy's sum does.
    using Acc = std::conditional_t<std::is_floating_point_v<T>, T,
                                   std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;
    const RebinPlan p = plan(shape, args);
    const int rank = shape.rank();
    const std::vector<int64_t> dims = shape.dims();
    // Each mean is its block's sum divided by the block size of each axis in turn.
    auto finish = [&](Acc v) {
        for (int k = 0; k < rank; ++k) v = npy::div(v, static_cast<Acc>(p.factor[static_cast<size_t>(k)]));
        return static_cast<R>(v);
    };
    BlockSums<Acc, decltype(finish)> sums{dims.data(), p.newSize.data(), p.factor.data(), rank,
                                          std::vector<std::vector<Acc>>(static_cast<size_t>(rank)), finish};
    sums.reduce(a, 0, out);
}

template <class T>
NdArray<RebinType<T>> rebin(const NdArray<T>& a, const std::vector<int64_t>& args) {
    NdArray<RebinType<T>> out{rebinShape(a.shape(), args), kUninit};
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
