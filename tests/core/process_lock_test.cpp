#include "core/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/errors.h"

namespace vqr {
namespace {

class ProcessLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh folder per test: a lock file left by an earlier process of the same id would
        // decide what the test sees.
        std::string tmpl = ::testing::TempDir() + "vqr_lock_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        lockPath_ = dir_ + "/test.lock";
        ::setenv("VQR_RETRIEVAL_LOCK", lockPath_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VQR_RETRIEVAL_LOCK");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // True when another process could take the lock right now.
    bool lockIsFree() {
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT, 0666);
            _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string dir_, lockPath_;
};

TEST_F(ProcessLockTest, PathComesFromTheEnvironment) {
    EXPECT_EQ(processLockPath(), lockPath_);
    ::unsetenv("VQR_RETRIEVAL_LOCK");
    EXPECT_NE(processLockPath().find("vqr_retrieval.lock"), std::string::npos);
}

TEST_F(ProcessLockTest, TwoProcessesNeverOverlapInside) {
    const std::string journal = dir_ + "/journal";
    std::vector<pid_t> children;
    for (int k = 0; k < 2; ++k) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < 20; ++i) {
                ProcessLockGuard guard;
                { std::ofstream(journal, std::ios::app) << "in " << k << "\n"; }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                { std::ofstream(journal, std::ios::app) << "out " << k << "\n"; }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(journal);
    std::string word;
    int who = -1, lines = 0;
    while (in >> word) {
        int k;
        in >> k;
        ++lines;
        if (word == "in") {
            EXPECT_EQ(who, -1) << "two holders at once";
            who = k;
        } else {
            EXPECT_EQ(who, k);
            who = -1;
        }
    }
    EXPECT_EQ(lines, 80);
}

TEST_F(ProcessLockTest, FreeAgainAfterAFailureInside) {
    try {
        ProcessLockGuard guard;
        EXPECT_FALSE(lockIsFree());
        std::ifstream f(dir_ + "/missing.atm");
        if (!f) throw FileError(dir_ + "/missing.atm", "cannot open");
    } catch (const FileError&) {
    }
    EXPECT_TRUE(lockIsFree());
}

TEST_F(ProcessLockTest, ReleasedWhenTheHolderDies) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ProcessLockGuard guard;
        std::abort();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(lockIsFree());
}

TEST_F(ProcessLockTest, UnusableLockFileIsAFileError) {
    ::setenv("VQR_RETRIEVAL_LOCK", (dir_ + "/no/such/folder/x.lock").c_str(), 1);
    try {
        ProcessLockGuard guard;
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errnum(), ENOENT);
        EXPECT_EQ(e.path(), dir_ + "/no/such/folder/x.lock");
    }
}

// Run only as the helper of the test below, under another user id: takes the lock with a
// restrictive umask and exits.
TEST(ProcessLockHelper, DISABLED_TakeTheLock) {
    ::umask(077);
    ProcessLockGuard guard;
}

// Runs the helper as user `uid`; true when it took the lock.
bool takeAs(int uid, const std::string& lockPath) {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = 0;
    const std::string id = std::to_string(uid);
    const std::string cmd = "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups env VQR_RETRIEVAL_LOCK='" + lockPath +
                            "' '" + exe + "' --gtest_also_run_disabled_tests --gtest_filter=ProcessLockHelper.DISABLED_TakeTheLock" +
                            " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Users of one machine share the lock file in the temporary folder, whoever created it.
TEST_F(ProcessLockTest, SharedBetweenUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two user ids";
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv not available";
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);  // a temporary folder

    // Created by one user under umask 077: still open to every user.
    ASSERT_TRUE(takeAs(65534, lockPath_));
    EXPECT_EQ(modeOf(lockPath_), 0666u);
    EXPECT_TRUE(takeAs(65533, lockPath_));

    // A lock file left read-only by its owner: the others open it read-only and still lock.
    ASSERT_EQ(::chmod(lockPath_.c_str(), 0644), 0);
    EXPECT_TRUE(takeAs(65533, lockPath_));
    {
        ProcessLockGuard guard;  // and the lock still excludes
        EXPECT_FALSE(lockIsFree());
    }
    EXPECT_TRUE(lockIsFree());

    // Created by root under umask 077.
    const std::string rootLock = dir_ + "/root.lock";
    ::setenv("VQR_RETRIEVAL_LOCK", rootLock.c_str(), 1);
    const mode_t old = ::umask(077);
    { ProcessLockGuard guard; }
    ::umask(old);
    EXPECT_EQ(modeOf(rootLock), 0666u);
    EXPECT_TRUE(takeAs(65534, rootLock));
}

}  // namespace
}  // namespace vqr
