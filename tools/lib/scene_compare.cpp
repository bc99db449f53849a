#include "scene_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "interfaces/errors.h"

namespace vqr::tools {

CompareStats compareRasters(const Raster& retrieved, const Raster& truth, const CompareOptions& o) {
    if (!(retrieved.shape() == truth.shape()))
        throw ShapeError("retrieved raster " + retrieved.shape().str() + " and truth " + truth.shape().str() +
                         " differ in size");
    const NdArray<double> r = retrieved.as<double>(), t = truth.as<double>();
    if (!o.keep.empty() && !o.classes) throw DomainError("classes to keep given without a classification raster");
    NdArray<int64_t> cls;
    if (o.classes) {
        if (!(o.classes->shape() == truth.shape())) throw ShapeError("classification raster differs in size");
        cls = o.classes->as<int64_t>();
    }
    CompareStats s;
    double sum = 0.0, sum2 = 0.0, sumAbs = 0.0;
    for (int64_t i = 0; i < r.size(); ++i) {
        if (o.noData && r[i] == *o.noData) continue;
        if (o.classes && !o.keep.empty() && std::find(o.keep.begin(), o.keep.end(), cls[i]) == o.keep.end()) continue;
        if (!std::isfinite(r[i]) || !std::isfinite(t[i])) continue;
        const double d = r[i] * o.scale - t[i];
        ++s.count;
        sum += d;
        sum2 += d * d;
        sumAbs += std::fabs(d);
        s.maxAbs = std::max(s.maxAbs, std::fabs(d));
    }
    if (s.count > 0) {
        const double n = static_cast<double>(s.count);
        s.bias = sum / n;
        s.rmse = std::sqrt(sum2 / n);
        s.meanAbs = sumAbs / n;
    }
    return s;
}

std::string formatStats(const std::string& label, const CompareStats& s) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s: %lld pixels, bias %+.4f, rmse %.4f, mean |error| %.4f, max |error| %.4f",
                  label.c_str(), static_cast<long long>(s.count), s.bias, s.rmse, s.meanAbs, s.maxAbs);
    return buf;
}

}  // namespace vqr::tools
