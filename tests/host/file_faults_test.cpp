// The GeoTIFF writer under faults: a file left by a killed writer, a file size limit (a full
// disk), and two processes writing the same raster at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "file/file_raster_table.h"
#include "interfaces/errors.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

class GeoTiffFaults : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vqr_faults_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Noise compresses badly, so the file is about as large as the raster.
    static Raster noise(int64_t rows, int64_t cols, unsigned seed) {
        NdArray<uint16_t> a(Shape{rows, cols});
        std::mt19937 gen(seed);
        for (int64_t i = 0; i < rows * cols; ++i) a.data()[i] = static_cast<uint16_t>(gen());
        return a;
    }
    static std::string bytes(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Files in the folder other than the given one.
    std::vector<std::string> others(const fs::path& keep) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path() != keep) names.push_back(e.path().filename().string());
        return names;
    }

    // Runs `body` in a child process under a 64 KiB file size limit (a full disk), where a write
    // beyond it fails instead of killing the process; the child's exit status, or -1 when a
    // signal ended it.
    static int exitStatusOnAFullDisk(const std::function<int()>& body) {
        const pid_t child = ::fork();
        if (child < 0) return -2;
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            ::_exit(body());
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    fs::path dir_;
};

TEST_F(GeoTiffFaults, FileLeftByAKilledWriterDoesNotBlockTheNext) {
    const fs::path path = dir_ / "B05.tif";
    // Partial files as a killed writer leaves them: under a fixed name (once the writer's) and
    // under the names this process would use.
    std::ofstream(dir_ / ".B05.tif.partial") << "II*";
    for (int i = 0; i < 64; ++i)
        std::ofstream(dir_ / (".B05.tif." + std::to_string(::getpid()) + "_" + std::to_string(i) + ".partial")) << "II*";
    const Raster r = noise(20, 30, 1);
    ASSERT_NO_THROW(writeGeoTiff(path.string(), r, GeoRef{}));
    EXPECT_EQ(readGeoTiff(path.string()).as<uint16_t>().data()[7], r.as<uint16_t>().data()[7]);
}

TEST_F(GeoTiffFaults, FullDiskNamesTheFileAndKeepsThePreviousOne) {
    const fs::path path = dir_ / "AOT.tif";
    writeGeoTiff(path.string(), noise(10, 10, 2), GeoRef{});
    const std::string before = bytes(path);

    // A raster of 512 KiB: the write must fail, not kill the process.
    const int status = exitStatusOnAFullDisk([&] {
        try {
            writeGeoTiff(path.string(), noise(512, 512, 3), GeoRef{});
        } catch (const FileError& e) {
            return e.path() == path.string() ? 10 : 11;
        } catch (...) {
            return 12;
        }
        return 13;
    });
    EXPECT_EQ(status, 10) << "10: FileError naming the file, 11: naming another, 12: another error, 13: no error, -1: killed";
    EXPECT_EQ(bytes(path), before);
    EXPECT_TRUE(others(path).empty()) << others(path).front();
}

TEST_F(GeoTiffFaults, FullDiskWhileKeepingATemporaryBandNamesTheOutputFolder) {
    const int status = exitStatusOnAFullDisk([&] {
        FileRasterTable t((dir_ / "in").string(), dir_.string(), 20);
        try {
            t.setTmpBand(1, NdArray<float>(Shape{8, 8}, 0.5f));
            t.setTmpBand(2, NdArray<float>(Shape{256, 256}, 0.5f));  // 256 KiB
        } catch (const FileError& e) {
            if (e.path() != dir_.string()) return 11;
            // What was kept before stays readable.
            return t.getTmpBand(1, DType::Float32)[63] == 0.5f ? 10 : 14;
        } catch (...) {
            return 12;
        }
        return 13;
    });
    EXPECT_EQ(status, 10)
        << "10: FileError naming the folder, 11: naming another, 12: another error, 13: no error, 14: band 1 lost, -1: killed";
    EXPECT_TRUE(others(dir_).empty()) << others(dir_).front();
}

// A commit that runs out of disk halfway leaves every earlier raster as it was and no staging
// folder behind.
TEST_F(GeoTiffFaults, FullDiskDuringACommitLeavesTheOutputFolderAsItWas) {
    const fs::path in = dir_ / "in", out = dir_ / "out";
    fs::create_directories(in);
    writeGeoTiff((in / "B02.tif").string(), noise(512, 512, 6), GeoRef{});
    fs::create_directories(out);
    std::ofstream(out / "VIS.tif") << "earlier VIS";
    std::ofstream(out / "B12.tif") << "earlier B12";
    const int status = exitStatusOnAFullDisk([&] {
        FileRasterTable t(in.string(), out.string(), 20);
        try {
            t.setBand(BandId::VIS, NdArray<uint8_t>(Shape{512, 512}, uint8_t{3}));  // compresses to little
            t.setBand(BandId(12), noise(512, 512, 7));                              // 512 KiB: does not fit
            t.commit();
        } catch (const FileError& e) {
            return e.path() == (out / "B12.tif").string() ? 10 : 11;
        } catch (...) {
            return 12;
        }
        return 13;
    });
    EXPECT_EQ(status, 10) << "10: FileError naming the file, 11: naming another, 12: another error, 13: no error, -1: killed";
    EXPECT_EQ(bytes(out / "VIS.tif"), "earlier VIS");
    EXPECT_EQ(bytes(out / "B12.tif"), "earlier B12");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << names.front();
}

TEST_F(GeoTiffFaults, TwoWritersOfOneRasterLeaveOneWholeFile) {
    const fs::path path = dir_ / "WVP.tif";
    const Raster a = noise(200, 150, 4), b = noise(200, 150, 5);
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            try {
                for (int i = 0; i < 20; ++i) writeGeoTiff(path.string(), k == 0 ? a : b, GeoRef{});
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
    }
    for (pid_t c : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(c, &status, 0), c);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const Raster got = readGeoTiff(path.string());
    EXPECT_TRUE(got.as<uint16_t>() == a.as<uint16_t>() || got.as<uint16_t>() == b.as<uint16_t>());
    EXPECT_TRUE(others(path).empty()) << others(path).front();
}

}  // namespace
}  // namespace vqr::host
