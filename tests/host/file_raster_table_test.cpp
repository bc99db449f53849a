/*
 * Tests the file-backed raster table and its GeoTIFF reader and writer against inputs that GDAL
 * writes directly. They cover band lookup by number and name, reads that happen once, size checks,
 * the encoding of outputs, staging until commit, sweeping of stale staging folders, temporary
 * bands and damaged headers. Each fixture test gets its own folder whose "in" holds six inputs:
 * five of 4 x 5 pixels and SDW of 3 x 5. The table reads from "in" and writes to "out". The last
 * test builds its own folder from a fuzzer corpus file.
 */
#include <gtest/gtest.h>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#include "file/file_raster_table.h"
#include "file/output_staging.h"
#include "interfaces/errors.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

// GDAL geotransform: top-left corner at x 600000 and y 5000040, 20-unit pixels, no rotation terms,
// and a negative y step so rows run downward. Inputs are written with it, and written outputs are
// checked to carry it back unchanged.
const double kTransform[6] = {600000.0, 20.0, 0.0, 5000040.0, 0.0, -20.0};

// Writes an input file straight through GDAL, independently of the table's writer.
template <class T>
void makeInput(const fs::path& path, int rows, int cols, GDALDataType type, T base) {
    // Drivers must be registered before the lookup below, or no GTiff driver is found.
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    // GDAL takes the width (cols) before the height (rows). No creation options are given, so this
    // is GDAL's default layout and not the table's own tiled one.
    GDALDataset* ds = drv->Create(path.c_str(), cols, rows, 1, type, nullptr);
    // An ASSERT in a void helper returns only from the helper, so a failed creation ends this
    // function and the calling test goes on.
    ASSERT_NE(ds, nullptr);
    double t[6];
    std::copy(kTransform, kTransform + 6, t);
    ds->SetGeoTransform(t);
    OGRSpatialReference srs;
    srs.importFromEPSG(32632);
    ds->SetSpatialRef(&srs);
    std::vector<T> data(static_cast<size_t>(rows * cols));
    // Pixel i holds base + i, so pixel (r, c) is base + r * cols + c. For B02, (3, 4) is 100 + 15
    // + 4 = 119. Because i is cast to T before the add, large uint16 inputs wrap modulo 65536.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<T>(base + static_cast<T>(i));
    // Writes the whole band from a packed row-major buffer; zero pixel and line spacing mean
    // packed.
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, cols, rows, data.data(), cols, rows, type, 0, 0),
              CE_None);
    // Closing flushes the dataset, and the table must not open the file before that.
    GDALClose(ds);
}

class FileRasterTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name are part of the folder name, so concurrent runs and separate
        // tests never share files.
        dir_ = fs::temp_directory_path() / ("vqr_tab_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "in");
        // Each input starts from its own base (100, 800, 850, 500), so a value read back shows
        // which file served it.
        makeInput<uint16_t>(dir_ / "in" / "B02.tif", 4, 5, GDT_UInt16, 100);
        makeInput<uint16_t>(dir_ / "in" / "B08.tif", 4, 5, GDT_UInt16, 800);
        makeInput<uint16_t>(dir_ / "in" / "B8A.tif", 4, 5, GDT_UInt16, 850);
        makeInput<uint16_t>(dir_ / "in" / "B05.tif", 4, 5, GDT_UInt16, 500);
        makeInput<uint8_t>(dir_ / "in" / "SCL.tif", 4, 5, GDT_Byte, 0);
        // SDW is one row short of the others on purpose; FileOfAnotherSizeIsRejectedByName relies
        // on it.
        makeInput<int16_t>(dir_ / "in" / "SDW.tif", 3, 5, GDT_Int16, 0);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The resolution decides which file a band number maps to, as the bandFileStem cases show.
    FileRasterTable table(int resolution) {
        return FileRasterTable((dir_ / "in").string(), (dir_ / "out").string(), resolution);
    }
    fs::path dir_;
};

TEST(BandFileStem, NumbersInWavelengthOrderAndNames) {
    // Numbers run from 0 to 12. At 20 m number 7 is B08 and 8 is B8A; at 10 m both 4 and 7 name
    // B08. Names such as "SCL" pass through whatever the resolution.
    const std::vector<std::tuple<BandId, int, std::string>> cases{
        {0, 20, "B01"},  {1, 20, "B02"},  {7, 20, "B08"},  {8, 20, "B8A"},   {9, 20, "B09"},
        {12, 60, "B12"}, {4, 20, "B05"},  {4, 10, "B08"},  {7, 10, "B08"},   {3, 10, "B04"},
        {"SCL", 20, "SCL"}, {"B02", 20, "B02"}, {"DDV", 10, "DDV"},
    };
    for (const auto& [id, res, stem] : cases) EXPECT_EQ(bandFileStem(id, res), stem) << id.str();
    EXPECT_THROW(bandFileStem(13, 20), IndexError);
    EXPECT_THROW(bandFileStem(-1, 20), IndexError);
    // A name that contains a path part is refused with DomainError and is never joined into a
    // path.
    EXPECT_THROW(bandFileStem(BandId("../SCL"), 20), DomainError);
}

TEST_F(FileRasterTableTest, ServesBandsByNumberAndName) {
    auto t = table(20);
    // The size is rows, columns and a trailing 1.
    EXPECT_EQ(t.getBandSize(BandId::B02), (std::vector<int64_t>{4, 5, 1}));
    EXPECT_EQ(t.getDataType(BandId::SCL), DType::UInt8);
    const auto b02 = t.getBand(1).as<uint16_t>();
    // Number 1 reads B02: 100 + 3 * 5 + 4 = 119.
    EXPECT_EQ(b02(3, 4), 119);
    EXPECT_EQ(t.getBand(BandId::B02).as<uint16_t>()(0, 1), 101);
    EXPECT_EQ(t.getBand(8).as<uint16_t>()(0, 0), 850);  // B8A at 20 m
    // At 20 m number 4 reads B05 (base 500); at 10 m the same number reads B08, as the next test
    // shows.
    EXPECT_EQ(t.getBand(4).as<uint16_t>()(0, 0), 500);
    EXPECT_TRUE(t.hasBand(BandId::SCL));
    EXPECT_FALSE(t.hasBand(BandId::DEM));
    // An unknown number makes hasBand false without throwing, while getBand of an absent band
    // throws FileError.
    EXPECT_FALSE(t.hasBand(99));
    EXPECT_THROW(t.getBand(BandId::DEM), FileError);
    // Element type on request, and the caller's copy is its own.
    auto scl = t.getBand(BandId::SCL, DType::Float32);
    EXPECT_TRUE(scl.holds<float>());
    auto mine = t.getBand(BandId::SCL);
    mine.get<uint8_t>()[0] = 99;
    EXPECT_EQ(t.getBand(BandId::SCL).get<uint8_t>()[0], 0);
}

// At 10 m numbers 7 and 4 both read B08, so the two rasters match, starting at 800.
TEST_F(FileRasterTableTest, NearInfraredAt10mUnderBothNumbers) {
    auto t = table(10);
    const auto a = t.getBand(7).as<uint16_t>();
    const auto b = t.getBand(4).as<uint16_t>();
    EXPECT_EQ(a(0, 0), 800);
    EXPECT_EQ(a.vec(), b.vec());
}

TEST_F(FileRasterTableTest, ReadsOnceWhenFirstAskedFor) {
    auto t = table(20);
    // B05 is removed before any access, and hasBand then reports it absent. The table therefore
    // looks at the file when first asked, not at construction.
    fs::remove(dir_ / "in" / "B05.tif");  // never asked for before: gone
    EXPECT_FALSE(t.hasBand(4));
    t.getBand(BandId::SCL);
    // SCL is rewritten with base 50 after its first read. The value 0 below proves the cached copy
    // is served.
    makeInput<uint8_t>(dir_ / "in" / "SCL.tif", 4, 5, GDT_Byte, 50);
    EXPECT_EQ(t.getBand(BandId::SCL).get<uint8_t>()[0], 0);  // the first read is kept
}

TEST_F(FileRasterTableTest, FileOfAnotherSizeIsRejectedByName) {
    auto t = table(20);
    // Each of the three calls must throw ShapeError whose message names the path and the size 3 x
    // 5. ADD_FAILURE is reached only when a call throws nothing.
    for (int op = 0; op < 3; ++op) {
        try {
            if (op == 0) t.getBand(BandId::SDW);
            if (op == 1) t.getBandSize(BandId::SDW);
            if (op == 2) t.getDataType(BandId::SDW);
            ADD_FAILURE() << "accepted a 3 x 5 raster in a 4 x 5 tile";
        } catch (const ShapeError& e) {
            EXPECT_NE(std::string(e.what()).find((dir_ / "in" / "SDW.tif").string()), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("3 x 5"), std::string::npos);
        }
    }
    // A 5 x 4 raster, the tile shape transposed, is refused on writing as well, and no output file
    // appears.
    EXPECT_THROW(t.setBand(BandId::AOT, NdArray<float>(Shape{5, 4})), ShapeError);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "AOT.tif"));
}

TEST_F(FileRasterTableTest, WrittenBandsReadBackThroughGdal) {
    auto t = table(20);
    NdArray<float> aot(Shape{4, 5});
    for (int64_t i = 0; i < aot.size(); ++i) aot[i] = 0.01f * static_cast<float>(i);
    NdArray<int8_t> small(Shape{4, 5}, int8_t{-3});
    t.setBand(BandId::AOT, aot);
    t.setBand(BandId::VIS, NdArray<uint8_t>(Shape{4, 5}, uint8_t{7}));
    t.setBand(BandId::HCW, small);
    EXPECT_TRUE(t.hasBand(BandId::AOT));
    // Before commit the table serves the band it was given from its own copy.
    EXPECT_EQ(t.getBand(BandId::AOT).as<float>().vec(), aot.vec());
    t.commit();

    GDALDataset* ds = GDALDataset::FromHandle(GDALOpen((dir_ / "out" / "AOT.tif").c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    GDALRasterBand* band = ds->GetRasterBand(1);
    EXPECT_EQ(band->GetRasterDataType(), GDT_Float32);
    std::vector<float> back(20);
    ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, 5, 4, back.data(), 5, 4, GDT_Float32, 0, 0), CE_None);
    EXPECT_EQ(back, aot.vec());
    double tr[6];
    ASSERT_EQ(ds->GetGeoTransform(tr), CE_None);
    // The georeference of the written file comes from the inputs, which makeInput wrote with
    // kTransform.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tr[i], kTransform[i]);
    ASSERT_NE(ds->GetSpatialRef(), nullptr);
    EXPECT_STREQ(ds->GetSpatialRef()->GetAuthorityCode(nullptr), "32632");
    EXPECT_STREQ(ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    // Blocks stay 256 x 256 even for a 4 x 5 raster.
    EXPECT_EQ(bx, 256);  // tiled, not striped
    EXPECT_EQ(by, 256);
    GDALClose(ds);

    // Element types are kept, the signed byte included.
    EXPECT_EQ(readGeoTiff((dir_ / "out" / "VIS.tif").string()).dtype(), DType::UInt8);
    const Raster hcw = readGeoTiff((dir_ / "out" / "HCW.tif").string());
    EXPECT_EQ(hcw.dtype(), DType::Int8);
    EXPECT_EQ(hcw.as<int8_t>()[0], -3);
    // Partial files end in ".partial", so any leftover would fail here.
    for (const auto& e : fs::directory_iterator(dir_ / "out"))
        EXPECT_EQ(e.path().extension(), ".tif") << e.path();  // no partial file left behind
}

// Integer rasters are stored with horizontal differencing: values that jump across the whole
// range, wrap-arounds of the differences included, come back exactly; floats are stored as they are.
TEST_F(FileRasterTableTest, DifferencedIntegerRastersReadBackExactly) {
    auto t = table(20);
    NdArray<uint16_t> dn(Shape{4, 5});
    NdArray<int16_t> dem(Shape{4, 5});
    NdArray<int8_t> small(Shape{4, 5});
    // Neighbouring values jump across the whole 16-bit range, so their differences wrap. Row r
    // adds 7 * r: element 6 is 65535 + 7, which wraps to 6.
    const uint16_t u[] = {0, 65535, 1, 65534, 32768};
    for (int64_t i = 0; i < dn.size(); ++i) {
        dn[i] = static_cast<uint16_t>(u[i % 5] + 7 * (i / 5));
        // The values alternate near both ends: 32767, -32767, 32765, and so on. Differences of
        // about 65534 do not fit in int16 and wrap.
        dem[i] = static_cast<int16_t>(i % 2 ? -32768 + i : 32767 - i);
        // The same pattern in 8 bits: 127, -127, 125, and so on.
        small[i] = static_cast<int8_t>(i % 2 ? -128 + i : 127 - i);
    }
    t.setBand(BandId(1), dn);
    t.setBand(BandId::DEM, dem);
    t.setBand(BandId::HCW, small);
    t.setBand(BandId::WVP, NdArray<float>(Shape{4, 5}, 1.25f));
    t.commit();
    EXPECT_EQ(readGeoTiff((dir_ / "out" / "B02.tif").string()).as<uint16_t>().vec(), dn.vec());
    EXPECT_EQ(readGeoTiff((dir_ / "out" / "DEM.tif").string()).as<int16_t>().vec(), dem.vec());
    EXPECT_EQ(readGeoTiff((dir_ / "out" / "HCW.tif").string()).as<int8_t>().vec(), small.vec());
    // A null predictor means a float raster, which must have no predictor entry or "1".
    for (const auto& [name, predictor] : {std::pair<const char*, const char*>{"B02.tif", "2"}, {"DEM.tif", "2"},
                                          {"HCW.tif", "2"}, {"WVP.tif", nullptr}}) {
        GDALDataset* ds = GDALDataset::FromHandle(GDALOpen((dir_ / "out" / name).c_str(), GA_ReadOnly));
        ASSERT_NE(ds, nullptr) << name;
        const char* p = ds->GetMetadataItem("PREDICTOR", "IMAGE_STRUCTURE");
        if (predictor) EXPECT_STREQ(p, predictor) << name;
        else EXPECT_TRUE(p == nullptr || std::string(p) == "1") << name;
        GDALClose(ds);
    }
}

// Rasters of several blocks with partial blocks at the right and bottom edges, moved block by
// block: written by the table and read back through GDAL, and read by the table from tiled and
// striped files that GDAL wrote.
TEST_F(FileRasterTableTest, RastersOfSeveralBlocksWithPartialEdges) {
    // With 256-pixel blocks, 300 x 520 makes two block rows and three block columns. The last
    // block row holds 44 rows (300 - 256) and the last block column 8 columns (520 - 512).
    const int rows = 300, cols = 520;
    // Skips the initial fill, since the loop sets every element.
    NdArray<uint16_t> dn(Shape{rows, cols}, kUninit);
    NdArray<float> wv(Shape{rows, cols}, kUninit);
    for (int64_t i = 0; i < dn.size(); ++i) {
        // Multiplying by 7919 modulo 65536 spreads the values over the whole 16-bit range.
        dn[i] = static_cast<uint16_t>((i * 7919) % 65536);
        wv[i] = 0.5f + static_cast<float>(i % 997) * 0.001f;
    }
    fs::create_directories(dir_ / "big");
    makeInput<uint16_t>(dir_ / "big" / "B02.tif", rows, cols, GDT_UInt16, 0);  // gives the tile its size
    FileRasterTable t((dir_ / "big").string(), (dir_ / "out").string(), 20);
    t.setBand(BandId(1), dn);
    t.setBand(BandId::WVP, wv);
    t.commit();
    for (const auto& [name, type] : {std::pair<const char*, GDALDataType>{"B02.tif", GDT_UInt16}, {"WVP.tif", GDT_Float32}}) {
        GDALDataset* ds = GDALDataset::FromHandle(GDALOpen((dir_ / "out" / name).c_str(), GA_ReadOnly));
        ASSERT_NE(ds, nullptr) << name;
        if (type == GDT_UInt16) {
            std::vector<uint16_t> back(static_cast<size_t>(rows * cols));
            ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, cols, rows, back.data(), cols, rows, type, 0, 0), CE_None);
            EXPECT_EQ(back, dn.toVector());
        } else {
            std::vector<float> back(static_cast<size_t>(rows * cols));
            ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, cols, rows, back.data(), cols, rows, type, 0, 0), CE_None);
            EXPECT_EQ(back, wv.toVector());
        }
        GDALClose(ds);
    }

    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    // The tiled file uses 128 x 64 blocks, so 520 columns give four full blocks plus 8 columns and
    // 300 rows give four full blocks plus 44 rows. The striped file keeps GDAL's default strips.
    for (const bool tiled : {true, false}) {
        const fs::path path = dir_ / (tiled ? "tiled.tif" : "striped.tif");
        CPLStringList options;
        if (tiled) {
            options.SetNameValue("TILED", "YES");
            options.SetNameValue("BLOCKXSIZE", "128");
            options.SetNameValue("BLOCKYSIZE", "64");
        }
        options.SetNameValue("COMPRESS", "DEFLATE");
        GDALDataset* ds = drv->Create(path.c_str(), cols, rows, 1, GDT_UInt16, options.List());
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, cols, rows, dn.data(), cols, rows, GDT_UInt16, 0, 0), CE_None);
        GDALClose(ds);
        // Both files are read back through the table's reader, not through GDAL.
        const Raster r = readGeoTiff(path.string());
        ASSERT_EQ(r.dtype(), DType::UInt16) << path;
        EXPECT_EQ(r.as<uint16_t>(), dn) << path;
    }
}

TEST_F(FileRasterTableTest, UnwritableOutputFolderIsNamed) {
    std::ofstream(dir_ / "file") << "x";
    // The output folder lies below a regular file. Construction and setBand still succeed, and the
    // failure appears only at commit.
    FileRasterTable t((dir_ / "in").string(), (dir_ / "file" / "out").string(), 20);
    t.setBand(BandId::AOT, NdArray<uint16_t>(Shape{4, 5}, uint16_t{1}));
    try {
        t.commit();
        ADD_FAILURE() << "wrote below a regular file";
    } catch (const FileError& e) {
        // The error names the folder that could not be made, not a file inside it.
        EXPECT_EQ(e.path(), (dir_ / "file" / "out").string());
    }
}

// Nothing reaches the output folder before commit(); then every raster at once, in its last
// version, and no staging folder is left.
TEST_F(FileRasterTableTest, OutputsReachTheFolderOnlyAtCommit) {
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    // "an earlier run's" is 16 bytes, and the size check below shows the file is still that text
    // before commit.
    std::ofstream(out / "VIS.tif") << "an earlier run's";
    auto t = table(20);
    t.setBand(BandId::VIS, NdArray<uint8_t>(Shape{4, 5}, uint8_t{7}));
    t.setBand(BandId::AOT, NdArray<uint16_t>(Shape{4, 5}, uint16_t{100}));
    t.setBand(BandId::VIS, NdArray<uint8_t>(Shape{4, 5}, uint8_t{9}));
    EXPECT_FALSE(fs::exists(out / "AOT.tif"));
    EXPECT_EQ(fs::file_size(out / "VIS.tif"), 16u);
    // written() lists final paths in the order of each band's first setBand. VIS appears once
    // although it was set twice.
    EXPECT_EQ(t.written(), (std::vector<std::string>{(out / "VIS.tif").string(), (out / "AOT.tif").string()}));
    t.commit();
    // VIS holds 9, the value of the later setBand.
    EXPECT_EQ(readGeoTiff((out / "VIS.tif").string()).as<uint8_t>()[0], 9);
    EXPECT_EQ(readGeoTiff((out / "AOT.tif").string()).as<uint16_t>()[0], 100);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"AOT.tif", "VIS.tif"}));
}

// A staging folder whose run is gone is removed by the next commit; one that a living run
// holds is left alone, and a link under such a name is never followed.
TEST_F(FileRasterTableTest, StagingFoldersOfDeadRunsAreSwept) {
    const fs::path out = dir_ / "out";
    const std::string prefix = kStagingPrefix;
    fs::create_directories(out / (prefix + "dead") / "sub");
    // The dead run's folder has nested content, and the sweep must remove it whole.
    std::ofstream(out / (prefix + "dead") / ".B05.tif.1_0.partial") << "II*";
    fs::create_directories(out / (prefix + "live"));
    std::ofstream(out / (prefix + "live") / "B05.tif") << "being written";
    fs::create_directories(dir_ / "elsewhere");
    std::ofstream(dir_ / "elsewhere" / "keep") << "x";
    // A directory link under a staging name. Its target and the file in it must survive the sweep.
    fs::create_directory_symlink(dir_ / "elsewhere", out / (prefix + "link"));
    // The living run: a lock on its folder, held through another open description.
    const int live = ::open((out / (prefix + "live")).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);

    auto t = table(20);
    t.setBand(BandId::AOT, NdArray<uint16_t>(Shape{4, 5}, uint16_t{100}));
    t.commit();
    EXPECT_FALSE(fs::exists(out / (prefix + "dead")));
    EXPECT_TRUE(fs::exists(out / (prefix + "live") / "B05.tif"));
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "keep"));
    EXPECT_TRUE(fs::exists(out / "AOT.tif"));
    ::close(live);
    // Once the lock is released, a direct sweep removes the folder that was in use.
    StagingFolder::sweep(out.string());
    EXPECT_FALSE(fs::exists(out / (prefix + "live")));
}

TEST_F(FileRasterTableTest, TemporaryBandsComeBackBitForBit) {
    auto t = table(20);
    NdArray<float> a(Shape{4, 5}, 0.25f);
    // NaN, -0.0, infinity and the smallest denormal are compared with memcmp below, because ==
    // fails on NaN and treats -0.0 as 0.0.
    a[1] = std::numeric_limits<float>::quiet_NaN();
    a[2] = -0.0f;
    a[3] = std::numeric_limits<float>::infinity();
    a[4] = std::numeric_limits<float>::denorm_min();
    t.setTmpBand(3, a);
    t.setTmpBand(7, NdArray<float>(Shape{2, 3}, 9.5f));
    // a is changed after setTmpBand. back[0] stays 0.25 only if the table kept its own copy.
    a[0] = 1.0f;  // the table keeps what it was given
    for (int pass = 0; pass < 2; ++pass) {  // a band can be read more than once
        const NdArray<float> back = t.getTmpBand(3, DType::Float32);
        ASSERT_EQ(back.shape(), (Shape{4, 5}));
        EXPECT_EQ(back[0], 0.25f);
        // Bytes from element 1 onward must match exactly; element 0 was changed after storing.
        EXPECT_EQ(std::memcmp(back.data() + 1, a.data() + 1, 19 * sizeof(float)), 0);
    }
    EXPECT_EQ(t.getTmpBand(7, DType::Float32).shape(), (Shape{2, 3}));
    EXPECT_EQ(t.getTmpBand(7, DType::Int16)[5], 9.0f);  // converted and back, as the stored type says

    // Setting a number again replaces the band, of the same size or of another.
    t.setTmpBand(7, NdArray<float>(Shape{3, 2}, 1.5f));
    EXPECT_EQ(t.getTmpBand(7, DType::Float32).shape(), (Shape{3, 2}));
    EXPECT_EQ(t.getTmpBand(7, DType::Float32)[5], 1.5f);
    // Band 3 is replaced by a larger 5 x 5 raster, and band 7 must not be disturbed by it.
    t.setTmpBand(3, NdArray<float>(Shape{5, 5}, 2.5f));
    EXPECT_EQ(t.getTmpBand(3, DType::Float32)[24], 2.5f);
    EXPECT_EQ(t.getTmpBand(7, DType::Float32)[0], 1.5f);

    t.removeAllTmpBands();
    EXPECT_THROW(t.getTmpBand(3, DType::Float32), FileError);
    // The table accepts new temporary bands after removeAllTmpBands, while removed numbers stay
    // missing.
    t.setTmpBand(4, NdArray<float>(Shape{1, 2}, 3.5f));  // usable after the removal
    EXPECT_EQ(t.getTmpBand(4, DType::Float32)[1], 3.5f);
    EXPECT_THROW(t.getTmpBand(3, DType::Float32), FileError);
    // Nothing of them shows in the output folder.
    EXPECT_TRUE(!fs::exists(dir_ / "out") || fs::is_empty(dir_ / "out"));
}

TEST_F(FileRasterTableTest, TemporaryBandsAreNotHeldInMemory) {
    auto t = table(20);
    const auto heap = [] {
        const struct mallinfo2 m = ::mallinfo2();
        // In-use heap bytes are the ordinary blocks plus the mmapped ones. Temporaries passed to
        // setTmpBand are freed after each call, so only what the table keeps is counted.
        return static_cast<int64_t>(m.uordblks + m.hblkhd);
    };
    const int64_t before = heap();
    for (int number = 0; number < 4; ++number) t.setTmpBand(number, NdArray<float>(Shape{1024, 1024}, 0.5f));
    // Four 4 MiB bands are kept; the table's own memory grows by far less than one.
    EXPECT_LT(heap() - before, 1 << 20);
    // 1024 * 1024 - 1 is the last element of band 2.
    EXPECT_EQ(t.getTmpBand(2, DType::Float32)[1024 * 1024 - 1], 0.5f);
}

// A few pixels whose header claims blocks of 256 x 8388608 pixels (from the fuzzer): refused at
// open and at reading, before GDAL allocates such a block.
TEST(FileRasterTableDamage, BlocksOutOfAllProportionToTheRasterAreRefused) {
    const fs::path dir = fs::temp_directory_path() / ("vqr_tab_blocks_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "in");
    std::ifstream src(fs::path(VQR_SOURCE_DIR_PATH) / "tests/fuzz/corpus/raster_table/oom-huge-block-of-a-small-raster",
                      std::ios::binary);
    ASSERT_TRUE(src);
    src.ignore(1);  // the fuzzer's own first byte
    std::ofstream(dir / "in" / "B02.tif", std::ios::binary) << src.rdbuf();
    FileRasterTable t((dir / "in").string(), (dir / "out").string(), 20);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // The damaged header must be refused both by the upfront check and by a plain read,
            // with the claimed block and raster sizes in the message.
            if (attempt == 0) t.checkInputFiles();
            else (void)t.getBand(BandId::B02);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find("blocks of 256 x 8388608 pixels for a raster of 4 x 290"), std::string::npos)
                << e.what();
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vqr::host
