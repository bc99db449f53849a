// Which terrain bands the raster table lacks.
#include "core/VQR_Retrieval.h"

namespace vqr {

// Without an elevation band it logs an info line and returns, since a flat surface needs no
// shadow, slope or aspect map; otherwise each missing one of the three gets its own fatal line.
void VQR_Retrieval::checkDem() {
    RasterTable& tab = *get_tables();
    Logger& log = *get_logger();
    if (!tab.hasBand(BandId::DEM)) {
        log.info("DEM is not present, flat surface assumed");
        return;
    }
    if (!tab.hasBand(BandId::SDW)) log.fatal("shadow map is not present");
    if (!tab.hasBand(BandId::SLP)) log.fatal("slope map is not present");
    if (!tab.hasBand(BandId::ASP)) log.fatal("aspect map is not present");
}

}  // namespace vqr
