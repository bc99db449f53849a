#include "file/output_staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/process_lock.h"
#include "interfaces/errors.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

// Under the machine's process lock: a folder is made and locked in one step as far as any
// other run's sweep can see, so no sweep takes a folder in the moment between the two.
void sweepLocked(const std::string& outputDir) {
    std::error_code ec;
    fs::directory_iterator it(outputDir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kStagingPrefix, 0) != 0) continue;
        std::error_code sec;
        if (!fs::is_directory(it->symlink_status(sec))) continue;  // only real folders, never a link
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code rec;
            fs::remove_all(it->path(), rec);  // its run is gone
        }
        ::close(fd);
    }
}

}  // namespace

StagingFolder::StagingFolder(const std::string& outputDir) : outputDir_(outputDir) {
    std::error_code ec;
    fs::create_directories(outputDir, ec);
    if (ec) throw FileError(outputDir, "cannot create the output folder", ec.value());
    ProcessLockGuard lock;
    sweepLocked(outputDir);
    std::string name = (fs::path(outputDir) / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(name.data())) throw FileError(outputDir, "cannot write into the output folder", errno);
    fd_ = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        fs::remove(name, ec);
        throw FileError(outputDir, "cannot write into the output folder", err);
    }
    path_ = name;
}

StagingFolder::~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (fd_ >= 0) ::close(fd_);
}

void StagingFolder::moveIntoPlace(const std::string& name) {
    const fs::path target = fs::path(outputDir_) / name;
    if (std::rename((fs::path(path_) / name).c_str(), target.c_str()) != 0)
        throw FileError(target.string(), "cannot move the raster into the output folder", errno);
}

void StagingFolder::sweep(const std::string& outputDir) {
    std::error_code ec;
    if (!fs::is_directory(outputDir, ec)) return;
    ProcessLockGuard lock;
    sweepLocked(outputDir);
}

}  // namespace vqr::host
