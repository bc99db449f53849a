// Fine visibility index of each reference pixel from its red reflectances at the table
// visibilities and its predicted reflectance.
#include <cmath>
#include <string>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/interpolation.h"
#include "numerics/visibility_index.h"

namespace vqr {
namespace {

constexpr uint8_t kOpen = 255;  // not yet assigned; no index reaches it

// The index value of an optical depth on the linear fine grid, in float32.
inline float indexValue(float d, float depth0, float depthinc) { return (d - depth0) / depthinc + 0.5f; }

}  // namespace

NdArray<uint8_t> VQR_Retrieval::interp1_hx(const NdArray<float>& refl0, int64_t npr_sec) {
    const int64_t n = npr_sec;
    const int64_t N = _nvis;
    if (n < 0) throw DomainError("interp1_hx: negative pixel count " + std::to_string(n));
    if (refl0.size() != n) throw ShapeError("interp1_hx: " + std::to_string(refl0.size()) + " targets for " + std::to_string(n) + " pixels");
    if (N < 2 || _reflvis.rank() != 2 || _reflvis.dim(0) != N || _reflvis.dim(1) != n)
        throw ShapeError("interp1_hx: _reflvis of shape " + _reflvis.shape().str() + " for " + std::to_string(n) + " pixels");
    if (_depth.size() != N || _depthx.size() < 2) throw ShapeError("interp1_hx: optical-depth tables not set");

    const float depth0 = _depthx[0];
    const float depthinc = _depthx[1] - _depthx[0];
    _depthinc = depthinc;
    const NdArray<double> dr = reverse(_depth);  // dr[k] belongs to table visibility k
    const float* R = _reflvis.data();
    auto at = [&](int64_t k, int64_t p) { return R[k * n + p]; };
    const float upper = static_cast<float>(_nvisx) - 0.5f;

    NdArray<uint8_t> ivpix(Shape{n}, kOpen);
    std::vector<char> open(static_cast<size_t>(n), 1);
    uint8_t* iv = ivpix.data();

    // Below the 5 km reflectance: the largest index. Above the 120 km one: index 0. Neither closes.
    bool above = false;
    for (int64_t p = 0; p < n; ++p) {
        if (at(0, p) > refl0[p]) iv[p] = static_cast<uint8_t>(_nvisx - 1);
        if (at(N - 1, p) < refl0[p]) {
            iv[p] = 0;
            above = true;
        }
    }
    // Extension above 120 km towards the depth of index 0.
    if (above) {
        const double dr120 = _depth[0];
        const double dr190 = static_cast<double>(depth0);
        const float d0 = static_cast<float>(dr120), dd = static_cast<float>(dr190 - dr120);
        for (int64_t p = 0; p < n; ++p) {
            if (!open[static_cast<size_t>(p)]) continue;
            const float r120 = at(N - 1, p), r80 = at(N - 2, p), t0 = refl0[p];
            const float reflv1 = r120 + (t0 - r80);
            if (!(r120 <= t0 && t0 <= reflv1)) continue;
            const float t = (t0 - r120) / (reflv1 - r120);
            const float vv = indexValue(d0 + dd * t, depth0, depthinc);
            if (vv > 0.0f && vv < 3.0f) {
                iv[p] = static_cast<uint8_t>(vv);
                open[static_cast<size_t>(p)] = 0;
            }
        }
    }
    // Table segments, 5-7 km first: a target on a shared end goes to the lower segment.
    for (int64_t j = 1; j < N; ++j) {
        const float d0 = static_cast<float>(dr[j - 1]), dd = static_cast<float>(dr[j] - dr[j - 1]);
        for (int64_t p = 0; p < n; ++p) {
            if (!open[static_cast<size_t>(p)]) continue;
            const float lo = at(j - 1, p), hi = at(j, p), t0 = refl0[p];
            if (!(lo <= t0 && t0 <= hi)) continue;
            const float t = (t0 - lo) / (hi - lo);
            const float vv = indexValue(d0 + dd * t, depth0, depthinc);
            if (vv > 0.0f && vv < upper) {
                iv[p] = static_cast<uint8_t>(vv);
                open[static_cast<size_t>(p)] = 0;
            } else if (j == 1 && std::isfinite(vv) && vv >= upper) {
                // Hazier than the 5 km table value: the haziest index, never the fill.
                iv[p] = static_cast<uint8_t>(_nvisx - 1);
                open[static_cast<size_t>(p)] = 0;
            }
        }
    }
    // Fill: the rounded mean of the assigned values, else the index of the scene visibility.
    double sum = 0.0;
    int64_t assigned = 0, unassigned = 0;
    for (int64_t p = 0; p < n; ++p) {
        if (iv[p] == kOpen) {
            ++unassigned;
        } else {
            sum += iv[p];
            ++assigned;
        }
    }
    if (unassigned > 0) {
        uint8_t fill;
        if (assigned > 0) {
            fill = static_cast<uint8_t>(sum / static_cast<double>(assigned) + 0.5);
        } else {
            const int64_t idx = indexvis(std::fabs(_visib), _nvisx, _vis_reg);
            if (idx < 0) {
                const std::string msg = "interp1_hx: scene visibility " + std::to_string(_visib) + " km has no visibility index";
                if (_logger && *_logger) (*_logger)->fatal(msg);
                throw ConfigError(msg);
            }
            fill = static_cast<uint8_t>(idx);
        }
        for (int64_t p = 0; p < n; ++p)
            if (iv[p] == kOpen) iv[p] = fill;
    }
    return ivpix;
}

}  // namespace vqr
