// Per-cell visibility inversion at the reference pixels and the provisional VIS raster.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "aerosol/aerosol_support.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/corner_grid.h"
#include "numerics/visibility_index.h"

namespace vqr {
namespace {

// Mean of a corner-grid angle over a cell window, summed in double.
float cellMean(const CornerGrid& g, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    const NdArray<float> w = g.window(r0, r1, c0, c1);
    // Summing in double keeps rounding small over large windows. The result is the plain mean,
    // e.g. values 10, 20 and 30 give 20.
    double s = 0.0;
    for (float v : w) s += static_cast<double>(v);
    return static_cast<float>(s / static_cast<double>(w.size()));
}

void requireTableArray(const NdArray<float>& a, int64_t pos, int64_t nvis, const char* name) {
    // Only the band position and the visibility axis are checked here. The level axis is checked
    // per pixel against the smallest level count of the five arrays.
    if (a.rank() == 3 && pos < a.dim(0) && a.dim(1) == nvis) return;
    throw ShapeError(std::string(name) + " of shape " + a.shape().str() + " holds no table visibilities of band position " +
                     std::to_string(pos));
}

// Elevation in metres of a stored DEM value.
double demMetres(double v, int64_t unit) {
    // Unit code 1 scales by 0.1 and code 2 by 0.01, so a stored 1234 gives 123.4 m or 12.34 m. Any
    // other code is taken as metres.
    if (unit == 1) return v * 0.1;
    if (unit == 2) return v * 0.01;
    return v;
}

// Keeps the three indices of one reference pixel together after bucketing. The tile index samples
// the rasters, the entry writes the result back to the full list, and the local index forms the
// cell list.
struct RefPixel {
    int64_t tile;   // flat tile index
    int64_t entry;  // position in the full reference list
    int64_t local;  // flat index in its cell window
};

}  // namespace

// Inverts a visibility index at each reference pixel, one image cell at a time, then writes the
// provisional VIS raster and the scene visibility. It returns false only when terrain iterations
// are asked for and the table holds no DEM band; every other path returns true or throws. While a
// cell is processed, _mlistref, _npref and _reflref_vect hold that cell's pixels, and _solze,
// _solaz, _thv and _phiv hold its mean geometry. After the cell loops these geometry fields keep
// the last non-empty cell's means.
bool VQR_Retrieval::ref_pixel_wfov(int64_t iflag_haze) {
    // No reference pixel, or no search has predicted their reflectances (the placeholder 0):
    // nothing to invert.
    if (_npref == 0 || _mlistref.empty() || isPlaceholder(_reflref_vect)) return true;
    if (_itarget != 1 && _itarget != 2)
        throw ConfigError("ref_pixel_wfov: target switch _itarget is " + std::to_string(_itarget) + ", expected 1 or 2");
    if (_iter_terrain < 0)
        throw ConfigError("ref_pixel_wfov: negative number of terrain iterations " + std::to_string(_iter_terrain));
    if (!_solze) throw ConfigError("the sun and view geometry is not set");
    if (!_c0 || !_c1 || !_es) throw ConfigError("the sensor band lists are not set");
    const Config& c = aerosol::cfg(*this);
    RasterTable& t = aerosol::tab(*this);
    const int64_t rows = _n_rows, cols = _n_cols, npix = rows * cols;
    const int64_t nref = static_cast<int64_t>(_mlistref.size());
    // Entry e of the full list reads its reflectance at position e of the saved vector, so both
    // vectors must have the same length.
    if (_reflref_vect.size() != nref)
        throw ShapeError("ref_pixel_wfov: " + std::to_string(_reflref_vect.size()) + " predicted reflectances for " +
                         std::to_string(nref) + " reference pixels");

    // Target band: red (NIR on request). The haze path reads the raster below it.
    const int64_t nk = _itarget == 1 ? _red_band : _nir_band;
    // This position indexes _c0, _c1, _reflter and the first axis of the table arrays.
    const int64_t pos = aerosol::positionOf(*this, nk);
    // With a nonzero iflag_haze the raster of band number nk − 1 is read, e.g. nk 4 reads band 3,
    // while pos still belongs to nk.
    const Raster band = t.getBand(iflag_haze == 0 ? nk : nk - 1);
    aerosol::requireTileShape(*this, band.shape(), "target band");
    std::optional<CirrusRemoval> cirrus;
    if (_icirrus > 0) {
        aerosol::requireTileShape(*this, _rho_cir_app.shape(), "_rho_cir_app");
        // The corrector is built once, before the cell loop overwrites _solze with each cell's
        // mean zenith.
        cirrus.emplace(CirrusRemoval::forBand(*this, pos, *_solze));  // the representative geometry on entry
    }

    // Excluded pixels of the clear mean; lists of one entry are not applied.
    NdArray<uint8_t> excluded(Shape{rows, cols}, 0);
    auto exclude = [&](const PixelList& list) {
        if (list.size() > 1)
            for (int64_t i : list) excluded.at(i) = 1;
    };
    // The cloud list is applied by its count _np_cloud, not by its length.
    if (_np_cloud > 1)
        for (int64_t i : _mlist_cloud) excluded.at(i) = 1;
    // The shadow list is held in the member only for this step and is reset to kZeroList
    // afterwards.
    _mlist_shadow_all = read_hcw_file_get_shadow();
    exclude(_mlist_shadow_all);
    _mlist_shadow_all = kZeroList;
    if (_icirrus > 0) exclude(read_hcw_file_get_cirrus(1));

    // Per-cell reflectances are read from these copies, because _reflref_vect is moved out and
    // replaced for each cell.
    _reflref_vect_save = _reflref_vect;
    _mlistref_save = _mlistref;

    // Reference elevation level.
    bool demFound = true;
    // Without terrain iterations, or without a DEM, the reference level stays at _iav_ele.
    _iav_ele_ref = _iav_ele;
    if (_iter_terrain > 0) {
        if (!t.hasBand(BandId::DEM)) {
            // The step logs the missing DEM and carries on with the default level, but the method
            // then reports false.
            aerosol::log(*this).fatal("no DEM found");
            demFound = false;
        } else {
            const DType dt = t.getDataType(BandId::DEM);
            const Raster dem = t.getBand(BandId::DEM, dt);
            aerosol::requireTileShape(*this, dem.shape(), "DEM raster");
            const int64_t unit = c.getInt("dem_unit");
            double sum = 0.0;
            int64_t n = 0;
            std::visit(
                [&](const auto& a) {
                    for (const auto v : a) {
                        // Heights are clamped to 0 .. 3500 m and only heights above 0 are
                        // averaged. For example, -5, 0, 100 and 4000 become 0, 0, 100 and 3500,
                        // which gives a mean of 1800. That mean / 20 + 0.5 = 90.5 truncates to
                        // level 90.
                        const double m = std::min(std::max(demMetres(static_cast<double>(v), unit), 0.0), 3500.0);
                        if (m > 0.0) {
                            sum += m;
                            ++n;
                        }
                    }
                },
                dem.variant());
            // No height above 0: sea level.
            _iav_ele_ref = n > 0 ? static_cast<int64_t>(static_cast<uint16_t>(sum / static_cast<double>(n) / 20.0 + 0.5)) : 0;
        }
    }

    // Atmospheric tables, sensor constants and per-pixel inputs.
    const Raster scl = t.getBand(BandId::SCL);
    aerosol::requireTileShape(*this, scl.shape(), "classification raster");
    aerosol::requireTileShape(*this, _cbeta.shape(), "_cbeta");
    aerosol::requireTileShape(*this, _vsky.shape(), "_vsky");
    if (_iter_terrain > 0) aerosol::requireTileShape(*this, _eclass.shape(), "_eclass");
    // s turns the stored _cbeta values into the scaled terms used by the reflectance formula.
    const double d2 = c.getReal("d2");
    const double c0 = _c0->at(pos), c1 = _c1->at(pos);
    const double rhot = static_cast<double>(_reflter.at(pos));
    const double s = 1.0 / _sc_bet;
    // The grids are sized to the tile, so cellMean can average them over any cell window.
    const CornerGrid gsz(c.getGrid("solze_arr"), rows, cols), gsa(c.getGrid("solaz_arr"), rows, cols);
    const CornerGrid gvz(c.getGrid("vza_arr"), rows, cols), gva(c.getGrid("vaa_arr"), rows, cols);
    aerosol::RowReader sclRead(scl), vskyRead(_vsky);

    // Reference pixels bucketed by cell in one pass (tile order is cell-local order).
    const int64_t nxc = _nx_cell, nyc = _ny_cell;
    // Each row of _xcell or _ycell gives a cell's first and last column or row, both inclusive.
    if (_xcell.rank() != 2 || _xcell.dim(0) != nxc || _ycell.rank() != 2 || _ycell.dim(0) != nyc)
        throw ShapeError("ref_pixel_wfov: the image cells are not laid out");
    // A value of -1 marks a column or row covered by no cell. Cell bounds beyond the tile make .at
    // throw.
    std::vector<int64_t> cellOfCol(static_cast<size_t>(cols), -1), cellOfRow(static_cast<size_t>(rows), -1);
    for (int64_t jx = 0; jx < nxc; ++jx)
        for (int64_t col = _xcell(jx, 0); col <= _xcell(jx, 1); ++col) cellOfCol.at(static_cast<size_t>(col)) = jx;
    for (int64_t jy = 0; jy < nyc; ++jy)
        for (int64_t row = _ycell(jy, 0); row <= _ycell(jy, 1); ++row) cellOfRow.at(static_cast<size_t>(row)) = jy;
    // Counting sort: cell b holds byCell[start[b] .. start[b + 1]), in list order.
    const size_t ncells = static_cast<size_t>(nxc * nyc);
    std::vector<int64_t> cellOf, localOf;
    cellOf.reserve(static_cast<size_t>(nref));
    localOf.reserve(static_cast<size_t>(nref));
    std::vector<int64_t> start(ncells + 1, 0);
    int64_t row = 0, rowStart = 0;  // divided anew only when the list leaves the row
    for (int64_t e = 0; e < nref; ++e) {
        const int64_t i = _mlistref[static_cast<size_t>(e)];
        if (i < 0 || i >= npix) throw IndexError("reference pixel " + std::to_string(i) + " outside the tile");
        // The division runs only when i leaves the cached row. With 100 columns, i 250 sets row 2
        // and rowStart 200, and i 260 then reuses them.
        if (i < rowStart || i - rowStart >= cols) {
            row = i / cols;
            rowStart = row * cols;
        }
        const int64_t col = i - rowStart;
        const int64_t jx = cellOfCol[static_cast<size_t>(col)], jy = cellOfRow[static_cast<size_t>(row)];
        if (jx < 0 || jy < 0) throw ShapeError("reference pixel " + std::to_string(i) + " lies in no image cell");
        // The bucket number jx · nyc + jy matches the order of the cell loops below.
        cellOf.push_back(jx * nyc + jy);
        // The local index is row-major in the cell window. For a window of columns 10 .. 19 (width
        // 10) starting at row 40, pixel (42, 13) gets 2 · 10 + 3 = 23.
        localOf.push_back((row - _ycell(jy, 0)) * (_xcell(jx, 1) - _xcell(jx, 0) + 1) + (col - _xcell(jx, 0)));
        // Counts go to start[b + 1], so the prefix sum below turns start into bucket offsets.
        ++start[static_cast<size_t>(jx * nyc + jy) + 1];
    }
    // Counts 0, 3, 0 and 2 give start = 0, 0, 3, 3, 5.
    for (size_t b = 0; b < ncells; ++b) start[b + 1] += start[b];
    const std::unique_ptr<RefPixel[]> byCell(new RefPixel[static_cast<size_t>(nref)]);  // every entry filled below
    {
        // fill is each bucket's write cursor and starts at the bucket's offset.
        std::vector<int64_t> fill(start.begin(), start.end() - 1);
        for (int64_t e = 0; e < nref; ++e)
            byCell[static_cast<size_t>(fill[static_cast<size_t>(cellOf[static_cast<size_t>(e)])]++)] = {
                _mlistref[static_cast<size_t>(e)], e, localOf[static_cast<size_t>(e)]};
    }
    // Assigning empty vectors releases the per-entry buffers before the cell loop.
    cellOf = std::vector<int64_t>();
    localOf = std::vector<int64_t>();
    // Cell-local lists ascend also for a reference list that does not.
    const auto byTile = [](const RefPixel& x, const RefPixel& y) { return x.tile < y.tile; };
    for (size_t b = 0; b < ncells; ++b) {
        RefPixel* const first = byCell.get() + start[b];
        RefPixel* const last = byCell.get() + start[b + 1];
        // The sort runs only on unsorted buckets. A stable sort keeps repeated tile indices in
        // list order.
        if (!std::is_sorted(first, last, byTile)) std::stable_sort(first, last, byTile);
    }

    // Indexed by full-list entry, so each cell's results are scattered back to their original
    // positions.
    NdArray<uint8_t> ivis(Shape{nref}, 0);
    // The full lists leave the fields at the first cell and come back at the end, uncopied.
    PixelList fullList;
    NdArray<float> fullRefl;
    bool movedOut = false;
    for (int64_t jx = 0; jx < nxc; ++jx) {
        for (int64_t jy = 0; jy < nyc; ++jy) {
            const size_t b = static_cast<size_t>(jx * nyc + jy);
            const RefPixel* refs = byCell.get() + start[b];
            const int64_t n = start[b + 1] - start[b];
            if (n == 0) continue;
            const int64_t r0 = _ycell(jy, 0), r1 = _ycell(jy, 1), c0w = _xcell(jx, 0), c1w = _xcell(jx, 1);
            const int64_t w = c1w - c0w + 1;

            PixelList local;
            local.reserve(static_cast<size_t>(n));
            auto refl = NdArray<float>::uninit(Shape{n});
            for (int64_t p = 0; p < n; ++p) {
                local.push_back(refs[p].local);
                refl[p] = _reflref_vect_save[refs[p].entry];  // the full list
            }
            // The first non-empty cell moves the full lists out of the members. They are moved
            // back after the loops.
            if (!movedOut) {
                fullList = std::move(_mlistref);
                fullRefl = std::move(_reflref_vect);
                movedOut = true;
            }
            // Within this cell the members hold only the cell's pixels, as local window indices.
            _mlistref = std::move(local);
            _npref = n;
            _reflref_vect = std::move(refl);

            // One window sweep: cirrus-corrected DN, clear mean and data mean.
            double clearSum = 0.0, dataSum = 0.0, allSum = 0.0;
            int64_t clearN = 0, dataN = 0;
            // A fresh reader is made for each cell.
            aerosol::RowReader dnRead(band);
            for (int64_t r = r0; r <= r1; ++r) {
                const double* dnSeg = dnRead.segment(r, c0w, w);  // the two readers buffer apart
                const double* sclSeg = sclRead.segment(r, c0w, w);
                for (int64_t k = 0; k < w; ++k) {
                    const int64_t i = r * cols + c0w + k;
                    double x = dnSeg[k];
                    if (cirrus) x = (*cirrus)(x, static_cast<double>(_rho_cir_app[i]));
                    allSum += x;
                    // A pixel counts as clear when it is not excluded and its corrected DN is
                    // nonzero. Data pixels are those with a classification value above 0.
                    if (!excluded[i] && x != 0.0) {
                        clearSum += x;
                        ++clearN;
                    }
                    if (sclSeg[k] > 0) {
                        dataSum += x;
                        ++dataN;
                    }
                }
            }
            // A cell without pixels with data (not reached with reference pixels) takes its
            // whole-window mean rather than the mean of nothing.
            const double dn_av = clearN > 1 ? clearSum / static_cast<double>(clearN)
                                 : dataN > 0 ? dataSum / static_cast<double>(dataN)
                                             : allSum / static_cast<double>((r1 - r0 + 1) * w);

            std::vector<double> dn(static_cast<size_t>(n)), vs(static_cast<size_t>(n)), cb(static_cast<size_t>(n));
            // Every pixel starts at _iav_ele and gets its own level only when terrain iterations
            // are on.
            std::vector<int64_t> lev(static_cast<size_t>(n), _iav_ele);
            auto dnF = NdArray<float>::uninit(Shape{n}), vsF = NdArray<float>::uninit(Shape{n}),
                 cbF = NdArray<float>::uninit(Shape{n});
            // Checked against the level axis of the refreshed tables below.
            const aerosol::LevelReader level(_eclass, std::numeric_limits<int32_t>::max());
            for (int64_t p = 0; p < n; ++p) {
                const int64_t i = refs[p].tile;
                double x = dnRead.at(i);
                if (cirrus) x = (*cirrus)(x, static_cast<double>(_rho_cir_app[i]));
                dn[static_cast<size_t>(p)] = x;
                // Sky view is scaled by 0.01, e.g. 85 becomes 0.85. Its complement omv is used in
                // the reflectance formula.
                vs[static_cast<size_t>(p)] = vskyRead.at(i) * 0.01;
                cb[static_cast<size_t>(p)] = static_cast<double>(_cbeta[i]) * s;
                if (_iter_terrain > 0) lev[static_cast<size_t>(p)] = level(i);
                // The float copies go to the members, while the double vectors feed the
                // reflectance loop.
                dnF[p] = static_cast<float>(dn[static_cast<size_t>(p)]);
                vsF[p] = static_cast<float>(vs[static_cast<size_t>(p)]);
                cbF[p] = static_cast<float>(cb[static_cast<size_t>(p)]);
            }
            _dn = std::move(dnF);
            _vskyc = std::move(vsF);
            _cbetac = std::move(cbF);

            // Cell geometry, then the atmosphere for it. Azimuths are averaged as plain numbers.
            _solze = cellMean(gsz, r0, r1, c0w, c1w);
            _solaz = cellMean(gsa, r0, r1, c0w, c1w);
            _thv = cellMean(gvz, r0, r1, c0w, c1w);
            _phiv = cellMean(gva, r0, r1, c0w, c1w);
            // This call follows the geometry and per-pixel fields so that the tables checked below
            // belong to this cell.
            altit3v_atm();

            requireTableArray(_lpx, pos, _nvis, "_lpx");
            requireTableArray(_e0tx, pos, _nvis, "_e0tx");
            requireTableArray(_ediftx, pos, _nvis, "_ediftx");
            requireTableArray(_qx, pos, _nvis, "_qx");
            requireTableArray(_tsunx, pos, _nvis, "_tsunx");
            // nl is the smallest level axis of the five arrays, so every level that passes the
            // check is valid in all of them.
            const int64_t nl = std::min({_lpx.dim(2), _e0tx.dim(2), _ediftx.dim(2), _qx.dim(2), _tsunx.dim(2)});
            const double mus = static_cast<double>(cosSolarZenith(*_solze));
            // Levels are checked before any table lookup. With zero visibilities nothing is read
            // and the check is skipped.
            for (int64_t p = 0; p < n && _nvis > 0; ++p) {
                const int64_t k = lev[static_cast<size_t>(p)];
                if (k < 0 || k >= nl) throw DomainError("elevation level " + std::to_string(k) + " outside the altitude levels");
            }
            // The band's table terms of every visibility and level, [j][k], made once.
            std::vector<aerosol::TableTerms> atm(static_cast<size_t>(_nvis * nl));
            for (int64_t j = 0; j < _nvis; ++j)
                for (int64_t k = 0; k < nl; ++k)
                    atm[static_cast<size_t>(j * nl + k)] = aerosol::tableTerms(
                        {_lpx(pos, j, k), _e0tx(pos, j, k), _ediftx(pos, j, k), _qx(pos, j, k), _tsunx(pos, j, k)}, mus, rhot);
            auto reflvis = NdArray<float>::uninit(Shape{_nvis, n});
            float* rv = reflvis.data();
            for (int64_t p = 0; p < n; ++p) {
                const double x = dn[static_cast<size_t>(p)], v = vs[static_cast<size_t>(p)], cbp = cb[static_cast<size_t>(p)];
                const double ddn = x - dn_av, omv = 1.0 - v;
                // ak points at level k. Stepping by nl then walks the visibilities, so ak[j · nl]
                // is the entry for visibility j at that level.
                const aerosol::TableTerms* ak = atm.data() + lev[static_cast<size_t>(p)];
                for (int64_t j = 0; j < _nvis; ++j)
                    rv[j * n + p] = aerosol::tableReflectance(ak[j * nl], x, ddn, cbp, v, omv, d2, c0, c1, mus);
            }
            _reflvis = std::move(reflvis);
            // The index comes from this cell's predicted reflectances and _reflvis, and is
            // scattered back to the pixels' full-list entries.
            const NdArray<uint8_t> iv = interp1_hx(_reflref_vect, _npref);
            for (int64_t p = 0; p < n; ++p) ivis[refs[p].entry] = iv.at(p);
        }
    }

    // Puts the full lists back, with no copy when they were moved out.
    if (movedOut) {
        _reflref_vect = std::move(fullRefl);
        _mlistref = std::move(fullList);
    } else {
        _reflref_vect = _reflref_vect_save;
        _mlistref = _mlistref_save;
    }
    _npref = nref;
    // Pixels that are not reference pixels stay 0. A pixel listed twice keeps its last index.
    NdArray<uint8_t> vis(Shape{rows, cols}, 0);
    double sum = 0.0;
    for (int64_t e = 0; e < nref; ++e) {
        vis[_mlistref[static_cast<size_t>(e)]] = ivis[e];
        sum += ivis[e];
    }
    _ivisrpix = std::move(ivis);
    t.setBand(BandId::VIS, vis);
    // Indices 10, 11 and 13 give a mean of 11.33, which rounds to _meanvi 11.
    _meanvis = static_cast<float>(sum / static_cast<double>(nref));
    _meanvi = static_cast<uint8_t>(_meanvis + 0.5f);
    _visib = _visext.at(_meanvi);
    const double vmax = _visarr.at(_nvis - 1);
    // The visibility is capped at the largest table visibility.
    if (_visib > vmax) _visib = vmax;
    _visib_ddv = _visib;
    // The index is taken from the capped visibility on the regular grid.
    _meanvi_ddv = indexvis(_visib_ddv, _nvisx, _vis_reg);
    return demFound;
}

}  // namespace vqr
