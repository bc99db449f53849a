#pragma once
// Helpers shared by the harnesses: a private scratch folder and whole-file writes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vqr::fuzz {

inline std::filesystem::path& scratchPath() {
    static std::filesystem::path dir;
    return dir;
}

inline void removeScratch() {
    std::error_code ec;
    std::filesystem::remove_all(scratchPath(), ec);
}

// A folder of this process, made once, reused by every input and removed at exit.
inline const std::filesystem::path& scratch() {
    std::filesystem::path& dir = scratchPath();
    if (dir.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vqr_fuzz_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        // The look-up-table reader takes the process lock: keep it away from real runs.
        ::setenv("VQR_RETRIEVAL_LOCK", (dir / "lock").c_str(), 1);
        std::atexit(removeScratch);
    }
    return dir;
}

inline void writeFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f) std::abort();
}

}  // namespace vqr::fuzz
