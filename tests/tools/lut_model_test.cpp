#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "lut_model.h"
#include "lut_writer.h"

namespace vqr::tools {
namespace {

// The processor's visibility-to-optical-depth law: tau = exp(a + b ln V), a and b per 20 m level
// between the nodes 0, 720 and 2520 m. Codes 1000 tau + 0.5 of the processor's own examples.
TEST(LutModel, AerosolDepthFollowsTheProcessorsLawAndAngstrom) {
    const struct {
        double vis, km;
        int code;
    } cases[] = {{5.0, 0.0, 1188}, {187.81, 0.0, 54}, {5.0, 0.72, 1048}, {187.81, 0.72, 49}, {5.0, 2.52, 691}, {187.81, 2.52, 37}};
    for (const auto& c : cases) EXPECT_EQ(static_cast<int>(1000.0 * aerosolDepth550(c.vis, c.km) + 0.5), c.code) << c.vis << " " << c.km;
    EXPECT_NEAR(aerosolDepth550(23.0, 0.2), 0.313, 0.0005);
    EXPECT_NEAR(std::log(aerosolDepth550(40.0, 3.5)), 0.665693 - 0.784583 * std::log(40.0), 1e-5);  // level 175, extrapolated
    double prev = 10.0;
    for (double v : {5.0, 7.0, 10.0, 15.0, 23.0, 40.0, 80.0, 120.0, 400.0}) {
        const double t = aerosolDepth550(v, 0);
        EXPECT_LT(t, prev);
        EXPECT_GT(t, 0.0);
        prev = t;
    }
    EXPECT_LT(aerosolDepth550(23, 2.5), aerosolDepth550(23, 0));
    EXPECT_LT(rayleighDepth(0.49, 2.5), rayleighDepth(0.49, 0));
    const AtmosphereModel rural{AerosolType::Rural, Season::Summer, 2.0}, maritime{AerosolType::Maritime, Season::Summer, 2.0};
    // The maritime spectrum is flatter: relatively more aerosol in the short-wave infrared.
    EXPECT_GT(aerosolDepth(maritime, 2.19, 23, 0) / aerosolDepth(maritime, 0.49, 23, 0),
              aerosolDepth(rural, 2.19, 23, 0) / aerosolDepth(rural, 0.49, 23, 0));
}

// Haze raises the path radiance and lowers what reaches the ground and the sensor; water
// vapour absorbs near 0.945 and 1.375 um and hardly elsewhere.
TEST(LutModel, PhysicalTrends) {
    const AtmosphereModel m{AerosolType::Rural, Season::Summer, 2.0};
    for (double wl : {0.443, 0.665, 0.865, 1.61, 2.19})
        for (double sza : {0.0, 40.0, 70.0})
            for (double vza : {0.0, 20.0, 40.0})
                for (double phi : {0.0, 90.0, 180.0}) {
                    const Geometry g{sza, vza, phi};
                    const AtmFunctions hazy = evaluate(m, wl, 5, 0, g), clear = evaluate(m, wl, 120, 0, g);
                    EXPECT_GT(hazy.lp, clear.lp) << wl;
                    EXPECT_LT(hazy.tdir + hazy.tdif, clear.tdir + clear.tdif) << wl;
                    EXPECT_LT(hazy.e0t, clear.e0t) << wl;
                    EXPECT_GT(hazy.spha, clear.spha) << wl;
                    const AtmFunctions high = evaluate(m, wl, 23, 2.5, g), low = evaluate(m, wl, 23, 0, g);
                    EXPECT_GT(high.tdir, low.tdir);
                    EXPECT_LT(high.lp, low.lp);
                }
    // Path radiance rises with the view zenith.
    EXPECT_GT(evaluate(m, 0.665, 23, 0, {30, 40, 90}).lp, evaluate(m, 0.665, 23, 0, {30, 0, 90}).lp);
    const AtmosphereModel dry{AerosolType::Rural, Season::Summer, 0.4}, wet{AerosolType::Rural, Season::Summer, 5.0};
    const Geometry g{30, 0, 0};
    EXPECT_LT(evaluate(wet, 0.945, 23, 0, g).tdir / evaluate(dry, 0.945, 23, 0, g).tdir, 0.6);
    EXPECT_LT(evaluate(wet, 1.375, 23, 0, g).tdir, 1e-4);
    EXPECT_GT(evaluate(wet, 0.865, 23, 0, g).tdir / evaluate(dry, 0.865, 23, 0, g).tdir, 0.9);
    EXPECT_NEAR(solarIrradiance(0.55), 185.0, 15.0);  // mW cm-2 um-1
}

// The flux-equation reflectance is what the retrieval's spherical-albedo correction turns back
// into the surface reflectance; to first order in s it is the physical rho (1 - 0.15 s) / (1 - s rho).
TEST(LutModel, FluxReflectanceInvertsTheSphericalAlbedoCorrection) {
    for (double s : {0.0, 0.05, 0.3})
        for (double rho : {0.0, 0.01, 0.15, 0.4, 0.9}) {
            const double r1 = fluxReflectance(rho, s);
            EXPECT_NEAR(sphericalAlbedoCorrection(r1, r1, s), rho, 1e-14) << s << " " << rho;
            if (s > 0.1 || rho > 0.5) continue;  // the linear correction is a thin-atmosphere form
            const double physical = rho * (1.0 - kReferenceAlbedo * s) / (1.0 - s * rho);
            EXPECT_NEAR(r1, physical, 2.0 * rho * std::pow((rho - kReferenceAlbedo) * s, 2) + 1e-15) << s << " " << rho;
        }
    EXPECT_DOUBLE_EQ(fluxReflectance(0.15, 0.2), 0.15);
    EXPECT_NEAR(sunPathTransmittance(0.0, 60.0), 1e-4, 1e-15);  // 0.01 squared
    EXPECT_DOUBLE_EQ(adjacencyWeight(0.5, 0.1), 0.2);
    EXPECT_DOUBLE_EQ(adjacencyWeight(0.001, 0.1), 10.0);
}

TEST(LutModel, ToaRadianceOfABlackSurfaceIsThePathRadiance) {
    const AtmosphereModel m{};
    const AtmFunctions f = evaluate(m, 0.665, 23, 0.3, {35, 5, 60});
    EXPECT_EQ(toaRadiance(f, 0.0, 35), f.lp);
    EXPECT_GT(toaRadiance(f, 0.3, 35), toaRadiance(f, 0.1, 35));
}

TEST(LutWriter, FileNamesAndTokens) {
    EXPECT_EQ(lutFileName(AerosolType::Rural, Season::Summer, "wv20"), "lut_rura_summer_wv20.atm");
    EXPECT_EQ(lutFileName(AerosolType::Maritime, Season::Winter, "wv04"), "lut_mari_winter_wv04.atm");
    EXPECT_EQ(seasonTokens(Season::Summer), (std::vector<std::string>{"wv04", "wv10", "wv20", "wv29", "wv40", "wv50"}));
    EXPECT_EQ(seasonTokens(Season::Winter), (std::vector<std::string>{"wv02", "wv04", "wv08", "wv11"}));
    EXPECT_EQ(waterVapourToken(2.9), "wv29");
    EXPECT_DOUBLE_EQ(tokenWaterVapour("wv29"), 2.9);
    for (const char* bad : {"wv2", "wx20", "wv2a", ""}) EXPECT_THROW(tokenWaterVapour(bad), std::invalid_argument) << bad;
    EXPECT_EQ(parseAerosolType("MARITIME"), AerosolType::Maritime);
    EXPECT_THROW(parseSeason("spring"), std::invalid_argument);
}

TEST(LutWriter, FileLengthAndLayout) {
    LutSpec spec;
    spec.bandCentres = {0.49, 0.665, 2.7};
    spec.viewCount = 2;
    const auto values = lutValues(spec);
    EXPECT_EQ(static_cast<int64_t>(values.size()) * 4, lutFileSize(2, 2));
    EXPECT_EQ(lutFileSize(4, 2), 106496);
    // Float ((b * 8 + v) * 8 + s) * record + 2 + a * block + p: band 1, 23 km, 30 degrees, 1.5 km,
    // view zenith 10 at relative azimuth 60 (block position 6 + 4 + 2).
    const int64_t pos = ((1 * 8 + 4) * 8 + 3) * lutRecordLength(2) + 2 + 3 * lutBlockLength(2) + 12;
    EXPECT_EQ(values[static_cast<size_t>(pos)], static_cast<float>(evaluate(spec.model, 0.665, 23, 1.5, {30, 10, 60}).lp));
    const auto bytes = lutBytes(spec);
    EXPECT_EQ(bytes[0], 0x3E);  // 0.49f = 0x3EFAE148, big-endian
    EXPECT_EQ(bytes[3], 0x48);
}

// The command writes the season's standard columns, or one column under its own name.
TEST(LutWriter, Command) {
    // The commands are built into bin/ next to the tests/ folder of this executable.
    const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!std::filesystem::exists(bin / "vqr-make-lut")) GTEST_SKIP() << "vqr-make-lut not built";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vqr_make_lut_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cmd = (bin / "vqr-make-lut").string() + " --out " + dir.string();
    ASSERT_EQ(std::system((cmd + " --resolution 10 --season winter --aerosol maritime --views 2 >/dev/null").c_str()), 0);
    for (const std::string t : {"wv02", "wv04", "wv08", "wv11"})
        EXPECT_EQ(std::filesystem::file_size(dir / ("lut_mari_winter_" + t + ".atm")), 106496u) << t;
    ASSERT_EQ(std::system((cmd + " --bands 0.49,2.7,3.1 --wv 1.0 --views 1 --name one.atm >/dev/null").c_str()), 0);
    EXPECT_EQ(std::filesystem::file_size(dir / "one.atm"), static_cast<uintmax_t>(lutFileSize(1, 1)));
    EXPECT_NE(std::system((cmd + " --bands 2.7 >/dev/null 2>&1").c_str()), 0);
    EXPECT_NE(std::system((cmd + " --aerosol urban >/dev/null 2>&1").c_str()), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vqr::tools
