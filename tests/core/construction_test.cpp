// Construction, band sets, configuration write-backs, properties and end of life.
#include <gtest/gtest.h>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

using namespace vqr;
using host::makeDefaultConfig;
using host::makeDefaultTables;
using host::recordingLogger;

// _nir_band is expected to be 8 straight after construction, before any input is opened, and
// construction logs one Debug line on the configuration's recording logger.
TEST(Construction, DefaultSceneBuilds) {
    auto cfg = makeDefaultConfig(20);
    VQR_Retrieval p(cfg, makeDefaultTables(8, 6));
    EXPECT_EQ(p._nir_band, 8);
    EXPECT_TRUE(recordingLogger(*cfg)->contains(LogLevel::Debug, "Module VQR_Retrieval initialized"));
}
