#include "core/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
        dir_ = ::testing::TempDir() + "vqr_lock_" + std::to_string(::getpid());
        std::string cmd = "mkdir -p " + dir_;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        lockPath_ = dir_ + "/test.lock";
        ::setenv("VQR_RETRIEVAL_LOCK", lockPath_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VQR_RETRIEVAL_LOCK"); }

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
    EXPECT_THROW(ProcessLockGuard{}, FileError);
}

}  // namespace
}  // namespace vqr
