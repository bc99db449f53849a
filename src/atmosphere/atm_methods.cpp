// The processor's look-up-table readers and the atmospheric functions over altitude and
// visibility. Each method computes everything into locals first and replaces its fields
// together at the end, so a failure anywhere (missing file, bad geometry, ...) leaves every
// field as it was before the call.
//
// The tables _lut_lp5 and _lut_rt5 keep the row-major order of their seven logical axes
// within rank 5:
//   _lut_lp5 [nview, n_alt, nzen, nvis, 7 * nwvl5]   element [j, a, s, v, k * nwvl5 + b]
//   _lut_rt5 [nview, n_alt, nzen, nvis, nwvl5 * 5]   element [j, a, s, v, b * 5 + m]
// (path radiance at azimuth slot k of band b; transfer quantity m = edift, e0t, tdir, tdif, spha).
#include <memory>
#include <utility>

#include "atmosphere/atm_functions.h"
#include "atmosphere/lut_file.h"
#include "atmosphere/lut_interp.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"

namespace vqr {
namespace {

AtmInputs atmInputs(const VQR_Retrieval& r) {
    if (!r._atmDataFn) throw ConfigError("no look-up-table file is named (_atmDataFn has no value)");
    if (!r._wvlsen) throw ConfigError("the band wavelengths are not set (_wvlsen has no value)");
    if (!r._solze || !r._solaz || !r._thv || !r._phiv) throw ConfigError("the sun and view geometry is not set");
    AtmInputs in;
    in.path = *r._atmDataFn;
    in.wvlsen = r._wvlsen->toVector();
    in.n_bands_all = r._n_bands_all;
    in.visarr = r._visarr.toVector();
    in.axes = LutAxes{r._n_alt, r._nzen, r._nvis};
    in.visib = r._visib;
    in.solaz = *r._solaz;
    in.phiv = *r._phiv;
    in.solze = *r._solze;
    in.thv = *r._thv;
    return in;
}

// Everything the table load and the grid set-up leave in the object, ready to be moved in.
struct LutFields {
    NdArray<float> lp5, rt5;
    LutGrid grid;
};

LutFields lutFields(const AtmTables& t) {
    const Lut5& lut = *t.lut;
    const LutAxes& ax = lut.axes;
    LutFields f;
    f.lp5 = NdArray<float>(Shape{lut.nview, ax.nalt, ax.nzen, ax.nvis, kLutAzimuths * lut.nrefl1}, lut.lp);
    f.rt5 = NdArray<float>(Shape{lut.nview, ax.nalt, ax.nzen, ax.nvis, lut.nrefl1 * kLutTransfer}, lut.rt);
    f.grid = t.grid;
    return f;
}

void storeLut(VQR_Retrieval& r, LutFields&& f) {
    r._lut_lp5 = std::move(f.lp5);
    r._lut_rt5 = std::move(f.rt5);
    r._relazi = f.grid.relazi;
    r._xnodes5 = std::move(f.grid.xnodes5);
    r._x_cell5 = std::move(f.grid.x_cell5);
    r._nnodes5 = f.grid.nnodes5;
    r._n_rt5 = f.grid.n_rt5;
    r._nwvl5 = f.grid.nwvl5;
}

void storeTables(VQR_Retrieval& r, AtmTables&& t, bool withTsun) {
    r._lp = std::move(t.lp);
    r._edift = std::move(t.edift);
    r._e0t = std::move(t.e0t);
    r._tdir = std::move(t.tdir);
    r._tdif = std::move(t.tdif);
    r._spha = std::move(t.spha);
    r._q = std::move(t.q);
    if (withTsun) r._tsun = std::move(t.tsun);
}

void storeFine(VQR_Retrieval& r, FineArrays&& f) {
    r._lph = std::move(f.lph);
    r._edifth = std::move(f.edifth);
    r._e0th = std::move(f.e0th);
    r._tdirh = std::move(f.tdirh);
    r._tdifh = std::move(f.tdifh);
    r._qh = std::move(f.qh);
    r._sphah = std::move(f.sphah);
    r._tsunh = std::move(f.tsunh);
}

double requireGeometry(const std::optional<float>& solze) {
    if (!solze) throw ConfigError("the sun and view geometry is not set");
    return *solze;
}

}  // namespace

std::pair<int64_t, int64_t> VQR_Retrieval::read_lut5(bool open_first) {
    if (!_atmDataFn) throw ConfigError("no look-up-table file is named (_atmDataFn has no value)");
    if (!_wvlsen) throw ConfigError("the band wavelengths are not set (_wvlsen has no value)");
    const std::shared_ptr<const Lut5> lut = loadLut5(*_atmDataFn, _wvlsen->toVector(), LutAxes{_n_alt, _nzen, _nvis}, open_first);
    const LutAxes& ax = lut->axes;
    NdArray<float> lp5(Shape{lut->nview, ax.nalt, ax.nzen, ax.nvis, kLutAzimuths * lut->nrefl1}, lut->lp);
    NdArray<float> rt5(Shape{lut->nview, ax.nalt, ax.nzen, ax.nvis, lut->nrefl1 * kLutTransfer}, lut->rt);
    _lut_lp5 = std::move(lp5);
    _lut_rt5 = std::move(rt5);
    return {lut->nrefl1, lut->nview};
}

NdArray<float> VQR_Retrieval::interpol_lut5(std::array<double, 5>& vtest) {
    // The tables as the last read left them (layout at the top of this file).
    const Shape& lp = _lut_lp5.shape();
    const Shape& rt = _lut_rt5.shape();
    if (lp.rank() != 5 || rt.rank() != 5 || _nwvl5 < 1 || lp[4] != kLutAzimuths * _nwvl5 || rt[4] != _nwvl5 * kLutTransfer ||
        lp[0] != rt[0] || lp[1] != rt[1] || lp[2] != rt[2] || lp[3] != rt[3])
        throw ShapeError("no look-up table has been read");
    Lut5View view{_lut_lp5.data(), _lut_rt5.data(), _nwvl5, lp[0], LutAxes{lp[1], lp[2], lp[3]}};
    // The caller's point receives the cell fractions, and only when the call succeeds.
    std::array<double, kLutDims> point = vtest;
    NdArray<float> out = interpolLut5(view, _xnodes5, _x_cell5, _nnodes5.value_or(0), _n_rt5, _nwvl5, point);
    vtest = point;
    return out;
}

void VQR_Retrieval::read_atm_hyper_hx() {
    AtmTables t = evaluateAtSceneVisibility(atmInputs(*this));
    LutFields lut = lutFields(t);
    storeLut(*this, std::move(lut));
    storeTables(*this, std::move(t), false);
}

void VQR_Retrieval::read3v_atm_hyper_hx() {
    AtmTables t = evaluateAtTableVisibilities(atmInputs(*this));
    LutFields lut = lutFields(t);
    storeLut(*this, std::move(lut));
    storeTables(*this, std::move(t), true);
}

void VQR_Retrieval::altit3_atm() {
    const double solze = requireGeometry(_solze);
    requireSunAboveHorizon(solze);
    AtmTables t = evaluateAtSceneVisibility(atmInputs(*this));
    FineArrays fine = fineAltitudeGrid(t, _n_alti1, _n_alti, solze);
    LutFields lut = lutFields(t);
    storeLut(*this, std::move(lut));
    storeTables(*this, std::move(t), false);
    storeFine(*this, std::move(fine));
}

void VQR_Retrieval::altit3v_atm() {
    const double solze = requireGeometry(_solze);
    AtmTables t = evaluateAtTableVisibilities(atmInputs(*this));
    FineVisibilityGrids g = fineAltitudeVisibilityGrids(t, _elmax, _n_alti, _depth.toVector(), _depthx.toVector(), solze);
    LutFields lut = lutFields(t);
    storeLut(*this, std::move(lut));
    storeTables(*this, std::move(t), true);
    _lpx = std::move(g.c.lpx);
    _ediftx = std::move(g.c.ediftx);
    _e0tx = std::move(g.c.e0tx);
    _tdirx = std::move(g.c.tdirx);
    _tdifx = std::move(g.c.tdifx);
    _qx = std::move(g.c.qx);
    _tsunx = std::move(g.c.tsunx);
    storeFine(*this, std::move(g.b));
    _sphax = zeroArray<float>();  // the working array lives only during the call
}

}  // namespace vqr
