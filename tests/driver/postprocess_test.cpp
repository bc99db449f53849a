// The configuration store at the end of a run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/process_lock.h"
#include "interfaces/errors.h"
#include "recording_processor.h"

namespace vqr::testing {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Returns true only when a non-blocking exclusive flock succeeds, and false when the lock is taken
// or the file cannot be opened. Because flock locks belong to the open file description, this
// fresh open conflicts even with a lock held by this same process.
bool lockIsFree() {
    const int fd = ::open(processLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);  // also releases the probe's own lock
    return free;
}

// Notes the state in which the configuration is serialised, and can fail as a value the
// serialisation cannot handle does.
class ProbeConfig : public host::MemoryConfig {
public:
    using MemoryConfig::MemoryConfig;
    // These fields are mutable because pickled() is const. calls counts serialisation attempts;
    // the two flags keep the state seen at the latest attempt.
    mutable int calls = 0;
    mutable bool loggerDetached = false, lockHeld = false;
    bool fail = false;
    std::string pickled() const override {
        ++calls;
        loggerDetached = logger() == nullptr;
        lockHeld = !lockIsFree();
        // The state is noted before the throw, so the failure tests still see whether the logger
        // was detached and the lock held.
        if (fail) throw TypeError("can't pickle function objects");
        return MemoryConfig::pickled();
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own store directory holding the default tile's folder GRANULE/T32TPS. SetUp
// points VQR_RETRIEVAL_LOCK at a lock file inside that directory, and TearDown removes both.
class Postprocess : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart, and remove_all clears leftovers
        // from an earlier run.
        dir_ = fs::path(::testing::TempDir()) / ("vqr_store_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "GRANULE" / "T32TPS");
        ::setenv("VQR_RETRIEVAL_LOCK", (dir_ / "lock").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VQR_RETRIEVAL_LOCK");
        fs::remove_all(dir_);
    }
    // level 20 is the normal level and 10 the debug level used by the map cases. Clearing the
    // logger drops the records made during construction, so tests can demand an empty log. Calling
    // make again replaces the previous processor and configuration.
    RecordingProcessor& make(double resolution, int level = 20) {
        auto defaults = host::makeDefaultConfig(resolution);
        logger_ = std::make_shared<host::RecordingLogger>(level);
        cfg_ = std::make_shared<ProbeConfig>(defaults->values(), logger_);
        cfg_->setText("VQR_UP_DIR", dir_.string());
        p_ = std::make_unique<RecordingProcessor>(cfg_, host::makeDefaultTables(4, 4, resolution));
        logger_->clear();
        return *p_;
    }
    // The path includes the tile id, so it is valid only while VQR_TILE_ID keeps its default.
    fs::path stored() const { return dir_ / "GRANULE" / "T32TPS" / "configPic.p"; }

    fs::path dir_;
    std::shared_ptr<host::RecordingLogger> logger_;
    std::shared_ptr<ProbeConfig> cfg_;
    std::unique_ptr<RecordingProcessor> p_;
};

TEST_F(Postprocess, DebugMapOnlyAtDebugLevelAboveTenMetres) {
    struct Case {
        int level;
        double resolution;
        bool ddv;
    };
    // Only level 10 at 20 or 60 m writes the map. Level 10 at 10 m does not, and neither do level
    // 20 or level 5.
    for (const Case c : {Case{10, 20, true}, Case{10, 60, true}, Case{10, 10, false}, Case{20, 20, false}, Case{5, 20, false}}) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " at " << c.resolution << " m");
        auto& r = make(c.resolution, c.level);
        // The qualified call skips RecordingProcessor's recording override and runs the real
        // postprocess. The stages it calls, such as write_ddv_map, still dispatch to the recording
        // ones.
        r.VQR_Retrieval::postprocess();
        EXPECT_EQ(r.calls, c.ddv ? Texts{"write_ddv_map"} : Texts{});
        EXPECT_TRUE(fs::exists(stored()));
        // The logger is back on the configuration afterwards, was absent while serialising, and
        // the lock was held then and is free now.
        EXPECT_EQ(cfg_->logger(), logger_);
        EXPECT_TRUE(cfg_->loggerDetached);
        EXPECT_TRUE(cfg_->lockHeld);
        EXPECT_TRUE(lockIsFree());
        EXPECT_TRUE(logger_->records().empty());
    }
}

TEST_F(Postprocess, PythonReadsTheStoredConfigurationBack) {
    auto& r = make(20);
    cfg_->setText("aerosolType", "MARITIME");
    cfg_->setReal("sc_lp_blu", 0.97);
    std::ofstream(stored()) << std::string(100000, 'x');  // an older, longer file
    r.VQR_Retrieval::postprocess();
    const std::string script = dir_.string() + "/check.py";
    std::ofstream(script) << "import pickle, sys\n"
                             "c = pickle.load(open(sys.argv[1], 'rb'))\n"
                             "assert c['aerosolType'] == 'MARITIME', c['aerosolType']\n"
                             "assert c['sc_lp_blu'] == 0.97\n"
                             "assert c['resolution'] == 20 and type(c['resolution']) is int\n"
                             "assert c['vza_arr'] == [[2.0, 7.0], [2.5, 7.5]]\n"
                             "assert c['ch940'] == [8, 8, 9, 9, 0, 0]\n"
                             "assert 'logger' not in c\n";
    // The script exits non-zero on any failed assert, so this needs /usr/bin/python3. It checks
    // that resolution stays an int, that arrays become nested lists and that the logger is left
    // out.
    EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + stored().string()).c_str()), 0);
}

TEST_F(Postprocess, MissingTileFolderIsOneFatalLine) {
    auto& r = make(20);
    cfg_->setText("VQR_TILE_ID", "T99XXX");
    r.VQR_Retrieval::postprocess();
    EXPECT_EQ(logger_->texts(LogLevel::Fatal), Texts{"cannot update configuration"});
    // Followed by the file and the system's cause.
    const std::string path = (dir_ / "GRANULE" / "T99XXX" / "configPic.p").string();
    EXPECT_EQ(logger_->texts(LogLevel::Error), Texts{"open failed (No such file or directory): " + path});
    // Exactly these two records, and no tile folder is created for the missing tile.
    EXPECT_EQ(logger_->texts().size(), 2u);
    EXPECT_FALSE(fs::exists(dir_ / "GRANULE" / "T99XXX"));
    EXPECT_EQ(cfg_->logger(), logger_);
    EXPECT_TRUE(lockIsFree());
}

TEST_F(Postprocess, AFailedStoreKeepsThePreviousFile) {
    auto& r = make(20);
    std::ofstream(stored(), std::ios::binary) << "previous";
    cfg_->fail = true;
    r.VQR_Retrieval::postprocess();
    EXPECT_EQ(slurp(stored()), "previous");
    EXPECT_EQ(logger_->texts(LogLevel::Fatal), Texts{"cannot update configuration"});
    EXPECT_EQ(cfg_->logger(), logger_);
    EXPECT_TRUE(lockIsFree());
    // Only the previous file remains in the folder, so a failed store leaves no other file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "GRANULE" / "T32TPS"), fs::directory_iterator()), 1);
}

TEST_F(Postprocess, DebugMapErrorEndsTheCallBeforeTheStore) {
    auto& r = make(20, 10);
    // At level 10 and 20 m the map stage runs before serialisation. Its exception therefore leaves
    // pickled() uncalled, while the logger is still restored.
    r.hooks["write_ddv_map"] = [](RecordingProcessor&) { throw IndexError("reference pixel outside the tile"); };
    EXPECT_THROW(r.VQR_Retrieval::postprocess(), IndexError);
    EXPECT_EQ(cfg_->calls, 0);
    EXPECT_FALSE(fs::exists(stored()));
    EXPECT_EQ(cfg_->logger(), logger_);
}

TEST_F(Postprocess, AFullRunEndsWithTheStore) {
    auto& r = make(20);
    // With this flag the recording override forwards to the real store, so a full process() ends
    // with one serialisation.
    r.realPostprocess = true;
    r.process();
    EXPECT_EQ(r.calls.back(), "postprocess");
    EXPECT_EQ(cfg_->calls, 1);
    EXPECT_TRUE(fs::exists(stored()));
}

}  // namespace
}  // namespace vqr::testing
