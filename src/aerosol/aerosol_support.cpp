/*
 * Gives the aerosol stages checked access to the processor's configuration, raster table and
 * logger, and reads tile rasters of any element type as doubles or as elevation levels. Each
 * accessor throws AttributeError when its collaborator is absent, so callers can use the returned
 * reference directly. RowReader and LevelReader keep pointers into a raster that the caller must
 * keep alive. RowReader reuses one buffer as wide as the raster's columns, so a returned pointer
 * stays valid only until the next row or segment call. nearNadirStrip also writes the strip's
 * viewing and solar geometry into the processor.
 */
#include "aerosol/aerosol_support.h"

#include <algorithm>

#include "core/band_numbering.h"
#include "core/image_cells.h"
#include "core/nadir_geometry.h"
#include "interfaces/errors.h"

namespace vqr::aerosol {

Config& cfg(const VQR_Retrieval& p) {
    auto c = p.get_config();
    if (!c) throw AttributeError("config", "the processor has no configuration");
    return *c;
}

RasterTable& tab(const VQR_Retrieval& p) {
    auto t = p.get_tables();
    if (!t) throw AttributeError("tables", "the processor has no raster table");
    return *t;
}

Logger& log(const VQR_Retrieval& p) {
    auto l = p.get_logger();
    if (!l) throw AttributeError("logger", "the processor has no logger");
    return *l;
}

void requireTileShape(const VQR_Retrieval& p, const Shape& shape, const std::string& what) {
    if (shape == Shape{p._n_rows, p._n_cols}) return;
    const std::string msg = what + " of shape " + shape.str() + " does not match the tile of shape " +
                            Shape{p._n_rows, p._n_cols}.str();
    // The fatal line is logged before the throw, so the log names the raster even when a caller
    // catches the ShapeError.
    log(p).fatal(msg);
    throw ShapeError(msg);
}

int64_t positionOf(const VQR_Retrieval& p, int64_t bandNumber) {
    // bandPosition reports an absent band with a negative position, and that becomes an IndexError
    // here so no caller indexes with it.
    const int64_t pos = bandPosition(p, bandNumber);
    if (pos < 0) throw IndexError("band " + std::to_string(bandNumber) + " is not in the band set");
    return pos;
}

int64_t cloudBufferWidth(double pixelsize, int64_t rows, int64_t cols) {
    // The negated test also sends a NaN pixel size to 1.
    if (!(pixelsize > 0.0)) return 1;
    const double q = 1000.0 / pixelsize;
    // A quotient of 1e9 or more is clamped before the cast, so a tiny pixel size cannot overflow
    // the integer.
    int64_t nf = q >= 1e9 ? static_cast<int64_t>(1e9) : static_cast<int64_t>(q);
    const int64_t cap = std::min(cols / 2, rows / 2);
    if (nf > cap) nf = cap;
    // Example: pixelsize 60 on a 1000 by 1000 tile gives 16.67, truncated to 16, below the cap of
    // 500, then made 17.
    if (nf % 2 == 0) nf += 1;
    return nf;
}

int64_t aotWindowWidth(double pixelsize, int64_t rows, int64_t cols) {
    int64_t first = 3;
    if (pixelsize > 0.0) {
        const double q = 100.0 / pixelsize;
        first = std::max<int64_t>(q >= 1e9 ? static_cast<int64_t>(1e9) : static_cast<int64_t>(q), 3);
    }
    // Example: pixelsize 20 gives 5 and stays 5, while pixelsize 60 gives 1, which is raised to 3.
    // A side under 6 pixels can take nf below 3: 0 becomes 1 and 2 becomes 3.
    int64_t nf = std::min({first, int64_t{21}, cols / 2, rows / 2});
    if (nf % 2 == 0) nf += 1;
    return nf;
}

// The variant points at whichever typed array the raster holds. The buffer is one row wide for a
// 2-D raster and empty otherwise.
RowReader::RowReader(const Raster& r)
    : r_(std::visit([](const auto& a) { return decltype(r_)(&a); }, r.variant())),
      buf_(static_cast<size_t>(r.shape().rank() == 2 ? r.cols() : 0)) {}

const double* RowReader::row(int64_t r) {
    // cur_ caches the buffered row, so repeated calls for the same row skip the conversion; r must
    // lie within the raster's rows.
    if (r != cur_) {
        std::visit(
            [&](const auto* a) {
                const int64_t n = static_cast<int64_t>(buf_.size());
                const auto* src = a->data() + r * n;
                for (int64_t j = 0; j < n; ++j) buf_[static_cast<size_t>(j)] = static_cast<double>(src[j]);
            },
            r_);
        cur_ = r;
    }
    return buf_.data();
}

const double* RowReader::segment(int64_t r, int64_t c0, int64_t n) {
    // A segment overwrites the start of the buffer, so the cached row is dropped; n must not
    // exceed the row width.
    cur_ = -1;
    std::visit(
        [&](const auto* a) {
            const auto* src = a->data() + r * static_cast<int64_t>(buf_.size()) + c0;
            for (int64_t j = 0; j < n; ++j) buf_[static_cast<size_t>(j)] = static_cast<double>(src[j]);
        },
        r_);
    return buf_.data();
}

double RowReader::at(int64_t flat) const {
    // Reads the raster's own storage and leaves the buffer and cur_ untouched.
    return std::visit([&](const auto* a) { return static_cast<double>(a->at(flat)); }, r_);
}

// Columns c1 .. c1 + w − 1 of every row, in the raster's element type.
Raster cutColumns(const Raster& r, int64_t c1, int64_t w) {
    return std::visit(
        [&](const auto& a) -> Raster {
            using T = typename std::decay_t<decltype(a)>::value_type;
            const int64_t rows = a.rows(), cols = a.cols();
            NdArray<T> out(Shape{rows, w});
            for (int64_t r = 0; r < rows; ++r) std::copy(a.data() + r * cols + c1, a.data() + r * cols + c1 + w, out.data() + r * w);
            return Raster(std::move(out));
        },
        r.variant());
}

std::array<int64_t, 2> nearNadirStrip(VQR_Retrieval& p, const Config& c) {
    const NdArray<double> vza = c.getGrid("vza_arr");
    // The same vza grid and _itilt feed both the column strip and the geometry.
    const std::array<int64_t, 2> nc = column_subset(vza, p._n_cols, p._itilt);
    const std::array<float, 4> g = set_nadir_geometry(c.getGrid("solze_arr"), c.getGrid("solaz_arr"), vza, c.getGrid("vaa_arr"), p._itilt);
    p._thv = g[0];
    p._phiv = g[1];
    p._solze = g[2];
    p._solaz = g[3];
    return nc;
}

int64_t levelOf(double v, int64_t nLevels) {
    // The negated range test also rejects NaN; 2.7 with 5 levels truncates to level 2.
    if (!(v >= 0.0 && v < static_cast<double>(nLevels)))
        throw DomainError("elevation class " + std::to_string(v) + " outside the " + std::to_string(nLevels) + " altitude levels");
    return static_cast<int64_t>(v);
}

LevelReader::LevelReader(const Raster& eclass, int64_t nLevels) : raster_(&eclass), nLevels_(nLevels) {}
LevelReader::LevelReader(const NdArray<uint8_t>& eclass, int64_t nLevels) : bytes_(&eclass), nLevels_(nLevels) {}

int64_t LevelReader::operator()(int64_t flat) const {
    // Only the pointer of the constructor that was used is set. A uint8 value cannot be negative,
    // so only the upper bound is checked.
    if (bytes_) {
        const uint8_t v = bytes_->at(flat);
        if (v >= nLevels_)
            throw DomainError("elevation class " + std::to_string(v) + " outside the " + std::to_string(nLevels_) + " altitude levels");
        return v;
    }
    return std::visit(
        [&](const auto& a) -> int64_t {
            const auto v = a.at(flat);
            // Integral element types are checked directly, and floating ones go through levelOf,
            // which also rejects NaN.
            if constexpr (std::is_integral_v<std::decay_t<decltype(v)>>) {
                if (v < 0 || static_cast<int64_t>(v) >= nLevels_)
                    throw DomainError("elevation class " + std::to_string(v) + " outside the " + std::to_string(nLevels_) +
                                      " altitude levels");
                return static_cast<int64_t>(v);
            } else {
                return levelOf(static_cast<double>(v), nLevels_);
            }
        },
        raster_->variant());
}

}  // namespace vqr::aerosol
