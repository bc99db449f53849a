#pragma once
// A run's outputs are written aside, into a staging folder inside the output folder (same file
// system, a name no raster can take), and moved into place only when the run succeeds. The
// run that owns a staging folder holds an advisory lock on it, which the system drops when the
// run dies: a later run in the same output folder removes the folders no living run owns.
#include <string>

namespace vqr::host {

// Prefix of every staging folder's name; rasters are named "<band>.tif" and never start with a dot.
inline constexpr const char* kStagingPrefix = ".vqr-staging-";

class StagingFolder {
public:
    // Removes the staging folders left by dead runs in `outputDir`, then makes and locks a new one.
    // Throws FileError naming the output folder when it cannot.
    explicit StagingFolder(const std::string& outputDir);
    // Removes the folder with whatever is left in it.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::string& path() const { return path_; }
    // Renames `name` from the staging folder into the output folder, replacing a file of that name.
    void moveIntoPlace(const std::string& name);

    // Removes every staging folder in `outputDir` that no living run owns; quietly skips what it
    // cannot remove (a later run tries again).
    static void sweep(const std::string& outputDir);

private:
    std::string outputDir_;
    std::string path_;
    int fd_ = -1;  // the folder, locked while we own it
};

}  // namespace vqr::host
