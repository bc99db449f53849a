#include "core/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

ProcessLockGuard::ProcessLockGuard() {
    const std::string path = processLockPath();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw FileError(path, std::string("cannot open the process lock file (") + std::strerror(errno) + ")");
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd_);
        throw FileError(path, std::string("cannot take the process lock (") + std::strerror(err) + ")");
    }
}

ProcessLockGuard::~ProcessLockGuard() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace vqr
