// The scene-classification raster, the valid-data map and the class-mask readers. The class
// sets are the fixed codes 0-11; a code above 11 is data that belongs to no set.
#include <string>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"

namespace vqr {
// Every reader below calls this, so each call reads the SCL band again. A raster whose shape is
// not exactly rows × columns of the tile is logged as fatal and then thrown as ShapeError.
NdArray<uint8_t> VQR_Retrieval::getClassificationMap() {
    Raster r = get_tables()->getBand(BandId::SCL, DType::UInt8);
    if (!(r.shape() == Shape{_n_rows, _n_cols})) {
        const std::string msg = "classification map of shape " + r.shape().str() + " does not match the tile of shape " +
                                Shape{_n_rows, _n_cols}.str();
        get_logger()->fatal(msg);
        throw ShapeError(msg);
    }
    // A host that hands back another element type gets its codes converted.
    return r.holds<uint8_t>() ? std::move(r.get<uint8_t>()) : r.as<uint8_t>();
}

NdArray<uint8_t> VQR_Retrieval::getNodataMap() {
    NdArray<uint8_t> m = getClassificationMap();
    // Blocks of a fixed length, so the compiler vectorises them at -O2.
    constexpr int64_t kBlock = 64;
    // The codes are rewritten in place: a pixel becomes 1 for any code other than 0, including
    // codes above 11, and 0 otherwise. For example, {0, 4, 12} becomes {0, 1, 1}.
    uint8_t* p = m.data();
    const int64_t n = m.size();
    int64_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (int64_t k = 0; k < kBlock; ++k) p[i + k] = static_cast<uint8_t>(p[i + k] != 0);
    // This tail loop covers the n mod 64 pixels after the last full block. For 130 pixels, two
    // blocks take 128 and this loop takes the remaining 2.
    for (; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] != 0);
    return m;
}

PixelList VQR_Retrieval::read_hcw_file_get_cirrus(int64_t level) {
    // The level is checked before the map is read, so a bad level costs no read. Level 4 (codes 7
    // to 10) contains the codes of the other three levels.
    if (level < 1 || level > 4)
        throw DomainError("cirrus level " + std::to_string(level) + " has no class set (levels 1 to 4)");
    const NdArray<uint8_t> scl = getClassificationMap();
    switch (level) {
        case 1: return pixelListWhere(scl, [](uint8_t c) { return c == 10; });
        case 2: return pixelListWhere(scl, [](uint8_t c) { return c == 8 || c == 9; });
        case 3: return pixelListWhere(scl, [](uint8_t c) { return c == 9; });
        default: return pixelListWhere(scl, [](uint8_t c) { return c >= 7 && c <= 10; });
    }
}

PixelList VQR_Retrieval::read_hcw_file_get_shadow() {
    return pixelListWhere(getClassificationMap(), [](uint8_t c) { return c == 2 || c == 3; });
}

std::pair<PixelList, PixelList> VQR_Retrieval::read_hcw_file_get_cloud_water() {
    const NdArray<uint8_t> scl = getClassificationMap();
    // The cloud codes 1 and 7 to 10 and the water codes 2 and 6 never overlap, so no pixel is
    // placed in both lists. Both lists come from one pass and ascend.
    const auto cloud = [](uint8_t c) { return c == 1 || (c >= 7 && c <= 10); };
    const auto water = [](uint8_t c) { return c == 2 || c == 6; };
    std::pair<PixelList, PixelList> out;
    out.first.reserve(static_cast<size_t>(countWhere(scl.data(), scl.size(), cloud)));
    out.second.reserve(static_cast<size_t>(countWhere(scl.data(), scl.size(), water)));
    for (int64_t i = 0; i < scl.size(); ++i) {
        const uint8_t c = scl[i];
        if (cloud(c)) out.first.push_back(i);
        if (water(c)) out.second.push_back(i);
    }
    return out;
}

PixelList VQR_Retrieval::read_hcw_file_get_land() {
    return pixelListWhere(getClassificationMap(), [](uint8_t c) { return c == 4 || c == 5; });
}

NdArray<int64_t> VQR_Retrieval::read_hcw_file() {
    const NdArray<uint8_t> scl = getClassificationMap();
    int64_t shadow = 0, cloud = 0, water = 0, snow = 0;
    for (const uint8_t c : scl) {
        shadow += c == 3;
        cloud += c >= 7 && c <= 9;
        water += c == 6;
        snow += c == 11;
    }
    // The counts are ordered as shadow (code 3 only), cloud (7 to 9), a fixed 0, water (6) and
    // snow (11). These sets differ from those of the list readers above: those take shadow as 2 or
    // 3 and cloud as 1 or 7 to 10.
    return NdArray<int64_t>{shadow, cloud, 0, water, snow};
}

}  // namespace vqr
