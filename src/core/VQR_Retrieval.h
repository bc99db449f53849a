#pragma once
// The processor object: the whole state of the atmospheric correction of one tile at one
// resolution, and its stages. Fields are declared here once, grouped by the subsystem that
// writes them; the stages are defined in the folder of their subsystem.
//
// How the state fields hold their values:
// - integers are int64_t, float64 values double, float32 values float;
// - a field that starts as "no value" is std::optional (nullopt = no value);
// - an array field that starts as the placeholder integer 0 is an NdArray whose rank is 0 and
//   whose one element is 0 (see zeroArray / isPlaceholder); the first writer replaces it;
// - the eight atmospheric-function fields on the fine altitude levels (_lph, _e0th, _edifth,
//   _tdirh, _tdifh, _tsunh, _qh, _sphah) are NdArray<float> whose rank tells the layout:
//   0 placeholder, 2 = [band, level] (scene visibility), 3 = [band, 183, level] (every index);
// - rasters whose element type depends on the path (uint8 from the terrain rasters, float64
//   for flat terrain, ...) are Raster; their placeholder 0 is a rank-0 Raster (zeroRaster);
// - pixel lists are PixelList (ascending flat indices). The placeholder single value 0 is the
//   list {0} (kZeroList) with its count field 0, an empty mask gives {} with count 0, and a list
//   that starts as no value is std::optional<PixelList>.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/config.h"
#include "interfaces/logger.h"
#include "interfaces/raster_table.h"
#include "numerics/ndarray.h"
#include "numerics/pixel_list.h"
#include "numerics/raster.h"

namespace vqr {

// The placeholder integer 0 of an array field before its first writer.
template <class T>
NdArray<T> zeroArray() { return NdArray<T>::scalar(T{0}); }
template <class T>
bool isPlaceholder(const NdArray<T>& a) { return a.rank() == 0; }
inline Raster zeroRaster() { return Raster(NdArray<int64_t>::scalar(0)); }
inline bool isPlaceholder(const Raster& r) { return r.shape().rank() == 0; }
// The list placeholder: the single value 0 (count 0), as a stage resets a list.
inline const PixelList kZeroList{0};

// The nine values that the water-vapour preparation hands to the retrieval, in order.
// Band numbers count from 1 (0 = none). A raster member that the preparation leaves at the
// integer 0 is a placeholder Raster (isPlaceholder).
struct WvRetrievalInput {
    int64_t nk1 = 0;     // lower window band
    int64_t nk2 = 0;     // upper window band, 0 when none
    int64_t nka = 0;     // first absorption band
    Raster dn1w;         // digital numbers of nk1, full tile
    Raster dn2w = zeroRaster();
    Raster dnabs;        // digital numbers of nka
    Raster dn0w = zeroRaster();
    double w1 = 0.0;     // window weights at the absorption wavelength, 0 when nk2 is 0
    double w2 = 0.0;
};

// The twelve values that the reflectance preparation hands to steps 1 and 2, in the
// preparation's order (step 2 takes them in its own order, see rho_retrieval_step2).
struct RhoRetrievalInput {
    int64_t nw = 0;                        // absorption-band entries in use
    int64_t ju = 0;                        // first coefficient column of the water-vapour segment: 0, 2, 4 or 6
    int64_t cnt_nonback = 0;               // non-background pixels
    NdArray<double> chan2win = NdArray<double>::zeros(Shape{4});  // window-channel state per absorption region
    PixelList li_stat;                     // sample of the non-background pixels
    int64_t icloud = 0;                    // 1 when clouds and cirrus cover more than 1 % of the non-background pixels
    PixelList li_clear = kZeroList;        // clear pixels; the placeholder {0} unless icloud is 1
    NdArray<uint8_t> b;                    // sunlit mask, 0 or 1, [rows, cols]
    int64_t cnt_vege = 0;                  // vegetation pixels of the cover-dependent BRDF factor
    NdArray<uint8_t> ga = zeroArray<uint8_t>();      // BRDF factor map, or the placeholder 0 when off
    NdArray<uint8_t> ga_nir = zeroArray<uint8_t>();  // BRDF factor map from 0.72 µm, or the placeholder 0
    NdArray<int64_t> nch_wvp = NdArray<int64_t>::zeros(Shape{1});  // band positions of the 1400 nm bands
};

class VQR_Retrieval {
public:
    // Binds the collaborators (the logger is config's `logger`, read once) and sets every field.
    // Fails with the collaborator's error when a configuration attribute is missing.
    explicit VQR_Retrieval(std::shared_ptr<Config> config, std::shared_ptr<RasterTable> tables = nullptr);
    // Logs "Module VQR_Retrieval deleted" at debug; never throws.
    virtual ~VQR_Retrieval();
    VQR_Retrieval(const VQR_Retrieval&) = delete;
    VQR_Retrieval& operator=(const VQR_Retrieval&) = delete;

    // ---- Properties: the collaborators and the detection state. A read after del_* throws
    // AttributeError naming the backing field until a set_* stores a value again.
    std::shared_ptr<Config> get_config() const;
    void set_config(std::shared_ptr<Config> value);
    void del_config();
    // No value (nullptr) when the constructor got no table.
    std::shared_ptr<RasterTable> get_tables() const;
    void set_tables(std::shared_ptr<RasterTable> value);
    void del_tables();
    std::shared_ptr<Logger> get_logger() const;
    void set_logger(std::shared_ptr<Logger> value);
    void del_logger();
    std::string get_aerosol_detection() const;
    void set_aerosol_detection(std::string value);
    void del_aerosol_detection();
    // Documentation texts of the four properties, for the host's help.
    static const char* propertyDoc(const std::string& property);

    // The host's __exit__: requests termination of the program with exit status -1 through
    // exitHandler (std::exit unless a test or host replaces it); returns only if the handler does.
    void exit_();
    static std::function<void(int)>& exitHandler();

    // ---- Processor object and configuration
    void chkBool(const std::string& key, int64_t value);
    virtual void checkConfiguration();
    virtual void open_input3();
    virtual void load_sensor_hx_hs();

    // ---- Tile pipeline driver
    virtual void process();
    // False when a trial yields no double ratio; no value when the choice is made.
    virtual std::optional<bool> automaticAerosolDetection();
    virtual bool calcDratioAerosol();
    virtual void postprocess();

    // ---- Atmospheric look-up tables
    // Loads _lut_lp5 and _lut_rt5 from _atmDataFn (opened before the process lock is taken
    // with `open_first`, after it otherwise); returns the table band and view zenith counts.
    virtual std::pair<int64_t, int64_t> read_lut5(bool open_first);
    virtual NdArray<float> interpol_lut5(std::array<double, 5>& vtest);
    virtual void read_atm_hyper_hx();
    virtual void read3v_atm_hyper_hx();

    // ---- Atmospheric functions over altitude and visibility
    virtual void altit3_atm();
    virtual void altit3v_atm();

    // ---- Terrain
    virtual void checkDem();
    // 0, 1, 2 or 3; no value stands for the result false (a terrain raster is missing).
    virtual std::optional<int64_t> dtm_array();
    virtual void dtm_flat();

    // ---- Scene classification and masks
    virtual void masking_hx();
    virtual void masking_hx_skip1();
    // Pixels with code 3, with 7-9, the haze count 0, code 6, code 11.
    virtual NdArray<int64_t> read_hcw_file();
    // Levels 1-4; another level throws DomainError.
    virtual PixelList read_hcw_file_get_cirrus(int64_t level);
    virtual PixelList read_hcw_file_get_shadow();
    // The cloud-like list first, the water-like list second.
    virtual std::pair<PixelList, PixelList> read_hcw_file_get_cloud_water();
    virtual PixelList read_hcw_file_get_land();
    // The SCL raster as uint8; a raster not of the tile's shape logs a fatal line and throws ShapeError.
    virtual NdArray<uint8_t> getClassificationMap();
    virtual NdArray<uint8_t> getNodataMap();

    // ---- Cirrus correction
    virtual void calc_rho_cir_app();
    virtual void calc_gamma_cir();
    virtual std::pair<double, double> scatter_red_cir(int64_t niter, float mean_red, float sig_red, int16_t x1, float x2,
                                                      const NdArray<int16_t>& rho_red_app, const NdArray<int16_t>& rho_cir_app,
                                                      double d_in, double gamma_in);
    virtual double iterate_scatter_red_cir(int64_t ired, const NdArray<int16_t>& rho_red_app, const NdArray<int16_t>& rho_cir_app);

    // ---- Aerosol reference pixels and visibility inversion
    virtual void mask_veget_swir_hx(int64_t cnt1);
    virtual NdArray<uint8_t> interp1_hx(const NdArray<float>& refl0, int64_t npr_sec);
    // False when terrain correction is on and the DEM raster is missing, else true.
    virtual bool ref_pixel_wfov(int64_t iflag_haze);
    virtual void ref_pixel_dbv_wfov();

    // ---- Aerosol map and consistency checks
    virtual void write_visindex_file_hx(const NdArray<uint8_t>& bandvis);
    virtual void scale_path_radiance_wfov();
    virtual void ref_pixel_vi_map_wfov();
    virtual void write_ddv_map();
    virtual void check_negative_refl_wfov(int64_t xx_band);

    // ---- Water-vapour tables
    virtual void wv_regions_940_1130_hx();
    virtual void apda1_lut_constvis_hx(std::optional<int64_t> ishort = std::nullopt);

    // ---- Water-vapour retrieval
    virtual NdArray<float> calcapda(const NdArray<float>& reference_cube, const NdArray<float>& measurement_cube);
    virtual NdArray<float> apda_qualut(std::optional<int64_t> group = std::nullopt, std::optional<bool> two = std::nullopt,
                                       std::optional<std::array<double, 2>> rng = std::nullopt);
    virtual void atmprecor(const NdArray<float>& w_pos, const NdArray<float>& h_pos,
                           std::optional<int64_t> group = std::nullopt, std::optional<bool> iter = std::nullopt);
    virtual NdArray<int32_t> apda_iter(int64_t n_iter, const NdArray<float>& h_pos, const NdArray<float>& dem,
                                       bool group = false, std::optional<bool> two = false);
    virtual NdArray<float> atap_lut(const NdArray<float>& rt_all, int64_t nbnds, const NdArray<float>& wavel);
    virtual NdArray<int32_t> wv_retrieval_apda2_constvis(const NdArray<float>& rt_all, const std::vector<int64_t>& subset);
    virtual WvRetrievalInput prepare_wv_retrieval();
    virtual void wv_retrieval_apda1(int64_t nk1, int64_t nk2, int64_t nka, const Raster& dn1w, const Raster& dn2w,
                                    const Raster& dnabs, const Raster& dn0w, double w1, double w2);

    // ---- Surface reflectance, preparation and step 1
    virtual PixelList find_vegetation_pixels_vari_hx(const NdArray<uint8_t>& b, const NdArray<double>& ga);
    virtual RhoRetrievalInput prepare_rho_retrieval();
    // Returns the text of the fatal "giving up" line that ended step 1 early, else no value.
    virtual std::optional<std::string> rho_retrieval_step1(int64_t nw, int64_t ju, const PixelList& li_stat, const NdArray<uint8_t>& b,
                                     int64_t cnt_vege, const NdArray<uint8_t>& ga, const NdArray<uint8_t>& ga_nir);

    // ---- Surface reflectance, step 2 and output
    virtual void rho_retrieval_step2(int64_t nw, int64_t ju, int64_t cnt_nonback, const NdArray<double>& chan2win,
                                     int64_t icloud, const PixelList& li_clear, const PixelList& li_stat,
                                     const NdArray<uint8_t>& b, int64_t cnt_vege, const NdArray<uint8_t>& ga,
                                     const NdArray<uint8_t>& ga_nir, const NdArray<int64_t>& nch_wvp);
    virtual void rho_retrieval_step2_skip1();
    // `band` is float32 or float64.
    virtual void write_output_file_hx(int64_t count, const Raster& band);
    // Returns the new loop state (igap, iflag_interp). `band` is float32 or float64, taken by
    // value so that a saved band moves into _refl_w1 without a copy.
    virtual std::pair<int64_t, int64_t> gap_processing2_hx(int64_t igap, int64_t iflag_interp, int64_t ibns, int64_t nk,
                                                           Raster band, const NdArray<double>& chan2win);

    // ---- Haze removal over land
    virtual void decide_haze_removal_wfov(int64_t nk, int64_t meanvi_save, const Raster& band, const Raster& b_green);
    // False when the table has no HAZ raster, else true.
    virtual bool haze_pixel_hx();

    // ---- Processing report
    virtual void log_file3();

    // =====================================================================================
    // State fields. Public: the host and the tests read them by name (see field_table.h).
    // =====================================================================================

    // ---- Collaborators and status (nullopt = deleted through del_*; a table of nullptr = no value)
    std::optional<std::shared_ptr<Config>> _config;
    std::optional<std::shared_ptr<Logger>> _logger;
    std::optional<std::shared_ptr<RasterTable>> _tables;
    std::optional<std::string> _aerosolDetection = std::string("STOPPED");
    std::string _hvx_version = "(Version 7.2.0, tailored to Orbalis) ";

    // ---- Band set fixed from the resolution (band numbers of the raster table; 0 = absent)
    int64_t _blue_band = 1;
    int64_t _haze_band = 1;
    int64_t _green_band = 2;
    int64_t _red_band = 3;
    int64_t _nir_band = 8;
    int64_t _cirrus_band = 10;
    int64_t _snow_band = 11;
    int64_t _swir2_band = 12;
    int64_t _n_bands = 12;
    int64_t _n_bands_all = 12;
    double _sc_lp_blu = 1.0;  // blue path-radiance scale factor

    // ---- Visibility grids
    int64_t _nvis = 8;
    NdArray<double> _visarr;  // the 8 table visibilities, km, ascending
    NdArray<double> _depth;   // optical depth of _visarr in reverse order (120 km first)
    int64_t _nvisx = 183;
    NdArray<double> _visext;  // visibility of fine index i, km, decreasing
    NdArray<float> _vis_reg;  // [183, 2]: upper and lower bound of fine index i
    NdArray<float> _depthx;   // optical depth of fine index i

    // ---- Altitude and geometry grids
    int64_t _n_alt = 6;
    int64_t _n_alti = 126;   // fine 20 m levels in use; terrain raises it to 151 or 176
    int64_t _n_alti1 = 126;
    int64_t _nzen = 8;
    std::pair<NdArray<float>, NdArray<float>> _altitude_grid;  // 0 .. 3.5 km by 0.1, 4.0 .. 8.5 km by 0.5
    double _radeg = 0.0;
    double _dtor = 0.0;

    // ---- Aerosol optical thickness fit and reference albedo
    NdArray<double> _a_aot_fit;
    NdArray<double> _b_aot_fit;
    NdArray<int32_t> _h_grid_aot;
    double _albref = 0.15;

    // ---- Switches, options and status codes
    double _corrhaze = 0.0;
    int64_t _iwv_model = 2;
    int64_t _ibrdf = 0;
    int64_t _ibrdf_ini = 0;
    int64_t _itarget = 0;
    int64_t _iwv_ndvi = 0;
    int64_t _n_bands_min_interp = 20;
    int64_t _mode_tiling = 0;
    int64_t _nadj = 33;
    int64_t _nadj_regions = 1;
    int64_t _icatm = 0;
    int64_t _npref = 1;
    int64_t _itriang = 0;
    int64_t _icl_shadow = 0;
    int64_t _icirrus = 0;
    int64_t _ihaze = 0;

    // ---- Thresholds and fixed constants
    double _water_refl_thr_nir = 5.0;
    double _water_refl_thr_swir1 = 3.0;
    double _beta_thr = 0.0;
    double _rel_saturation = 1.0;
    double _sc_bet = 255.0;
    double _thr_rho_red = 0.04;
    double _w995 = 0.995;
    double _wvl_adj = 2.46;
    double _wvlhaze = 0.8;

    // ---- Scene values taken from the configuration at construction
    double _ratio_blu_red = 0.0;
    double _ratio_red_swir = 0.0;
    double _refl_cutoff = 0.0;
    int64_t _iter_terrain = 0;
    int64_t _itilt = 0;
    int64_t _meanvi = 10;      // scene visibility index into _visext
    double _visib = 0.0;       // km
    double _altit = 0.0;       // km
    double _adj_km = 0.0;
    double _visib_ddv = 0.0;
    double _visib_forced = 0.0;
    double _visib_save = 0.0;
    double _visib_vnir = 0.0;
    double _wv_thr_cirrus = 0.0;
    float _dnScale = 0.0f;

    // ---- Scene-classification codes as configured
    int64_t _noData = 0;
    int64_t _saturatedDefective = 1;
    int64_t _darkFeatures = 2;
    int64_t _cloudShadows = 3;
    int64_t _vegetation = 4;
    int64_t _bareSoils = 5;
    int64_t _water = 6;
    int64_t _lowProbaClouds = 7;
    int64_t _medProbaClouds = 8;
    int64_t _highProbaClouds = 9;
    int64_t _thinCirrus = 10;
    int64_t _snowIce = 11;

    // ---- Aerosol-model choice and look-up-table file
    std::optional<std::string> _atmDataFn;
    std::string _aerosolTypeBest = "RURAL";
    std::optional<double> _dratio_aeros;
    double _dratio_aeros_best = 999.0;

    // ---- Image layout, image cells and representative geometry
    int64_t _first_band = 0;
    NdArray<int64_t> _band_index = zeroArray<int64_t>();  // band number of each band position
    int64_t _first_row = 0;
    int64_t _n_rows = 0;
    int64_t _first_col = 0;
    int64_t _n_cols = 0;
    int64_t _nx_cell = 0;
    int64_t _ny_cell = 0;
    NdArray<int64_t> _xcell = zeroArray<int64_t>();  // [_nx_cell, 2] first and last column
    NdArray<int64_t> _ycell = zeroArray<int64_t>();  // [_ny_cell, 2] first and last row
    std::optional<float> _solze;  // degrees
    std::optional<float> _solaz;
    std::optional<float> _thv;
    std::optional<float> _phiv;

    // ---- Progress time stamps and bookkeeping
    double _time_dem = 0.0;
    double _time_masking = 0.0;
    double _time_vismap = 0.0;
    double _time_visiter = 0.0;
    double _time_wvmap = 0.0;
    double _time_scene = 0.0;
    NdArray<int64_t> _nadj_pix = zeroArray<int64_t>();

    // ---- Input set-up (created by open_input3)
    std::optional<int64_t> _n_refl;
    std::optional<std::vector<std::string>> _suu1;
    std::optional<int64_t> _nuu1;

    // ---- Look-up-table state (the reader chooses the table layouts within rank 5)
    double _relazi = 0.0;
    NdArray<float> _lut_lp5 = zeroArray<float>();
    NdArray<float> _lut_rt5 = zeroArray<float>();
    int64_t _n_rt5 = 0;
    int64_t _nwvl5 = 0;
    NdArray<float> _xnodes5 = zeroArray<float>();
    NdArray<float> _x_cell5 = zeroArray<float>();
    std::optional<int64_t> _nnodes5;
    // [_n_bands_all, 6] at the scene visibility or [_n_bands_all, 8, 6] for the table visibilities
    NdArray<float> _lp = zeroArray<float>();
    NdArray<float> _q = zeroArray<float>();
    NdArray<float> _e0t = zeroArray<float>();
    NdArray<float> _edift = zeroArray<float>();
    NdArray<float> _spha = zeroArray<float>();
    NdArray<float> _tsun = zeroArray<float>();
    NdArray<float> _tdir = zeroArray<float>();
    NdArray<float> _tdif = zeroArray<float>();

    // ---- Atmospheric functions on the fine altitude levels. The *x arrays are
    // [_n_bands_all, 8, _n_alti]; the *h arrays switch layouts (rank 2 or 3, see top).
    NdArray<float> _ediftx = zeroArray<float>();
    NdArray<float> _edifth = zeroArray<float>();
    NdArray<float> _e0th = zeroArray<float>();
    NdArray<float> _e0tx = zeroArray<float>();
    NdArray<float> _lph = zeroArray<float>();
    NdArray<float> _lpx = zeroArray<float>();
    NdArray<float> _qx = zeroArray<float>();
    NdArray<float> _qh = zeroArray<float>();
    NdArray<float> _sphah = zeroArray<float>();
    NdArray<float> _tsunh = zeroArray<float>();
    NdArray<float> _tsunx = zeroArray<float>();
    NdArray<float> _tdifh = zeroArray<float>();
    NdArray<float> _tdifx = zeroArray<float>();
    NdArray<float> _tdirh = zeroArray<float>();
    NdArray<float> _tdirx = zeroArray<float>();
    NdArray<float> _sphax = zeroArray<float>();  // working array of altit3v_atm
    // Copies the driver keeps around its visibility checks.
    NdArray<float> _lph_save = zeroArray<float>();
    NdArray<float> _e0th_save = zeroArray<float>();
    NdArray<float> _edifth_save = zeroArray<float>();
    NdArray<float> _tdirh_save = zeroArray<float>();
    NdArray<float> _tdifh_save = zeroArray<float>();
    NdArray<float> _tsunh_save = zeroArray<float>();
    NdArray<float> _qh_save = zeroArray<float>();
    NdArray<float> _sphah_save = zeroArray<float>();

    // ---- Per-cell copies of the atmospheric functions, [_ny_cell, _nx_cell, _n_refl, 183, _n_alti]
    NdArray<float> _edifth_cell = zeroArray<float>();
    NdArray<float> _e0th_cell = zeroArray<float>();
    NdArray<float> _lph_cell = zeroArray<float>();
    NdArray<float> _qh_cell = zeroArray<float>();
    NdArray<float> _sphah_cell = zeroArray<float>();
    NdArray<float> _tsunh_cell = zeroArray<float>();

    // ---- Terrain and background
    int64_t _cntback = 0;
    PixelList _liback = kZeroList;
    int64_t _cnt_nonb = 0;
    NdArray<uint8_t> _cbeta = zeroArray<uint8_t>();  // illumination × _sc_bet, [rows, cols]
    int64_t _elmax = 0;                              // metres
    NdArray<uint8_t> _eclass = zeroArray<uint8_t>(); // elevation class (fine level) per pixel
    int64_t _iav_ele = 0;
    PixelList _li_nonback = kZeroList;
    NdArray<uint8_t> _vsky = zeroArray<uint8_t>();   // sky view in percent, 100 for flat terrain
    Raster _ele_class = zeroRaster();
    NdArray<float> _altitude_grid_km = zeroArray<float>();
    PixelList _litopo_shad = kZeroList;
    int64_t _np_toposhad = 0;

    // ---- Class pixel lists, counts and band rasters
    std::optional<Raster> _bandm5;  // the placeholder 0 after use is a zeroRaster()
    std::optional<Raster> _bandm4;
    std::optional<Raster> _bandm3;
    Raster _bandm1 = zeroRaster();
    int64_t _np_cloud = 0;
    int64_t _np_cloudw = 0;
    int64_t _np_clshad = 0;
    int64_t _np_haze = 0;
    int64_t _np_hazew = 0;
    int64_t _np_shadow_all = 0;
    int64_t _np_snow = 0;
    int64_t _np_water = 0;
    int64_t _np_clear = 0;
    int64_t _np_shadow = 0;
    int64_t _np_land = 0;
    PixelList _mlist_haze = kZeroList;
    PixelList _mlist_cloud = kZeroList;
    PixelList _mlist_cloudw = kZeroList;
    PixelList _mlist_water = kZeroList;
    PixelList _mlist_shad = kZeroList;
    PixelList _mlist_clear = kZeroList;
    std::optional<PixelList> _mlist_clshad;  // no value until the classification step
    PixelList _mlist_shadow_all = kZeroList;
    PixelList _mlistref = kZeroList;         // aerosol reference pixels
    std::optional<int64_t> _background;       // class code of the debug reference-pixel map

    // ---- Cirrus state
    double _h1_cirrus = 20.0;  // km
    double _trwv945 = 1.0;
    double _gamma_cir = 0.0;
    double _gamma_land = 0.0;
    double _gamma_water = 0.0;
    NdArray<double> _wvl_gamma = zeroArray<double>();
    NdArray<double> _arr_gamma = zeroArray<double>();
    NdArray<int16_t> _rho_cir_app = zeroArray<int16_t>();

    // ---- Reference pixels and visibility inversion
    int64_t _npref_dbv = 0;
    double _npref_percent = 0.0;
    NdArray<float> _dn = zeroArray<float>();
    NdArray<uint8_t> _ivisrpix = zeroArray<uint8_t>();
    int64_t _iav_ele_ref = 0;
    int64_t _meanvi_ddv = 0;
    NdArray<float> _reflref_vect = zeroArray<float>();
    NdArray<float> _reflvis = zeroArray<float>();  // [8, pixels]
    double _thre_refl_swir = 0.0;
    NdArray<float> _vskyc = zeroArray<float>();
    NdArray<float> _cbetac = zeroArray<float>();
    std::optional<float> _depthinc;
    NdArray<float> _dn_gre = zeroArray<float>();
    Raster _eclass1 = zeroRaster();
    int64_t _meanvi_dbv = 0;
    double _visib_dbv = 0.0;
    float _meanvis = 0.0f;
    NdArray<int64_t> _mlistref_dbv = zeroArray<int64_t>();
    PixelList _mlistref_save = kZeroList;
    NdArray<float> _reflref_vect_save = zeroArray<float>();

    // ---- Aerosol map and consistency checks
    int64_t _iscale_path = 0;
    float _scene_av_aot = 0.0f;
    int64_t _keff = 0;
    double _lp_red = 0.0;
    double _lp_blu = 0.0;
    int64_t _meanvi_check_neg = 0;
    double _refl_red_av = 0.0;
    double _refl_blu_av = 0.0;
    double _visib_check_neg = 0.0;
    std::optional<double> _visib_iter;
    double _lp_red_scene = 0.0;
    int64_t _bxx_band = 0;
    int64_t _n_rows_rd = 0;
    int64_t _n_cols_rd = 0;
    int64_t _cntback_rd = 0;
    Raster _eclass_rd = zeroRaster();
    PixelList _mlist_cloud_rd = kZeroList;
    PixelList _mlist_haze_rd = kZeroList;
    NdArray<float> _reflref_vect1 = zeroArray<float>();

    // ---- Sensor band parameters (per band position)
    std::optional<NdArray<double>> _es;
    std::optional<NdArray<double>> _fwhm;
    NdArray<float> _reflter = zeroArray<float>();
    std::optional<NdArray<double>> _wvlsen;  // µm
    std::optional<NdArray<double>> _c0;
    std::optional<NdArray<double>> _c1;

    // ---- Water-vapour tables and channels (channel numbers count from 1; 0 = none)
    NdArray<double> _ch1130 = NdArray<double>::zeros(Shape{6});
    int64_t _ch1130a1 = 0;
    int64_t _ch1130a2 = 0;
    int64_t _ch1130w1 = 0;
    int64_t _ch1130w2 = 0;
    int64_t _ch940a1 = 0;
    int64_t _ch940a2 = 0;
    int64_t _ch940w1 = 0;
    int64_t _ch940w2 = 0;
    NdArray<double> _iabs_region = NdArray<double>::zeros(Shape{4});
    std::optional<NdArray<double>> _band_index_wvdepend;
    NdArray<float> _e0t_fit = zeroArray<float>();
    NdArray<float> _e0t_all = zeroArray<float>();
    NdArray<float> _edift_all = zeroArray<float>();
    NdArray<float> _edift_fit = zeroArray<float>();
    NdArray<double> _iwin1_chan = zeroArray<double>();
    NdArray<double> _iwin1_region = zeroArray<double>();
    NdArray<double> _iabs_chan = zeroArray<double>();
    NdArray<float> _lp_fit = zeroArray<float>();
    NdArray<float> _lp_all = zeroArray<float>();
    NdArray<double> _measure_ch = zeroArray<double>();
    NdArray<double> _measure_c;  // zeros [_n_bands] at construction
    NdArray<double> _reference_c = zeroArray<double>();
    NdArray<double> _reference_c2 = zeroArray<double>();
    NdArray<float> _spha_all = zeroArray<float>();
    NdArray<float> _tsun_all = zeroArray<float>();
    NdArray<float> _tsun_fit = zeroArray<float>();
    NdArray<float> _tdir_all = zeroArray<float>();
    NdArray<float> _q_all = zeroArray<float>();
    NdArray<float> _tdif_all = zeroArray<float>();
    NdArray<float> _q_fit = zeroArray<float>();
    NdArray<float> _spha_fit = zeroArray<float>();
    NdArray<float> _uu1_altit = zeroArray<float>();      // [41, 6] summer, [36, 4] winter
    NdArray<float> _uu1_altit_save = zeroArray<float>();
    NdArray<int64_t> _uu1 = zeroArray<int64_t>();        // 1000 = 1 cm
    NdArray<double> _uu1_interp = zeroArray<double>();
    NdArray<float> _uu1_interp3 = zeroArray<float>();

    // ---- Water-vapour retrieval
    NdArray<float> _reference_cube = zeroArray<float>();
    NdArray<float> _measurement_cube = zeroArray<float>();
    int64_t _anz_mea = 0;
    int64_t _anz_ref = 0;
    NdArray<float> _coef = zeroArray<float>();
    NdArray<float> _coef1 = zeroArray<float>();
    int64_t _datyp = 0;
    NdArray<float> _edift_fit_cell = zeroArray<float>();
    NdArray<float> _e0t_fit_cell = zeroArray<float>();
    int64_t _hlevels = 0;
    NdArray<float> _heights = zeroArray<float>();
    NdArray<float> _lp_fit_cell = zeroArray<float>();
    NdArray<float> _lutconv = zeroArray<float>();
    int64_t _n_lines = 0;
    int64_t _n_pixels = 0;
    int64_t _n_fact = 0;
    NdArray<double> _reference_ch = zeroArray<double>();
    NdArray<float> _tsun_fit_cell = zeroArray<float>();
    NdArray<float> _u500m = zeroArray<float>();
    double _wv_av = 0.0;  // 1000 = 1 cm
    NdArray<float> _wvrange = zeroArray<float>();
    NdArray<float> _wvlarr = zeroArray<float>();
    NdArray<float> _w_pos_it = zeroArray<float>();
    NdArray<double> _nk_wv = zeroArray<double>();
    NdArray<int32_t> _n_wv_refch = zeroArray<int32_t>();

    // ---- Surface reflectance and output statistics
    std::optional<NdArray<float>> _band_saturated;
    int64_t _neg_channels = 0;
    NdArray<double> _neg_pixels_channels = NdArray<double>::zeros(Shape{30});
    NdArray<float> _neg_pixels_percent = NdArray<float>::zeros(Shape{30});
    int64_t _cnt_brdf = 0;
    Raster _gap = zeroRaster();  // [4, 2]: uint8 zeros, or int8 with -1 for no band
    int64_t _nkl_save = 0;
    Raster _refl_w1 = zeroRaster();  // last saved band of step 2: float32 or float64
    int64_t _ibns_save = 0;
    Raster _eclass_sub = zeroRaster();
    NdArray<float> _e0tw = zeroArray<float>();
    NdArray<float> _ediftw = zeroArray<float>();
    NdArray<float> _tsunw = zeroArray<float>();
    NdArray<float> _e0ty = zeroArray<float>();
    NdArray<float> _edifty = zeroArray<float>();

    // ---- Haze removal (no run reaches it; kept for the report)
    int64_t _hot_level_cl = 1;                 // clear level of the haze transform
    int64_t _hot_level_hi = 1;                 // top level treated level by level
    std::optional<int64_t> _ihot_compress;     // 1 when the haze transform was rescaled
    std::optional<int64_t> _ihot_dynr;
    std::optional<int64_t> _ihot_mask;
    int64_t _iwat_shd = 0;

    // ---- Report
    NdArray<double> _iproc_opt = NdArray<double>::zeros(Shape{8});
    int64_t _ch2_cvr = 0;
    int64_t _ch1_cvr = 0;
    std::optional<int64_t> _n_bands1;  // no value until a calibration table is reported
    int64_t _ntx_nty = 0;

private:
    void initFields();  // every field's starting value, in the constructor's order
};

}  // namespace vqr
