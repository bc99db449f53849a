#include "core/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "interfaces/errors.h"

namespace vqr {

std::string processLockPath() {
    if (const char* p = std::getenv("VQR_RETRIEVAL_LOCK"); p && *p) return p;
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return (dir / "vqr_retrieval.lock").string();
}

namespace {

[[noreturn]] void cannotOpen(const std::string& path, int err) {
    throw FileError(path, "cannot open the process lock file", err);
}

// The lock file is shared by every user of the machine: created readable and writable by all
// whatever the umask, and opened read-only where another user's file is not writable
// (flock works on any open descriptor). An existing file is opened without O_CREAT, which
// sticky temporary folders refuse for another user's file.
int openLockFile(const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == EACCES || errno == EROFS || errno == EPERM) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) return fd;
            cannotOpen(path, errno);
        }
        if (errno != ENOENT) cannotOpen(path, errno);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            (void)::fchmod(fd, 0666);  // at worst other users open it read-only
            return fd;
        }
        // Another process created it meanwhile: open that one.
        if (errno != EEXIST || attempt >= 10) cannotOpen(path, errno);
    }
}

}  // namespace

ProcessLockGuard::ProcessLockGuard() {
    const std::string path = processLockPath();
    fd_ = openLockFile(path);
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd_);
        throw FileError(path, "cannot take the process lock", err);
    }
}

ProcessLockGuard::~ProcessLockGuard() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace vqr
