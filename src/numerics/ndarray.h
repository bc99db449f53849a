#pragma once
// Row-major, contiguous n-dimensional array of rank 0 to 5 with value semantics.
// Flat index of [r, c] is r * cols + c, as in NumPy.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "interfaces/errors.h"
#include "numerics/large_blocks.h"

namespace vqr {

inline constexpr int kMaxRank = 5;

// Allocator whose value-less construction leaves numbers uninitialised: an array that is written
// in full before it is read costs no fill (and no early touch of fresh pages).
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() noexcept = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    // Tile-sized blocks come from the run's reuse of large blocks.
    T* allocate(size_t n) {
#ifndef VQR_NO_LARGE_BLOCKS
        if (n >= large_blocks::kMinBytes / sizeof(T)) {
            if (n > std::allocator_traits<std::allocator<T>>::max_size(*this)) throw std::bad_array_new_length();
            return static_cast<T*>(large_blocks::allocate(n * sizeof(T)));
        }
#endif
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, size_t n) noexcept {
#ifndef VQR_NO_LARGE_BLOCKS
        if (n >= large_blocks::kMinBytes / sizeof(T)) return large_blocks::deallocate(p);
#endif
        std::allocator<T>::deallocate(p, n);
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// An array's elements compare with a standard vector of the same numbers.
template <class T>
bool operator==(const std::vector<T, DefaultInitAllocator<T>>& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Tag of the constructor that leaves the elements uninitialised.
struct Uninit {};
inline constexpr Uninit kUninit{};

class Shape {
public:
    Shape() = default;  // rank 0: a scalar
    Shape(std::initializer_list<int64_t> dims) {
        if (dims.size() > kMaxRank) throw ShapeError("array rank above 5");
        for (int64_t d : dims) push(d);
    }
    explicit Shape(const std::vector<int64_t>& dims) {
        if (dims.size() > kMaxRank) throw ShapeError("array rank above 5");
        for (int64_t d : dims) push(d);
    }
    int rank() const { return rank_; }
    int64_t operator[](int i) const { return dims_[static_cast<size_t>(i)]; }
    int64_t size() const {
        int64_t n = 1;
        for (int i = 0; i < rank_; ++i) n *= dims_[static_cast<size_t>(i)];
        return n;
    }
    std::vector<int64_t> dims() const { return {dims_.begin(), dims_.begin() + rank_}; }
    bool operator==(const Shape& o) const {
        return rank_ == o.rank_ && std::equal(dims_.begin(), dims_.begin() + rank_, o.dims_.begin());
    }
    std::string str() const {
        std::string s = "(";
        for (int i = 0; i < rank_; ++i) {
            if (i) s += ", ";
            s += std::to_string(dims_[static_cast<size_t>(i)]);
        }
        if (rank_ == 1) s += ",";
        return s + ")";
    }

private:
    void push(int64_t d) {
        if (d < 0) throw ShapeError("negative array dimension");
        dims_[static_cast<size_t>(rank_++)] = d;
    }
    std::array<int64_t, kMaxRank> dims_{};
    int rank_ = 0;
};

template <class T>
class NdArray {
    static_assert(std::is_arithmetic_v<T>, "NdArray holds numbers");

public:
    using value_type = T;
    using Storage = std::vector<T, DefaultInitAllocator<T>>;

    // An empty 1-D array.
    NdArray() : shape_{0} {}
    // Copies move the numbers as one block: the allocator's element-wise construct would
    // otherwise copy them one by one.
    NdArray(const NdArray& o) : shape_(o.shape_), data_(copyOf(o.data_)) {}
    NdArray& operator=(const NdArray& o) {
        if (this == &o) return *this;
        if (data_.capacity() >= o.data_.size()) {
            data_.resize(o.data_.size());
            copyInto(o.data_, data_);
        } else {
            data_ = copyOf(o.data_);
        }
        shape_ = o.shape_;
        return *this;
    }
    NdArray(NdArray&&) noexcept = default;
    NdArray& operator=(NdArray&&) noexcept = default;
    ~NdArray() = default;
    // Zeros.
    explicit NdArray(Shape shape) : shape_(shape), data_(static_cast<size_t>(shape.size()), T{}) {}
    // Elements left uninitialised: only for an array written in full before it is read.
    NdArray(Shape shape, Uninit) : shape_(shape), data_(static_cast<size_t>(shape.size())) {}
    NdArray(Shape shape, T fill) : shape_(shape), data_(static_cast<size_t>(shape.size()), fill) {}
    NdArray(Shape shape, const std::vector<T>& data) : shape_(shape), data_(data.begin(), data.end()) {
        if (static_cast<int64_t>(data_.size()) != shape_.size()) throw ShapeError("data size does not match shape " + shape_.str());
    }
    // A 1-D array of the given values.
    NdArray(std::initializer_list<T> values) : shape_{static_cast<int64_t>(values.size())}, data_(values) {}
    static NdArray fromVector(const std::vector<T>& values) {
        return NdArray(Shape{static_cast<int64_t>(values.size())}, values);
    }
    static NdArray uninit(Shape s) { return NdArray(s, kUninit); }
    // Takes the elements over.
    static NdArray fromStorage(Shape s, Storage data) { return NdArray(s, std::move(data), kUninit); }
    static NdArray scalar(T v) { return fromStorage(Shape{}, Storage{v}); }
    static NdArray zeros(Shape s) { return NdArray(s, T{}); }

    const Shape& shape() const { return shape_; }
    int rank() const { return shape_.rank(); }
    int64_t size() const { return static_cast<int64_t>(data_.size()); }
    bool empty() const { return data_.empty(); }
    int64_t dim(int i) const { return shape_[i]; }
    int64_t rows() const { return shape_[0]; }
    int64_t cols() const { return shape_[1]; }

    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    Storage& vec() { return data_; }
    const Storage& vec() const { return data_; }
    // The elements as a standard vector (a copy).
    std::vector<T> toVector() const { return std::vector<T>(data_.begin(), data_.end()); }
    auto begin() { return data_.begin(); }
    auto end() { return data_.end(); }
    auto begin() const { return data_.begin(); }
    auto end() const { return data_.end(); }

    T& operator[](int64_t flat) {
        assert(flat >= 0 && flat < size());
        return data_[static_cast<size_t>(flat)];
    }
    const T& operator[](int64_t flat) const {
        assert(flat >= 0 && flat < size());
        return data_[static_cast<size_t>(flat)];
    }

    template <class... I>
    int64_t flatIndex(I... idx) const {
        static_assert(sizeof...(I) <= kMaxRank);
        assert(static_cast<int>(sizeof...(I)) == rank());
        const int64_t ix[] = {static_cast<int64_t>(idx)...};
        int64_t f = 0;
        for (int i = 0; i < static_cast<int>(sizeof...(I)); ++i) {
            assert(ix[i] >= 0 && ix[i] < shape_[i]);
            f = f * shape_[i] + ix[i];
        }
        return f;
    }
    template <class... I>
    T& operator()(I... idx) {
        return data_[static_cast<size_t>(flatIndex(idx...))];
    }
    template <class... I>
    const T& operator()(I... idx) const {
        return data_[static_cast<size_t>(flatIndex(idx...))];
    }

    // Bounds-checked element access by flat index.
    T& at(int64_t flat) {
        if (flat < 0 || flat >= size()) throw IndexError("index " + std::to_string(flat) + " out of bounds for size " + std::to_string(size()));
        return data_[static_cast<size_t>(flat)];
    }
    const T& at(int64_t flat) const { return const_cast<NdArray*>(this)->at(flat); }

    NdArray reshaped(Shape s) const& {
        if (s.size() != size()) throw ShapeError("cannot reshape " + shape_.str() + " to " + s.str());
        return NdArray(s, copyOf(data_), kUninit);
    }
    NdArray reshaped(Shape s) && {
        if (s.size() != size()) throw ShapeError("cannot reshape " + shape_.str() + " to " + s.str());
        return NdArray(s, std::move(data_), kUninit);
    }
    void fill(T v) { std::fill(data_.begin(), data_.end(), v); }

    // Element-wise conversion. Reals to integers truncate toward zero; values that have no
    // integer of the target type (NaN, infinities, out of range) are not defined in C++:
    // use castChecked or the caller's own rule for those.
    template <class U>
    NdArray<U> astype() const {
        NdArray<U> out(shape_, kUninit);
        for (size_t i = 0; i < data_.size(); ++i) out.vec()[i] = static_cast<U>(data_[i]);
        return out;
    }

    bool operator==(const NdArray& o) const { return shape_ == o.shape_ && data_ == o.data_; }

private:
    NdArray(Shape shape, Storage&& data, Uninit) : shape_(shape), data_(std::move(data)) {
        if (static_cast<int64_t>(data_.size()) != shape_.size()) throw ShapeError("data size does not match shape " + shape_.str());
    }
    static void copyInto(const Storage& from, Storage& to) {
        if (!from.empty()) std::memcpy(to.data(), from.data(), from.size() * sizeof(T));
    }
    static Storage copyOf(const Storage& from) {
        Storage to(from.size());  // left uninitialised, then written in full
        copyInto(from, to);
        return to;
    }

    Shape shape_;
    Storage data_;
};

// Element types that cross the raster table and the Python boundary.
enum class DType { UInt8, Int8, Int16, UInt16, Int32, Int64, Float32, Float64 };

const char* dtypeName(DType t);

template <class T>
constexpr DType dtypeOf() {
    if constexpr (std::is_same_v<T, uint8_t>) return DType::UInt8;
    else if constexpr (std::is_same_v<T, int8_t>) return DType::Int8;
    else if constexpr (std::is_same_v<T, int16_t>) return DType::Int16;
    else if constexpr (std::is_same_v<T, uint16_t>) return DType::UInt16;
    else if constexpr (std::is_same_v<T, int32_t>) return DType::Int32;
    else if constexpr (std::is_same_v<T, int64_t>) return DType::Int64;
    else if constexpr (std::is_same_v<T, float>) return DType::Float32;
    else if constexpr (std::is_same_v<T, double>) return DType::Float64;
    else static_assert(!sizeof(T), "unsupported element type");
}

}  // namespace vqr
