#pragma once
// Cirrus removal: takes the cirrus contribution C · 0.0001 / γ out of one band's apparent
// reflectance and converts the result back to (fractional) digital numbers.
//
// Set up once per band and geometry, then applied per pixel. The per-pixel call is inline so
// a stage can fuse it into its own loop over a raster, a flattened raster or a column strip,
// reading C at the same pixel; the array helpers below cover the three common forms.
// Nothing is rounded or clipped: fractional and negative DNs stay.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "interfaces/errors.h"
#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

class VQR_Retrieval;

// cos(radians(θs)) in single precision, as the stages take it from the float32 zenith.
inline float cosSolarZenith(float solze_deg) {
    const float rad = solze_deg * static_cast<float>(3.14159265358979323846 / 180.0);
    return std::cos(rad);
}

// What a stage may change of the plain rule.
struct CirrusRemovalVariant {
    std::optional<double> gamma;  // another factor in place of the interpolated one
    double rho_divisor = 1.0;     // ρ is divided by this before the subtraction (e.g. a transmittance)
};

class CirrusRemoval {
public:
    // `gamma` must be positive and finite (DomainError otherwise); `cos_sun` is the float32
    // cosine of the stage's solar zenith.
    CirrusRemoval(double gamma, double c0, double c1, double es, double d2, float cos_sun, double rho_divisor = 1.0)
        : gamma_(checked(gamma)), c0_(c0), c1_(c1), es_(es), cos_(static_cast<double>(cos_sun)), pi_d2_(kPi * d2),
          es_cos_(es * static_cast<double>(cos_sun)), divisor_(rho_divisor), per_count_(0.0001 / gamma_),
          divide_(rho_divisor != 1.0) {}

    // The band at list position `position` of the processor: γ = interpol(_arr_gamma,
    // _wvl_gamma, _wvlsen[position]) unless the variant gives one, c0, c1, Es from the band
    // lists, d2 from the configuration, cos θs of `solze_deg`. A γ that is not positive (the
    // placeholder 0 of a factor never computed among them) is a DomainError naming the band.
    static CirrusRemoval forBand(const VQR_Retrieval& p, int64_t position, float solze_deg,
                                 const CirrusRemovalVariant& variant = {});

    double gamma() const { return gamma_; }

    // One pixel: DN and the cirrus raster's value C at the same pixel.
    template <class T, class C>
    double operator()(T dn, C c) const {
        double rho = (pi_d2_ * (c0_ + c1_ * static_cast<double>(dn))) / es_cos_;
        if (divide_) rho = rho / divisor_;  // x / 1 is x
        rho = rho - static_cast<double>(c) * per_count_;
        return (((rho * es_) * cos_) / pi_d2_ - c0_) / c1_;
    }

    // Whole raster or flattened raster: `c` in the same arrangement (same number of elements).
    template <class T, class C>
    NdArray<double> apply(const NdArray<T>& dn, const NdArray<C>& c) const {
        if (c.size() != dn.size())
            throw ShapeError("cirrus removal: " + std::to_string(dn.size()) + " digital numbers but " +
                             std::to_string(c.size()) + " cirrus values");
        auto out = NdArray<double>::uninit(dn.shape());
        const T* d = dn.data();
        const C* cc = c.data();
        double* o = out.data();
        for (int64_t i = 0, n = dn.size(); i < n; ++i) o[i] = (*this)(d[i], cc[i]);
        return out;
    }

    // A strip of whole columns: `strip` [rows, width] holds the columns first_col ..
    // first_col + width − 1 of every row; `c` is the whole cirrus raster [rows, cols].
    template <class T, class C>
    NdArray<double> applyColumns(const NdArray<T>& strip, const NdArray<C>& c, int64_t first_col) const {
        if (strip.rank() != 2 || c.rank() != 2 || strip.rows() != c.rows() || first_col < 0 ||
            first_col + strip.cols() > c.cols())
            throw ShapeError("cirrus removal: strip " + strip.shape().str() + " at column " + std::to_string(first_col) +
                             " does not fit the cirrus raster " + c.shape().str());
        auto out = NdArray<double>::uninit(strip.shape());
        const int64_t w = strip.cols();
        for (int64_t r = 0; r < strip.rows(); ++r) {
            const T* d = strip.data() + r * w;
            const C* cc = c.data() + r * c.cols() + first_col;
            double* o = out.data() + r * w;
            for (int64_t k = 0; k < w; ++k) o[k] = (*this)(d[k], cc[k]);
        }
        return out;
    }

    // The same for a raster of any element type.
    template <class C>
    NdArray<double> apply(const Raster& dn, const NdArray<C>& c) const {
        return std::visit([&](const auto& a) { return apply(a, c); }, dn.variant());
    }
    template <class C>
    NdArray<double> applyColumns(const Raster& strip, const NdArray<C>& c, int64_t first_col) const {
        return std::visit([&](const auto& a) { return applyColumns(a, c, first_col); }, strip.variant());
    }

private:
    static constexpr double kPi = 3.14159265358979323846;
    static double checked(double gamma) {
        if (!(gamma > 0.0) || !std::isfinite(gamma))
            throw DomainError("cirrus removal: cirrus factor " + std::to_string(gamma) + " is not positive");
        return gamma;
    }

    double gamma_, c0_, c1_, es_, cos_, pi_d2_, es_cos_, divisor_, per_count_;
    bool divide_;
};

}  // namespace vqr
