/*
 * Checks joinPath, which joins path parts the way the host does, and replaceFile, which writes raw
 * bytes to a path. A successful replaceFile leaves no temporary file behind; a failed one throws
 * FileError naming the target and leaves what was there before. Each ReplaceFile test gets an
 * empty folder named with the process id, created in SetUp and removed in TearDown.
 */
#include "core/file_replace.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "interfaces/errors.h"

namespace vqr {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(JoinPath, JoinsAsTheHostDoes) {
    EXPECT_EQ(joinPath({"/data/up", "GRANULE", "T32", "configPic.p"}), "/data/up/GRANULE/T32/configPic.p");
    EXPECT_EQ(joinPath({"/data/up/", "GRANULE"}), "/data/up/GRANULE");
    // An absolute part discards every part before it, and an empty first part adds no leading
    // separator.
    EXPECT_EQ(joinPath({"up", "GRANULE", "/abs/tile", "configPic.p"}), "/abs/tile/configPic.p");
    EXPECT_EQ(joinPath({"", "GRANULE"}), "GRANULE");
}

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("vqr_replace_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ReplaceFile, WritesNewAndReplacesExistingFilesLeavingNoTemporary) {
    const fs::path p = dir_ / "configPic.p";
    // The embedded NUL byte shows the content is written by length, not as a C string.
    replaceFile(p, std::string("a\0b", 3));
    EXPECT_EQ(slurp(p), std::string("a\0b", 3));
    std::ofstream(p) << "a much longer previous content";
    replaceFile(p, "new");
    EXPECT_EQ(slurp(p), "new");
    // One entry left in the folder means no temporary file survived the replacement.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ReplaceFile, AFailureKeepsTheOldFileAndNamesThePath) {
    const fs::path missing = dir_ / "no_such_tile" / "configPic.p";
    try {
        replaceFile(missing, "x");
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), missing.string());
    }
    // The rename fails when the target is a folder; the folder and its content stay.
    const fs::path folder = dir_ / "target";
    fs::create_directories(folder / "inside");
    // Replacing a directory must fail without deleting it, and the unchanged entry count shows no
    // temporary file is left.
    EXPECT_THROW(replaceFile(folder, "x"), FileError);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vqr
