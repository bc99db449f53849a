// Reflectance preparation, step 1 and step 2 on a full 20 m tile (5490 x 5490, 12 bands) with
// terrain, cirrus removal, the water-vapour map and the cover-dependent BRDF factor (code 11);
// step 2 also with clouds, a no-data edge and the absorption gaps of the default windows;
// and the water-vapour terms of one row, with and without reuse of the last pixel's terms.
// The atmospheric functions are synthetic (no look-up-table reads), so the figures are those
// of the reflectance stages themselves. Peak resident memory is reported as a counter: the
// whole process, and the rise during the measured stage above what was resident before it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "reflectance/flux_inversion.h"
#include "memory/default_config.h"

namespace {

using namespace vqr;

constexpr int64_t kSide = 5490;

// VmHWM / VmRSS of this process in MiB; resetting the high-water mark where the kernel allows.
double statusMiB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class BenchProcessor : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    void altit3v_atm() override { fill(true); }
    void altit3_atm() override { fill(false); }
    void apda1_lut_constvis_hx(std::optional<int64_t>) override {}
    NdArray<uint8_t> getNodataMap() override {
        NdArray<uint8_t> m(Shape{_n_rows, _n_cols}, uint8_t{1});
        if (_cntback > 0)
            for (int64_t i : _liback) m[i] = 0;
        return m;
    }
    PixelList read_hcw_file_get_cirrus(int64_t) override { return {}; }

private:
    void fill(bool allVis) {
        const int64_t nb = _n_bands, nv = allVis ? 183 : 1;
        const Shape s = allVis ? Shape{nb, 183, _n_alti} : Shape{nb, _n_alti};
        _lph = NdArray<float>(s);
        _e0th = NdArray<float>(s);
        _edifth = NdArray<float>(s);
        _tsunh = NdArray<float>(s);
        _sphah = NdArray<float>(s, 0.1f);
        _qh = NdArray<float>(s, 0.2f);
        for (int64_t k = 0; k < nb; ++k)
            for (int64_t v = 0; v < nv; ++v)
                for (int64_t e = 0; e < _n_alti; ++e) {
                    const int64_t i = (k * nv + v) * _n_alti + e;
                    _lph[i] = static_cast<float>(1.0 + 0.1 * k + 0.01 * v);
                    _e0th[i] = static_cast<float>(120.0 + 5 * k - 0.2 * v);
                    _edifth[i] = static_cast<float>(20.0 + k + 0.05 * v);
                    _tsunh[i] = static_cast<float>(0.8 - 0.001 * v);
                }
    }
};

struct Tile {
    std::shared_ptr<host::MemoryConfig> cfg;
    std::shared_ptr<host::MemoryRasterTable> tab;
    std::unique_ptr<BenchProcessor> p;
};

std::unique_ptr<Tile> makeTile(bool step2 = false) {
    auto t = std::make_unique<Tile>();
    t->cfg = host::makeDefaultConfig(20);
    t->cfg->set("rho_retrieval_step2", Value(step2));
    t->cfg->set("iwaterwv", Value(int64_t{1}));
    t->tab = std::make_shared<host::MemoryRasterTable>();
    t->p = std::make_unique<BenchProcessor>(t->cfg, t->tab);
    BenchProcessor& p = *t->p;
    const Shape tile{kSide, kSide};
    p._n_rows = p._n_cols = kSide;
    p._band_index = NdArray<int64_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
    p._n_refl = 12;
    p._wvlsen = NdArray<double>::fromVector(t->cfg->getReals("wvlsen"));
    p._c0 = NdArray<double>::fromVector(t->cfg->getReals("c0"));
    p._c1 = NdArray<double>(Shape{12}, 0.002);
    p._es = NdArray<double>::fromVector(t->cfg->getReals("e0"));
    p._reflter = NdArray<float>(Shape{12}, 0.1f);
    p._band_index_wvdepend = NdArray<double>::zeros(Shape{12});
    (*p._band_index_wvdepend)[8] = 1;
    // Cells of 915 columns by 1830 rows.
    p._nx_cell = 6;
    p._ny_cell = 3;
    p._xcell = NdArray<int64_t>(Shape{6, 2});
    for (int64_t j = 0; j < 6; ++j) {
        p._xcell(j, 0) = j * 915;
        p._xcell(j, 1) = j * 915 + 914;
    }
    p._ycell = NdArray<int64_t>(Shape{3, 2});
    for (int64_t j = 0; j < 3; ++j) {
        p._ycell(j, 0) = j * 1830;
        p._ycell(j, 1) = j * 1830 + 1829;
    }
    // Terrain.
    NdArray<uint8_t> cbeta(tile), vsky(tile), ecl(tile), vis(tile);
    NdArray<int16_t> cir(tile);
    NdArray<uint16_t> wvp(tile);
    for (int64_t i = 0; i < tile.size(); ++i) {
        const int64_t r = i / kSide, c = i % kSide;
        cbeta[i] = static_cast<uint8_t>((r * 3 + c * 5) % 256);
        vsky[i] = static_cast<uint8_t>(50 + (r + c) % 51);
        ecl[i] = static_cast<uint8_t>((r / 50 + c / 70) % 126);
        vis[i] = static_cast<uint8_t>((r / 100 + c / 100) % 183);
        cir[i] = static_cast<int16_t>((r + 2 * c) % 200);
        wvp[i] = static_cast<uint16_t>(1000 + (r + c) % 1500);
    }
    p._cbeta = cbeta;
    p._vsky = vsky;
    p._eclass = ecl;
    p._n_alti = 126;
    p._iav_ele = 10;
    p._iter_terrain = 1;
    p._ibrdf = 11;
    p._beta_thr = 55.0;
    p._liback = {};
    p._cntback = 0;
    p._meanvi = 20;
    p._visib = 40.0;
    // Cirrus.
    p._icirrus = 1;
    p._rho_cir_app = cir;
    p._arr_gamma = NdArray<double>(Shape{5}, 0.6);
    p._wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
    p._trwv945 = 0.9;
    // Water vapour: the summer table and per-cell fits.
    p._nuu1 = 6;
    p._uu1_altit = NdArray<float>(Shape{41, 6});
    for (int64_t r = 0; r < 41; ++r)
        for (int64_t k = 0; k < 6; ++k) p._uu1_altit(r, k) = static_cast<float>(400 * (k + 1));
    p._wv_av = 1500;
    const Shape fit{3, 6, 12, 126, 8};
    p._lp_fit_cell = NdArray<float>(fit, 0.1f);
    p._e0t_fit_cell = NdArray<float>(fit, 4.7f);
    p._edift_fit_cell = NdArray<float>(fit, 3.0f);
    p._tsun_fit_cell = NdArray<float>(fit, -0.2f);
    t->tab->setBand(BandId::VIS, Raster(vis));
    t->tab->setBand(BandId::WVP, Raster(wvp));
    for (int64_t k = 0; k < 12; ++k) {
        NdArray<uint16_t> dn(tile);
        for (int64_t i = 0; i < tile.size(); ++i) dn[i] = static_cast<uint16_t>(800 + (i * (k + 3)) % 3000 + (k == 7 ? 2000 : 0));
        t->tab->setBand(BandId(p._band_index[k]), Raster(dn));
    }
    if (step2) {
        // A no-data edge of 300 columns on the left and a cloud block of 1000 x 1500 pixels.
        NdArray<uint8_t> scl(tile, uint8_t{4});
        p._liback.clear();
        p._mlist_cloud.clear();
        for (int64_t i = 0; i < tile.size(); ++i) {
            const int64_t r = i / kSide, c = i % kSide;
            if (c < 300) {
                scl[i] = 0;
                p._liback.push_back(i);
            } else if (r >= 2000 && r < 3000 && c >= 2000 && c < 3500) {
                scl[i] = 9;
                p._mlist_cloud.push_back(i);
            }
        }
        p._cntback = static_cast<int64_t>(p._liback.size());
        p._np_cloud = static_cast<int64_t>(p._mlist_cloud.size());
        t->tab->setBand(BandId::SCL, Raster(scl));
    }
    return t;
}

void BM_PrepareRhoRetrieval(benchmark::State& state) {
    auto t = makeTile();
    const double before = statusMiB("VmRSS:");
    resetPeak();
    int64_t vege = 0;
    for (auto _ : state) {
        RhoRetrievalInput r = t->p->prepare_rho_retrieval();
        vege = r.cnt_vege;
        benchmark::DoNotOptimize(r);
    }
    state.counters["peak_rss_MiB"] = statusMiB("VmHWM:");
    state.counters["stage_rise_MiB"] = statusMiB("VmHWM:") - before;
    state.counters["cnt_vege"] = static_cast<double>(vege);
}
BENCHMARK(BM_PrepareRhoRetrieval)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RhoRetrievalStep1(benchmark::State& state) {
    auto t = makeTile();
    const RhoRetrievalInput r = t->p->prepare_rho_retrieval();
    const double before = statusMiB("VmRSS:");
    resetPeak();
    for (auto _ : state) {
        const auto gaveUp = t->p->rho_retrieval_step1(r.nw, r.ju, r.li_stat, r.b, r.cnt_vege, r.ga, r.ga_nir);
        benchmark::DoNotOptimize(gaveUp);
    }
    state.counters["peak_rss_MiB"] = statusMiB("VmHWM:");
    state.counters["stage_rise_MiB"] = statusMiB("VmHWM:") - before;
}
BENCHMARK(BM_RhoRetrievalStep1)->Iterations(1)->Unit(benchmark::kSecond);

// Step 2 after step 1 has stored its 12 float32 temporary bands (1.45 GB in the table).
void BM_RhoRetrievalStep2(benchmark::State& state) {
    auto t = makeTile(true);
    RhoRetrievalInput r = t->p->prepare_rho_retrieval();
    const auto gaveUp = t->p->rho_retrieval_step1(r.nw, r.ju, r.li_stat, r.b, r.cnt_vege, r.ga, r.ga_nir);
    if (gaveUp) state.SkipWithError(gaveUp->c_str());
    // The 1400 nm gap of the 20 m band set (the cirrus band between its windows), as the gap
    // table gives it when the water-vapour regions are known: one interpolated band.
    r.nw = 1;
    r.chan2win = NdArray<double>(Shape{4}, 2.0);
    r.nch_wvp = NdArray<int64_t>{9};
    t->p->_gap = Raster(NdArray<int8_t>(Shape{4, 2}, std::vector<int8_t>{-1, -1, -1, -1, 8, 10, -1, -1}));
    t->cfg->set("intpol1400", Value(int64_t{1}));
    const double before = statusMiB("VmRSS:");
    resetPeak();
    for (auto _ : state) {
        t->p->rho_retrieval_step2(r.nw, r.ju, r.cnt_nonback, r.chan2win, r.icloud, r.li_clear, r.li_stat, r.b, r.cnt_vege,
                                  r.ga, r.ga_nir, r.nch_wvp);
    }
    state.counters["peak_rss_MiB"] = statusMiB("VmHWM:");
    state.counters["stage_rise_MiB"] = statusMiB("VmHWM:") - before;
    state.counters["after_MiB"] = statusMiB("VmRSS:");
    state.counters["icloud"] = static_cast<double>(r.icloud);
    state.counters["nw"] = static_cast<double>(r.nw);
    state.counters["neg_channels"] = static_cast<double>(t->p->_neg_channels);
}
BENCHMARK(BM_RhoRetrievalStep2)->Iterations(1)->Unit(benchmark::kSecond);

// The four water-vapour terms of one 20 m row, evaluated afresh (argument 0) or through the
// memo of the last pixel (1), over a water-vapour map whose pixels repeat their left
// neighbour two times in three, as the smoothed map of the whole-tile scene does.
void BM_WvTermsRow(benchmark::State& state) {
    const std::vector<float> e0 = {1.2f, -0.3f, 1.1f, -0.2f}, ed = {0.4f, -0.5f, 0.3f, -0.6f},
                             ts = {-0.1f, -0.05f, -0.2f, -0.04f}, lp = {-1.5f, -0.7f, -1.4f, -0.8f};
    std::vector<float> wv(static_cast<size_t>(kSide));
    std::vector<int64_t> f(wv.size());
    for (size_t i = 0; i < wv.size(); ++i) {
        wv[i] = static_cast<float>(1000 + i / 3);
        f[i] = (i / 40) % 2 ? 2 : 0;
    }
    const bool memo = state.range(0) == 1;
    for (auto _ : state) {
        float sum = 0.0f;
        flux::WvTermsMemo m;
        for (size_t i = 0; i < wv.size(); ++i) {
            if (memo) {
                const flux::WvTerms& t = m.at(e0.data(), ed.data(), ts.data(), lp.data(), f[i], wv[i]);
                sum += t.e0 + t.ed + t.ts + t.lp;
            } else {
                const int64_t k = f[i];
                sum += flux::sqrtLaw(e0[k], e0[k + 1], wv[i]) + flux::sqrtLaw(ed[k], ed[k + 1], wv[i]) +
                       flux::sqrtLaw(ts[k], ts[k + 1], wv[i]) + flux::sqrtLaw(lp[k], lp[k + 1], wv[i]);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSide);
}
BENCHMARK(BM_WvTermsRow)->Arg(0)->Arg(1);

}  // namespace
