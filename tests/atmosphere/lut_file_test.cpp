#include "atmosphere/lut_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

#include "atmosphere/lut_test_support.h"
#include "interfaces/errors.h"

namespace vqr {
namespace {

using testing::TempDir;
using testing::lutSpec;
using testing::writeBytes;
using tools::evaluate;
using tools::Geometry;

// Every table element equals the closed-form value at its node, in float32; the nadir path
// radiance fills all seven azimuth slots and every view carries the nadir spherical albedo.
TEST(LutFile, GeneratedFileReadsBackAsTheClosedFormAtEveryNode) {
    TempDir dir;
    clearLutCache();
    const std::vector<double> bands{0.49, 0.865, 1.61, 2.19, 2.7};  // the last is not a table band
    const auto spec = lutSpec(bands, 3, tools::AerosolType::Maritime);
    const std::string path = dir.file("lut_mari_summer_wv20.atm");
    tools::writeLutFile(path, spec);

    const auto lut = loadLut5(path, bands, LutAxes{}, true);
    ASSERT_EQ(lut->nrefl1, 4);
    ASSERT_EQ(lut->nview, 3);
    const double vis[8] = {5, 7, 10, 15, 23, 40, 80, 120};
    for (int64_t j = 0; j < 3; ++j)
        for (int64_t a = 0; a < 6; ++a)
            for (int64_t s = 0; s < 8; ++s)
                for (int64_t v = 0; v < 8; ++v)
                    for (int64_t b = 0; b < 4; ++b) {
                        const double wl = bands[static_cast<size_t>(b)], z = 0.5 * static_cast<double>(a);
                        const Geometry g{10.0 * static_cast<double>(s), 10.0 * static_cast<double>(j), 0.0};
                        const auto f = evaluate(spec.model, wl, vis[v], z, g);
                        const auto nadir = evaluate(spec.model, wl, vis[v], z, Geometry{g.solarZenith, 0.0, 0.0});
                        EXPECT_EQ(lut->rt[lut->rtIndex(j, a, s, v, b, 0)], static_cast<float>(f.edift));
                        EXPECT_EQ(lut->rt[lut->rtIndex(j, a, s, v, b, 1)], static_cast<float>(f.e0t));
                        EXPECT_EQ(lut->rt[lut->rtIndex(j, a, s, v, b, 2)], static_cast<float>(f.tdir));
                        EXPECT_EQ(lut->rt[lut->rtIndex(j, a, s, v, b, 3)], static_cast<float>(f.tdif));
                        EXPECT_EQ(lut->rt[lut->rtIndex(j, a, s, v, b, 4)], static_cast<float>(nadir.spha));
                        for (int64_t k = 0; k < 7; ++k) {
                            const Geometry gk{g.solarZenith, g.viewZenith, 30.0 * static_cast<double>(k)};
                            EXPECT_EQ(lut->lp[lut->lpIndex(j, a, s, v, k, b)], static_cast<float>(evaluate(spec.model, wl, vis[v], z, gk).lp));
                        }
                    }
}

TEST(LutFile, SizesAndViewCountUseFloorDivision) {
    EXPECT_EQ(lutSizes(4, LutAxes{}).nadir + lutSizes(4, LutAxes{}).offNadir, 106496);
    EXPECT_EQ(lutSizes(12, LutAxes{}).nadir + lutSizes(12, LutAxes{}).offNadir, 319488);
    const LutSizes one = lutSizes(1, LutAxes{});
    EXPECT_EQ(one.nadir, 9728);
    EXPECT_EQ(one.offNadir, 16896);
    struct Case {
        int64_t fsize, nview;
    };
    for (const Case c : {Case{9728, 1}, Case{9728 + 16896, 2}, Case{9728 + 16895, 1}, Case{9727, 0}, Case{0, 0}, Case{9728 - 16896, 0},
                         Case{9728 - 16897, -1}})
        EXPECT_EQ(lutViewCount(c.fsize, one), c.nview) << c.fsize;
    EXPECT_THROW(lutViewCount(1000, lutSizes(0, LutAxes{})), DomainError);
    // Sizes at the limits of the type (found by fuzzing: the difference overflowed).
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    const auto exact = [&](int64_t f) {
        return static_cast<int64_t>(std::floor((static_cast<long double>(f) - one.nadir) / one.offNadir)) + 1;
    };
    for (int64_t f : {lo, lo + 1, int64_t{-1}, hi - 1, hi}) EXPECT_EQ(lutViewCount(f, one), exact(f)) << f;
}

// The size rule accepts whole view zeniths plus 0 to 3 stray bytes, and a failed load leaves
// the lock free.
TEST(LutFile, SizeRuleOnRealFiles) {
    TempDir dir;
    clearLutCache();
    const std::vector<double> bands{0.49, 0.56, 0.665, 0.842};
    const auto good = tools::lutBytes(lutSpec(bands, 2));
    ASSERT_EQ(good.size(), 106496u);
    const auto nadirOnly = tools::lutBytes(lutSpec(bands, 1));
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int64_t nview;  // 0: rejected
    };
    auto plus = [](std::vector<unsigned char> b, int n) {
        b.resize(b.size() + static_cast<size_t>(n), 0xAB);
        return b;
    };
    auto minus = [](std::vector<unsigned char> b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    const Case cases[] = {
        {"exact", good, 2},
        {"one stray byte", plus(good, 1), 2},
        {"three stray bytes", plus(good, 3), 2},
        {"four stray bytes", plus(good, 4), 0},
        {"nadir groups only", nadirOnly, 1},
        {"part of the last view missing", minus(good, 4 * 11), 0},
        {"shorter than the nadir groups", minus(nadirOnly, 4), 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".atm");
        writeBytes(path, c.bytes);
        if (c.nview > 0) {
            EXPECT_EQ(loadLut5(path, bands, LutAxes{}, false)->nview, c.nview) << c.name;
        } else {
            EXPECT_THROW(loadLut5(path, bands, LutAxes{}, false), FileError) << c.name;
        }
        EXPECT_TRUE(testing::processLockFree()) << c.name;
    }
    EXPECT_THROW(loadLut5(dir.file("missing.atm"), bands, LutAxes{}, true), FileError);
    EXPECT_THROW(loadLut5(dir.file("missing.atm"), bands, LutAxes{}, false), FileError);
    EXPECT_TRUE(testing::processLockFree());
    // A band list with nothing below 2.6 um has no table to read.
    EXPECT_THROW(loadLut5(dir.file("exact.atm"), {2.7, 3.0}, LutAxes{}, true), DomainError);
}

// Only the table bands are read; the two leading floats of each record are skipped.
TEST(LutFile, LeadingFloatsAndBandsAboveTheLimitAreIgnored) {
    const std::vector<double> bands{0.49, 0.865};
    auto bytes = tools::lutBytes(lutSpec(bands, 2));
    const Lut5 ref = buildLut5("x", bytes.data(), static_cast<int64_t>(bytes.size()), 2, LutAxes{});
    const int64_t rec = tools::lutRecordLength(2);
    for (int64_t r = 0; r < 2 * 8 * 8; ++r)
        for (int64_t i = 0; i < 8; ++i) bytes[static_cast<size_t>(4 * r * rec + i)] = 0x7F;  // NaN-like garbage
    const Lut5 changed = buildLut5("x", bytes.data(), static_cast<int64_t>(bytes.size()), 2, LutAxes{});
    EXPECT_EQ(changed.lp, ref.lp);
    EXPECT_EQ(changed.rt, ref.rt);
}

TEST(LutFile, DecodesBigEndianBinary32) {
    const unsigned char bytes[] = {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x49, 0x0F, 0xDB, 0x7F, 0xC0, 0x00, 0x00};
    const auto f = decodeBigEndianFloats(bytes, 3);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], -3.14159274f);
    EXPECT_TRUE(std::isnan(f[2]));
}

bool openInThisProcess(const std::string& path) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        if (std::filesystem::read_symlink(e.path(), lec) == path) return true;
    }
    return false;
}

// read_atm_hyper_hx's order opens before it locks, read3v_atm_hyper_hx's after: a file
// removed while the reader waits for the lock is still read in the first order only.
TEST(LutFile, OpenBeforeOrAfterTheLock) {
    TempDir dir;
    const std::vector<double> bands{0.49, 0.56};
    for (bool openFirst : {true, false}) {
        clearLutCache();
        const std::string path = dir.file(openFirst ? "a.atm" : "b.atm");
        tools::writeLutFile(path, lutSpec(bands, 2));
        std::future<int64_t> reader;
        {
            ProcessLockGuard held;
            reader = std::async(std::launch::async, [&] { return loadLut5(path, bands, LutAxes{}, openFirst)->nview; });
            // Let the reader ask the size (and open the file) and block on the lock.
            if (openFirst) {
                for (int i = 0; i < 1000 && !openInThisProcess(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_TRUE(openInThisProcess(path));
            }
            EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
            std::filesystem::remove(path);
        }
        if (openFirst) {
            EXPECT_EQ(reader.get(), 2);
        } else {
            EXPECT_THROW(reader.get(), FileError);
        }
        EXPECT_TRUE(testing::processLockFree());
    }
}

// A cached read is identical, takes no lock, and any change of the file is seen.
TEST(LutFile, CacheByPathSizeAndTime) {
    TempDir dir;
    clearLutCache();
    const std::vector<double> bands{0.49, 0.56};
    const std::string path = dir.file("lut_rura_summer_wv20.atm");
    tools::writeLutFile(path, lutSpec(bands, 2));
    const auto first = loadLut5(path, bands, LutAxes{}, true);
    {
        ProcessLockGuard held;  // a read served from the cache must not wait for it
        auto again = std::async(std::launch::async, [&] { return loadLut5(path, bands, LutAxes{}, false); });
        ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(again.get()->lp, first->lp);
    }
    EXPECT_EQ(lutCacheStats().hits, 1);

    // Same size, other content: the new file is read.
    tools::writeLutFile(path, lutSpec(bands, 2, tools::AerosolType::Maritime));
    const auto changed = loadLut5(path, bands, LutAxes{}, true);
    EXPECT_NE(changed->lp, first->lp);
    // A file that became unreadable fails although its tables are cached (root reads anything).
    if (::geteuid() != 0) {
        std::filesystem::permissions(path, std::filesystem::perms::none);
        EXPECT_THROW(loadLut5(path, bands, LutAxes{}, true), FileError);
    }
    std::filesystem::remove(path);
    EXPECT_THROW(loadLut5(path, bands, LutAxes{}, true), FileError);
}

}  // namespace
}  // namespace vqr
