#pragma once
// The command vqr-retrieval: reads a configuration file, serves the tile's GeoTIFF files,
// runs the processor and reports a failure in one line.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/config.h"
#include "interfaces/logger.h"
#include "interfaces/raster_table.h"

namespace vqr::host {

// What the command drives: the processor, or a stand-in in tests.
class Pipeline {
public:
    virtual ~Pipeline() = default;
    // False when the aerosol-model choice could not decide; the run then keeps the configured model.
    virtual bool automaticAerosolDetection() = 0;
    virtual void process() = 0;
};

using PipelineFactory =
    std::function<std::unique_ptr<Pipeline>(std::shared_ptr<Config>, std::shared_ptr<RasterTable>)>;

struct CommandIo {
    std::ostream& out;
    std::ostream& err;
    // Where the log goes: empty for the standard error stream.
    std::string logFile;
    // Replaces the spdlog logger (tests).
    std::shared_ptr<Logger> logger;
};

// Exit status: 0 done, 1 the run failed (one line on `err` says why), 2 wrong usage.
int runCommand(const std::vector<std::string>& args, CommandIo io, const PipelineFactory& makePipeline);

std::string usageText();

}  // namespace vqr::host
