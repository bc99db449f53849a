// End of a full run: the debug map of the reference pixels and the stored configuration.
#include <exception>
#include <memory>

#include "core/VQR_Retrieval.h"
#include "core/file_replace.h"
#include "core/process_lock.h"

namespace vqr {

void VQR_Retrieval::postprocess() {
    const auto cfg = get_config();
    const std::string picFn =
        joinPath({cfg->getText("VQR_UP_DIR"), "GRANULE", cfg->getText("VQR_TILE_ID"), "configPic.p"});
    const std::shared_ptr<Logger> logger = get_logger();
    if (logger->level() == kDebugLevel && cfg->getReal("resolution") > 10) write_ddv_map();

    // The stored configuration carries no logger.
    cfg->setLogger(nullptr);
    try {
        ProcessLockGuard lock;
        try {
            // Written beside the old file and renamed over it: a failed store keeps the old one.
            replaceFile(picFn, cfg->pickled());
            cfg->setLogger(logger);
        } catch (const std::exception& e) {
            cfg->setLogger(logger);
            logger->fatal("cannot update configuration");
            // The file and the system's cause, for whoever has to mend it.
            logger->error(e.what());
        } catch (...) {
            cfg->setLogger(logger);
            logger->fatal("cannot update configuration");
        }
    } catch (...) {
        // The lock could not be taken, or the failure report failed: the logger goes back first.
        cfg->setLogger(logger);
        throw;
    }
}

}  // namespace vqr
