#pragma once
// Whole-file replacement that never leaves a half-written file under the final name.
#include <string>
#include <vector>

namespace vqr {

// Path components joined with '/'; a component that is itself absolute replaces the ones
// before it, as the host's path joining does.
std::string joinPath(const std::vector<std::string>& parts);

// Writes `bytes` to a new file in the folder of `path` and renames it over `path`, so a
// reader sees the old content or the new one, never a truncated file. Throws FileError
// naming `path` when the folder is missing or any write fails; the old file then stays.
void replaceFile(const std::string& path, const std::string& bytes);

}  // namespace vqr
