#pragma once
// Shared fixtures of the atmosphere tests: synthetic look-up tables from the closed-form
// atmosphere, written to a private temporary folder, and a private process-lock file.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/process_lock.h"
#include "lut_writer.h"

namespace vqr::testing {

inline const std::vector<double> kBands12{0.443, 0.49, 0.56, 0.665, 0.705, 0.74, 0.783, 0.865, 0.945, 1.375, 1.61, 2.19};

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vqr_atm_XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
        // A lock file of our own, so that tests holding the lock never stall other test runs.
        ::setenv("VQR_RETRIEVAL_LOCK", (path_ / "lock").c_str(), 1);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline tools::LutSpec lutSpec(std::vector<double> bands, int views, tools::AerosolType type = tools::AerosolType::Rural) {
    tools::LutSpec s;
    s.bandCentres = std::move(bands);
    s.viewCount = views;
    s.model.aerosol = type;
    return s;
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True when nobody holds the process lock (tried without waiting on a separate descriptor).
inline bool processLockFree() {
    const int fd = ::open(processLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace vqr::testing
