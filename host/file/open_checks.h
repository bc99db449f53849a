#pragma once
// What a run can be known to fail on, checked when the command opens the run, before any stage
// and before the stored configuration is touched.
#include <string>
#include <vector>

#include "file/file_config.h"

namespace vqr::host {

// The look-up-table files a run reads: the configured table (with aerosol detection, the
// table of each aerosol model instead) and the season's water-vapour columns of each.
std::vector<std::string> tablesOfRun(const FileConfig& cfg, bool detectAerosol);

// Throws FileError naming the file (or ConfigError naming the key) when a table of the run is
// missing, is not a regular readable file or has a size the table format does not allow; when
// the output folder cannot be written; or when a 10 m run has no visibility raster.
void checkRunAtOpen(const FileConfig& cfg, bool detectAerosol);

}  // namespace vqr::host
