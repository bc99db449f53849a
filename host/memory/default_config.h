#pragma once
// A complete configuration and raster table of a small plausible scene, for tests and demos:
// every attribute the processor reads, with values of a tile of the 13-band instrument.
#include <cstdint>
#include <memory>

#include "memory/memory_config.h"
#include "memory/memory_raster_table.h"
#include "memory/recording_logger.h"

namespace vqr::host {

// Configuration of one tile at `resolution` metres (10, 20 or 60); its logger is a
// RecordingLogger at INFO level (reach it through recordingLogger()).
std::shared_ptr<MemoryConfig> makeDefaultConfig(double resolution = 20);

// The RecordingLogger that makeDefaultConfig attached (nullptr for another logger).
std::shared_ptr<RecordingLogger> recordingLogger(const Config& config);

// Raster table of a rows × cols tile at `resolution`: B02, SCL (mostly vegetation, a bare-soil
// block, a water block and a no-data corner pixel) and the spectral bands of the resolution's
// band set under their band numbers, as uint16 digital numbers (0 on no-data pixels).
std::shared_ptr<MemoryRasterTable> makeDefaultTables(int64_t rows, int64_t cols, double resolution = 20);

}  // namespace vqr::host
