#pragma once
// Atmospheric functions from the look-up table: evaluation at the scene visibility or at the
// eight table visibilities for the six table altitudes, the diffuse-to-direct ratio with its
// absorption-window bridging, the sun-path transmittance, and the resampling onto the fine
// 20 m altitude grid and the 183 fine visibility indices. Pure functions of their inputs; the
// processor's methods gather their fields, call these and store the results together.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atmosphere/lut_file.h"
#include "atmosphere/lut_interp.h"
#include "numerics/ndarray.h"

namespace vqr {

// What an evaluation reads of the processor.
struct AtmInputs {
    std::string path;                 // the look-up-table file
    std::vector<double> wvlsen;       // band centres, um, band-list order
    int64_t n_bands_all = 0;          // band rows of every output
    std::vector<double> visarr;       // table visibilities, km, ascending
    LutAxes axes;
    double visib = 0.0;               // scene visibility, km
    double solaz = 0.0, phiv = 0.0, solze = 0.0, thv = 0.0;  // degrees
};

// The seven (or eight) table functions: [bands, n_alt] at the scene visibility, or
// [bands, n_vis, n_alt] at the table visibilities (then with tsun).
struct AtmTables {
    std::shared_ptr<const Lut5> lut;
    LutGrid grid;
    NdArray<float> lp, edift, e0t, tdir, tdif, spha, q;
    NdArray<float> tsun;  // table visibilities only
};

// Table functions at the scene visibility; the ratio bridged with the 0.005 um anchor margin
// and damped above 2.35 um. Reads the file with the open-then-lock order.
AtmTables evaluateAtSceneVisibility(const AtmInputs& in);
// Table functions at the eight table visibilities; margin 0.05 um, damping between 2.35 and
// 2.55 um, and the sun-path transmittance. Reads the file with the lock-then-open order.
AtmTables evaluateAtTableVisibilities(const AtmInputs& in);

// Fine-grid arrays over [bands, levels] (layout A) or [bands, 183, levels] (layout B).
struct FineArrays {
    NdArray<float> lph, edifth, e0th, tdirh, tdifh, qh, sphah, tsunh;
};
// The table-visibility arrays over [bands, 8, levels] (layout C).
struct TableVisArrays {
    NdArray<float> lpx, ediftx, e0tx, tdirx, tdifx, qx, tsunx;
};

// Layout A from the scene-visibility tables: 20 m levels 0 ... n_alti1 - 1 resampled, then the
// straight line through the 2.0 and 2.5 km values up to n_alti levels.
FineArrays fineAltitudeGrid(const AtmTables& t, int64_t n_alti1, int64_t n_alti, double solze);
// Layouts C and B from the table-visibility tables.
struct FineVisibilityGrids {
    TableVisArrays c;
    FineArrays b;
};
FineVisibilityGrids fineAltitudeVisibilityGrids(const AtmTables& t, int64_t elmax, int64_t n_alti, const std::vector<double>& depth,
                                                const std::vector<float>& depthx, double solze);

// Building blocks, exposed for tests.
// max(tdif / max(tdir, 0.01), 0) element by element in float32, NaN passed on.
NdArray<float> transmittanceRatio(const NdArray<float>& tdif, const NdArray<float>& tdir);
// Bridges the ratio across the five absorption windows in place; `q` is [bands, ...].
void bridgeAbsorptionWindows(NdArray<float>& q, const std::vector<double>& wvlsen, double margin);
// q[i] = q[f] * exp(wl[f] - wl[i]) for the bands with lower < wl < upper, f the first of them.
void dampLongWave(NdArray<float>& q, const std::vector<double>& wvlsen, double lower, double upper);
// float32(max(tdir, 0.01) ** (1 / cos(solze))), as exp(ln(.) / cos): in float32 arithmetic
// with `singlePrecision` (the table and fine-visibility grids), else widened to double.
NdArray<float> sunPathTransmittance(const NdArray<float>& tdir, double solze, bool singlePrecision);
// The same from float64 transmittances (the altitude resampling's), in double throughout.
NdArray<float> sunPathTransmittance(const NdArray<double>& tdir, double solze);
// Throws DomainError unless the solar zenith lies strictly between -90 and 90 degrees.
void requireSunAboveHorizon(double solze);

}  // namespace vqr
