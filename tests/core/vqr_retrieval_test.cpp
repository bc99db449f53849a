// The processor object: construction, band sets, configuration write-backs, starting values,
// fixed grids, properties and end of life.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

using namespace vqr;
using host::makeDefaultConfig;
using host::makeDefaultTables;
using host::MemoryConfig;
using host::RecordingLogger;
using host::recordingLogger;

namespace {

// FNV-1a over the bytes of an array, to compare whole grids with NumPy's.
template <class T>
uint64_t fnv(const NdArray<T>& a) {
    // 64-bit FNV offset basis; each byte is XORed in and then multiplied by the FNV prime, so the
    // hash depends on every byte and on their order.
    uint64_t h = 0xcbf29ce484222325ULL;
    const auto* p = reinterpret_cast<const unsigned char*>(a.data());
    // Runs over element count times element size, so arrays that differ in element type or length
    // give different hashes even with equal values.
    for (size_t i = 0; i < a.vec().size() * sizeof(T); ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Turns a list-valued entry into doubles so it can be compared with a std::vector<double> in one
// expectation.
std::vector<double> reals(const Value& v) {
    std::vector<double> out;
    for (const auto& x : v.asList()) out.push_back(x.toReal());
    return out;
}

// A configuration that records the names it is asked to store, in order.
class WriteLog : public MemoryConfig {
public:
    using MemoryConfig::MemoryConfig;
    // A refused name throws before it is recorded or stored, so it never shows up in writes and
    // the stored value stays as it was.
    void set(const std::string& name, const Value& value) override {
        if (name == refuse) throw ConfigError("read-only attribute " + name);
        writes.push_back(name);
        MemoryConfig::set(name, value);
    }
    std::vector<std::string> writes;
    // Name whose write is refused; a test sets it to make exactly one write-back fail.
    std::string refuse;
};

std::shared_ptr<WriteLog> writeLogConfig(double resolution) {
    auto base = makeDefaultConfig(resolution);
    // Carries over both the default values and the default logger, so recordingLogger still finds
    // the recording logger behind this configuration.
    return std::make_shared<WriteLog>(base->values(), base->logger());
}

}  // namespace

// ---- Band set and configuration write-backs

TEST(Construction, BandSetFollowsTheResolution) {
    struct Case {
        Value resolution;
        bool tenMetres;
    };
    // Integer and real 10 both select the 10 m band set; 20, 60 and 30 all take the other branch.
    const Case cases[] = {{Value(10), true}, {Value(10.0), true}, {Value(20), false}, {Value(60), false}, {Value(30), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(pystr(c.resolution));
        auto cfg = makeDefaultConfig(20);
        cfg->set("resolution", c.resolution);
        // Seeded before construction so the test can see whether the constructor keeps this factor
        // or resets it.
        cfg->set("sc_lp_blu", Value(1.07));
        VQR_Retrieval p(cfg);
        EXPECT_EQ(p._blue_band, 1);
        EXPECT_EQ(p._haze_band, p._blue_band);
        EXPECT_EQ(p._green_band, 2);
        EXPECT_EQ(p._red_band, 3);
        // The 10 m set has four bands ending at 4; the other set has twelve bands, with the NIR
        // band at 8. Bands outside the 10 m set read as 0 there.
        EXPECT_EQ(p._nir_band, c.tenMetres ? 4 : 8);
        EXPECT_EQ(p._cirrus_band, c.tenMetres ? 0 : 10);
        EXPECT_EQ(p._snow_band, c.tenMetres ? 0 : 11);
        EXPECT_EQ(p._swir2_band, c.tenMetres ? 0 : 12);
        EXPECT_EQ(p._n_bands, c.tenMetres ? 4 : 12);
        EXPECT_EQ(p._n_bands_all, p._n_bands);
        // The measurement array is sized by the band count: 4 or 12 entries.
        EXPECT_EQ(p._measure_c.shape(), Shape{p._n_bands});
        // 10 m takes the shared factor as it is; any other resolution resets it first.
        const double expected = c.tenMetres ? 1.07 : 1.0;
        EXPECT_EQ(p._sc_lp_blu, expected);
        // The reset is also written back, so the configuration and the object agree afterwards.
        EXPECT_EQ(cfg->getReal("sc_lp_blu"), expected);
    }
}

TEST(Construction, WritesBackIntoTheConfigurationInOrder) {
    for (double res : {10.0, 20.0}) {
        auto cfg = writeLogConfig(res);
        // Seeded with an integer 5 and a text, then the write log is cleared, so only the
        // constructor's own writes are counted.
        cfg->set("intpol940_1130_ini", Value(5));
        cfg->set("wl725", Value("stale"));
        cfg->writes.clear();
        VQR_Retrieval p(cfg);
        // Order of the constructor's write-backs; at 10 m the sc_lp_blu write is absent, so the
        // second entry is dropped.
        std::vector<std::string> expected{"intpol940_1130_ini", "sc_lp_blu", "wl725", "wl760", "wl825"};
        if (res == 10.0) expected.erase(expected.begin() + 1);
        EXPECT_EQ(cfg->writes, expected);
        // The constructor overwrites the seeded 5 with integer zero, not a real.
        EXPECT_TRUE(cfg->get("intpol940_1130_ini").isInt());
        EXPECT_EQ(cfg->getInt("intpol940_1130_ini"), 0);
        EXPECT_EQ(reals(cfg->get("wl725")), (std::vector<double>{0.688, 0.74}));
        EXPECT_EQ(reals(cfg->get("wl760")), (std::vector<double>{0.75, 0.772}));
        EXPECT_EQ(reals(cfg->get("wl825")), (std::vector<double>{0.79, 0.84}));
    }
}

TEST(Construction, MissingAttributeEndsConstructionSilently) {
    // Each key is removed on its own; the constructor must throw AttributeError carrying that
    // exact name.
    const char* required[] = {"resolution", "AC_Red_Blue_Refl_Ratio", "AC_Swir_22um_Red_Refl_Ratio", "AC_Topo_Corr_Cutoff",
                              "AC_Max_Nr_Topo_Iter", "AC_Limit_Area_Path_Rad_Scale", "visibility", "altit", "adj_km",
                              "wv_thr_cirrus", "dnScale", "noData", "saturatedDefective", "darkFeatures",
                              "cloudShadows", "vegetation", "bareSoils", "water", "lowProbaClouds", "medProbaClouds",
                              "highProbaClouds", "thinCirrus", "snowIce"};
    for (const char* key : required) {
        SCOPED_TRACE(key);
        auto cfg = makeDefaultConfig(20);
        cfg->erase(key);
        try {
            VQR_Retrieval p(cfg);
            ADD_FAILURE() << "constructed without " << key;
        } catch (const AttributeError& e) {
            EXPECT_EQ(e.name(), key);
        }
        // No record at all, not even the "initialized" debug line, so that line is logged only
        // after every attribute has been read.
        EXPECT_TRUE(recordingLogger(*cfg)->records().empty());
    }
    // sc_lp_blu is read only at 10 m.
    auto cfg20 = makeDefaultConfig(20);
    cfg20->erase("sc_lp_blu");
    // Braces build a temporary; without sc_lp_blu a 20 m configuration still constructs, since
    // that key is only read at 10 m.
    EXPECT_NO_THROW(VQR_Retrieval{cfg20});
    auto cfg10 = makeDefaultConfig(10);
    cfg10->erase("sc_lp_blu");
    EXPECT_THROW(VQR_Retrieval{cfg10}, AttributeError);
}

TEST(Construction, RefusedWriteEndsConstruction) {
    auto cfg = writeLogConfig(20);
    // Refusing the middle wavelength write makes construction throw the ConfigError from set,
    // again before anything is logged.
    cfg->refuse = "wl760";
    EXPECT_THROW(VQR_Retrieval{cfg}, ConfigError);
    EXPECT_TRUE(recordingLogger(*cfg)->records().empty());
}

TEST(Construction, LogsInitializedThroughTheBoundLogger) {
    auto cfg = makeDefaultConfig(20);
    VQR_Retrieval p(cfg, makeDefaultTables(4, 5));
    const auto& recs = recordingLogger(*cfg)->records();
    // Exactly one record: construction logs the "initialized" line at debug level and nothing
    // else.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].level, LogLevel::Debug);
    EXPECT_EQ(recs[0].format, "Module VQR_Retrieval initialized");
}

// ---- Starting values

TEST(Construction, SceneValuesAndCodesComeFromTheConfiguration) {
    auto cfg = makeDefaultConfig(20);
    cfg->set("visibility", Value(23));
    cfg->set("altit", Value(0.35));
    cfg->set("dnScale", Value(4000.7));
    cfg->set("AC_Max_Nr_Topo_Iter", Value(3));
    cfg->set("vegetation", Value(40));
    cfg->set("bareSoils", Value(50));
    cfg->set("snowIce", Value(110));
    VQR_Retrieval p(cfg);
    // All five visibility fields start from the single configured visibility.
    for (double v : {p._visib, p._visib_ddv, p._visib_forced, p._visib_save, p._visib_vnir}) EXPECT_EQ(v, 23.0);
    EXPECT_EQ(p._altit, 0.35);
    // dnScale is stored as float, so it is compared with the float literal 4000.7f, not the
    // double.
    EXPECT_EQ(p._dnScale, 4000.7f);
    EXPECT_EQ(p._iter_terrain, 3);
    EXPECT_EQ(p._ratio_blu_red, 0.5);
    EXPECT_EQ(p._vegetation, 40);
    EXPECT_EQ(p._bareSoils, 50);
    EXPECT_EQ(p._snowIce, 110);
    EXPECT_EQ(p._water, 6);
}

// Optional fields stay empty until a run fills them, so "not yet computed" can be told apart from
// a computed zero.
TEST(Construction, StartingValuesKeepNoValueApartFromZero) {
    VQR_Retrieval p(makeDefaultConfig(20));
    EXPECT_FALSE(p._solze.has_value());
    EXPECT_FALSE(p._atmDataFn.has_value());
    EXPECT_FALSE(p._dratio_aeros.has_value());
    EXPECT_FALSE(p._wvlsen.has_value());
    EXPECT_FALSE(p._band_saturated.has_value());
    EXPECT_FALSE(p._bandm4.has_value());
    // The best-ratio field starts at 999.0, the aerosol type at "RURAL" and detection at
    // "STOPPED".
    EXPECT_EQ(p._dratio_aeros_best, 999.0);
    EXPECT_EQ(p._aerosolTypeBest, "RURAL");
    EXPECT_EQ(p.get_aerosol_detection(), "STOPPED");
    EXPECT_EQ(p._hvx_version, "(Version 7.2.0, tailored to Orbalis) ");
    EXPECT_EQ(p._meanvi, 10);
    EXPECT_EQ(p._npref, 1);
    EXPECT_EQ(p._nadj, 33);
    EXPECT_EQ(p._h1_cirrus, 20.0);
    EXPECT_EQ(p._trwv945, 1.0);
    EXPECT_EQ(p._sc_bet, 255.0);
    // Arrays whose size is only known during a run start as placeholders rather than as empty
    // arrays.
    EXPECT_TRUE(isPlaceholder(p._lph));
    EXPECT_TRUE(isPlaceholder(p._cbeta));
    EXPECT_TRUE(isPlaceholder(p._eclass));
    EXPECT_EQ(p._mlist_cloud, kZeroList);
    EXPECT_EQ(p._np_cloud, 0);
    // Fixed-size arrays start as zeros of their final lengths: 6, 4, 8 and 30.
    EXPECT_EQ(p._ch1130, NdArray<double>::zeros(Shape{6}));
    EXPECT_EQ(p._iabs_region, NdArray<double>::zeros(Shape{4}));
    EXPECT_EQ(p._iproc_opt, NdArray<double>::zeros(Shape{8}));
    EXPECT_EQ(p._neg_pixels_channels, NdArray<double>::zeros(Shape{30}));
    EXPECT_EQ(p._neg_pixels_percent, NdArray<float>::zeros(Shape{30}));
}

// ---- Fixed grids, compared with NumPy's float32 results byte for byte

TEST(Grids, VisibilityIndexTables) {
    VQR_Retrieval p(makeDefaultConfig(20));
    EXPECT_EQ(p._nvis, 8);
    // Eight table visibilities in km, with a depth for each; the extended grid below has 183 steps
    // between them.
    EXPECT_EQ(p._visarr, (NdArray<double>{5.0, 7.0, 10.0, 15.0, 23.0, 40.0, 80.0, 120.0}));
    EXPECT_EQ(p._depth[0], 0.20702);
    EXPECT_EQ(p._depth[7], 1.31589);
    ASSERT_EQ(p._nvisx, 183);
    ASSERT_EQ(p._visext.shape(), Shape{183});
    ASSERT_EQ(p._vis_reg.shape(), (Shape{183, 2}));
    ASSERT_EQ(p._depthx.shape(), Shape{183});

    // np.arange(183, dtype=float32) * 0.006 + 0.182, last element 1.3116
    EXPECT_EQ(fnv(p._depthx), 0x50df0f63de8693c6ULL);
    // Index 181 gives 0.182 + 181 × 0.006 = 1.268, while the last element is set to 1.3116 instead
    // of the 1.274 the step would give.
    EXPECT_EQ(p._depthx[0], 0.182f);
    EXPECT_EQ(p._depthx[181], 1.268f);
    EXPECT_EQ(p._depthx[182], 1.3116f);
    EXPECT_NEAR(p._depthx[1] - p._depthx[0], 0.006f, 1e-7f);
    // Interval bounds as float32; the visibilities as given.
    EXPECT_EQ(fnv(p._vis_reg), 0x2fb852a2185e881cULL);
    EXPECT_EQ(fnv(p._visext), 0x1183887562fb7c59ULL);
    // The first bound is float32 200.9 widened to double, which shows the float rounding the NumPy
    // reference also has.
    EXPECT_EQ(static_cast<double>(p._vis_reg(0, 0)), 200.89999389648438);
    EXPECT_EQ(p._vis_reg(0, 1), 176.22f);
    EXPECT_EQ(p._vis_reg(181, 0), 5.26f);
    EXPECT_EQ(p._vis_reg(182, 0), 5.23f);
    EXPECT_EQ(p._vis_reg(182, 1), 5.0f);
    EXPECT_EQ(p._visext[0], 187.81);
    EXPECT_EQ(p._visext[182], 5.0);
    // Checked for every index: adjacent intervals share a bound, visibilities strictly fall and
    // depths strictly rise along the grid.
    for (int64_t i = 0; i < 183; ++i) {
        SCOPED_TRACE(i);
        if (i + 1 < 183) {
            EXPECT_EQ(p._vis_reg(i, 1), p._vis_reg(i + 1, 0));
            EXPECT_GT(p._visext[i], p._visext[i + 1]);
            EXPECT_LT(p._depthx[i], p._depthx[i + 1]);
        }
        // Each visibility lies inside its interval, whose first column is the upper bound and
        // whose second column is the lower bound.
        EXPECT_LE(p._visext[i], p._vis_reg(i, 0));
        EXPECT_GE(p._visext[i], p._vis_reg(i, 1));
    }
    // Indices 0 to 4 lie below the table's smallest depth, index 5 inside.
    EXPECT_LT(p._depthx[4], p._depth[0]);
    EXPECT_GT(p._depthx[5], p._depth[0]);
    // Even the raised last depth, 1.3116, stays below the table's largest depth, 1.31589.
    EXPECT_LT(p._depthx[182], p._depth[7]);
}

TEST(Grids, AltitudeGeometryAndAerosolFit) {
    VQR_Retrieval p(makeDefaultConfig(20));
    EXPECT_EQ(p._n_alt, 6);
    // The fit-node heights in the comment below imply 20 m per level: 36 × 20 = 720 m and 126 × 20
    // = 2520 m, matching the level indices in _h_grid_aot.
    EXPECT_EQ(p._n_alti, 126);
    EXPECT_EQ(p._n_alti1, 126);
    EXPECT_EQ(p._nzen, 8);
    // np.arange(36, dtype=float32) * 0.1 and 4.0 + np.arange(10, dtype=float32) * 0.5
    EXPECT_EQ(fnv(p._altitude_grid.first), 0x240911e2c4131e68ULL);
    EXPECT_EQ(fnv(p._altitude_grid.second), 0x3f487d6cc565a75dULL);
    // Degrees per radian (180/π) and radians per degree (π/180); their product is checked to be 1
    // within 1e-15.
    EXPECT_EQ(p._radeg, 57.29577951308232);
    EXPECT_EQ(p._dtor, 0.017453292519943295);
    EXPECT_NEAR(p._radeg * p._dtor, 1.0, 1e-15);
    EXPECT_EQ(p._h_grid_aot, (NdArray<int32_t>{0, 36, 126}));
    EXPECT_EQ(p._albref, 0.15);
    // Aerosol optical thickness at 23 km at the three fit nodes (0, 720 and 2520 m).
    EXPECT_NEAR(std::exp(p._a_aot_fit[0] + p._b_aot_fit[0] * std::log(23.0)), 0.32259, 1e-5);
    EXPECT_NEAR(std::exp(p._a_aot_fit[1] + p._b_aot_fit[1] * std::log(23.0)), 0.28891, 1e-5);
    EXPECT_NEAR(std::exp(p._a_aot_fit[2] + p._b_aot_fit[2] * std::log(23.0)), 0.20200, 1e-5);
}

// ---- Properties

TEST(Properties, ReadWriteAndDeleteEachBackingField) {
    auto cfg = makeDefaultConfig(20);
    VQR_Retrieval p(cfg);
    struct Prop {
        const char* field;
        std::function<void()> get, set, del;
    };
    auto other = makeDefaultConfig(60);
    // Each entry names the backing field that a read after delete must report, plus getter, setter
    // and deleter calls on the same object.
    const Prop props[] = {
        {"_config", [&] { p.get_config(); }, [&] { p.set_config(other); }, [&] { p.del_config(); }},
        {"_tables", [&] { p.get_tables(); }, [&] { p.set_tables(makeDefaultTables(2, 2)); }, [&] { p.del_tables(); }},
        {"_logger", [&] { p.get_logger(); }, [&] { p.set_logger(std::make_shared<RecordingLogger>()); }, [&] { p.del_logger(); }},
        {"_aerosolDetection", [&] { p.get_aerosol_detection(); }, [&] { p.set_aerosol_detection("STARTED"); },
         [&] { p.del_aerosol_detection(); }},
    };
    for (const auto& prop : props) {
        SCOPED_TRACE(prop.field);
        // Delete, then a read must throw AttributeError naming the field, a second delete must
        // throw too, and a set must make reads work again.
        prop.del();
        try {
            prop.get();
            ADD_FAILURE() << "read after delete";
        } catch (const AttributeError& e) {
            EXPECT_EQ(e.name(), prop.field);
        }
        EXPECT_THROW(prop.del(), AttributeError);
        prop.set();
        EXPECT_NO_THROW(prop.get());
    }
    // After the loop the configuration is the replacement and the aerosol detection holds the
    // value written by its setter.
    EXPECT_EQ(p.get_config(), other);
    EXPECT_EQ(p.get_aerosol_detection(), "STARTED");
}

TEST(Properties, TablesOptionalAndLoggerBoundOnce) {
    auto cfg = makeDefaultConfig(20);
    VQR_Retrieval p(cfg);
    // Built without tables, the tables property reads as null until one is set.
    EXPECT_EQ(p.get_tables(), nullptr);
    auto tables = makeDefaultTables(3, 3);
    p.set_tables(tables);
    EXPECT_EQ(p.get_tables(), tables);

    // Replacing the configuration leaves the logger as bound at construction.
    auto firstLogger = p.get_logger();
    auto other = makeDefaultConfig(20);
    p.set_config(other);
    EXPECT_EQ(p.get_config(), other);
    // The logger taken from the first configuration stays bound; a new configuration's logger is
    // not picked up.
    EXPECT_EQ(p.get_logger(), firstLogger);
    EXPECT_NE(p.get_logger(), other->logger());
}

TEST(Properties, RunStepsWithoutAConfigurationFailCleanly) {
    // A configuration set to no value is a clear error at the next step, never a crash.
    const std::pair<const char*, void (VQR_Retrieval::*)()> steps[] = {
        {"open_input3", &VQR_Retrieval::open_input3},
        {"checkConfiguration", &VQR_Retrieval::checkConfiguration},
        {"load_sensor_hx_hs", &VQR_Retrieval::load_sensor_hx_hs},
        {"wv_regions_940_1130_hx", &VQR_Retrieval::wv_regions_940_1130_hx},
    };
    for (const auto& [name, step] : steps) {
        VQR_Retrieval p(makeDefaultConfig(20), makeDefaultTables(3, 3));
        // Clearing the configuration with null is allowed; only the next step fails, with
        // ConfigError.
        p.set_config(nullptr);
        EXPECT_THROW((p.*step)(), ConfigError) << name;
    }
}

TEST(Properties, DocumentationTexts) {
    EXPECT_STREQ(VQR_Retrieval::propertyDoc("config"), "config's docstring");
    EXPECT_STREQ(VQR_Retrieval::propertyDoc("tables"), "tables's docstring");
    EXPECT_STREQ(VQR_Retrieval::propertyDoc("logger"), "logger's docstring");
    EXPECT_STREQ(VQR_Retrieval::propertyDoc("aerosolDetection"), "aerosolDetection's docstring");
    // An unknown property name gives a null pointer rather than a text.
    EXPECT_EQ(VQR_Retrieval::propertyDoc("other"), nullptr);
}

// ---- End of life

namespace {
// Both log entry points throw, so any logging during destruction raises; level 10 matches the
// replacement logger used in the destruction test.
class ThrowingLogger : public Logger {
public:
    void log(LogLevel, const std::string&) override { throw std::runtime_error("log closed"); }
    void logFormat(LogLevel, const std::string&, const std::vector<LogValue>&) override { throw std::runtime_error("log closed"); }
    int level() const override { return 10; }
};
}  // namespace

TEST(EndOfLife, DestructionLogsThroughTheLoggerProperty) {
    auto cfg = makeDefaultConfig(20);
    auto replacement = std::make_shared<RecordingLogger>(10);
    {
        VQR_Retrieval p(cfg);
        // The destructor logs through the current logger property, so the replacement receives
        // "deleted" and the configuration's logger does not.
        p.set_logger(replacement);
    }
    ASSERT_EQ(replacement->records().size(), 1u);
    EXPECT_EQ(replacement->records()[0].level, LogLevel::Debug);
    EXPECT_EQ(replacement->records()[0].format, "Module VQR_Retrieval deleted");
    // The configuration's logger holds only the line from construction.
    EXPECT_EQ(recordingLogger(*cfg)->records().size(), 1u);  // only "initialized"
}

TEST(EndOfLife, DestructionNeverFails) {
    auto cfg = makeDefaultConfig(20);
    // A deleted, a throwing and a null logger: in each case the destructor must neither throw nor
    // terminate.
    EXPECT_NO_THROW({
        VQR_Retrieval p(cfg);
        p.del_logger();
    });
    EXPECT_NO_THROW({
        VQR_Retrieval p(cfg);
        p.set_logger(std::make_shared<ThrowingLogger>());
    });
    EXPECT_NO_THROW({
        VQR_Retrieval p(cfg);
        p.set_logger(nullptr);
    });
}

TEST(EndOfLife, ExitRequestsStatusMinusOne) {
    struct Exited {
        int status;
    };
    // exitHandler returns a reference to a shared handler, so it is saved here and restored
    // afterwards for later tests.
    auto saved = VQR_Retrieval::exitHandler();
    // The handler throws instead of ending the process, which carries the status back to the test.
    VQR_Retrieval::exitHandler() = [](int status) { throw Exited{status}; };
    VQR_Retrieval p(makeDefaultConfig(20));
    try {
        p.exit_();
        ADD_FAILURE() << "exit returned";
    } catch (const Exited& e) {
        EXPECT_EQ(e.status, -1);
    }
    VQR_Retrieval::exitHandler() = saved;
}

TEST(EndOfLife, DefaultExitEndsTheProcessWithStatusMinusOne) {
    VQR_Retrieval p(makeDefaultConfig(20));
    // On POSIX the exit status is taken modulo 256, so status -1 is seen as code 255.
    EXPECT_EXIT(p.exit_(), testing::ExitedWithCode(255), "");
}
