/*
 * Named band identifiers, each holding only its name with the number left at -1, so equality and
 * ordering go by name.
 */
#include "interfaces/raster_table.h"

namespace vqr {

const BandId BandId::SCL{"SCL"};
const BandId BandId::DEM{"DEM"};
const BandId BandId::SLP{"SLP"};
const BandId BandId::ASP{"ASP"};
const BandId BandId::SDW{"SDW"};
const BandId BandId::VIS{"VIS"};
const BandId BandId::AOT{"AOT"};
const BandId BandId::WVP{"WVP"};
const BandId BandId::HAZ{"HAZ"};
const BandId BandId::CLS{"CLS"};
const BandId BandId::DDV{"DDV"};
const BandId BandId::HCW{"HCW"};
const BandId BandId::B02{"B02"};

}  // namespace vqr
