/*
 * Derives the season's table file names from the configured one by swapping its water-vapour token
 * for each standard column's token.
 */
#include "watervapour/wv_table_files.h"

#include "interfaces/errors.h"

namespace vqr {
namespace {

const std::vector<std::string> kSummerTokens{"wv04", "wv10", "wv20", "wv29", "wv40", "wv50"};
const std::vector<std::string> kWinterTokens{"wv02", "wv04", "wv08", "wv11"};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself holds the token is
    // not scanned again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

}  // namespace

std::vector<std::string> waterVapourTableFiles(const std::string& configured, const std::string& season) {
    const std::vector<std::string>* tokens = season == "SUMMER" ? &kSummerTokens : season == "WINTER" ? &kWinterTokens : nullptr;
    if (!tokens) throw ConfigError("midLatitude must be SUMMER or WINTER, not '" + season + "'");
    const size_t wvAt = configured.rfind("_wv");
    // At least two characters must follow "_wv": "x_wv10.bin" gives the token wv10.
    if (wvAt == std::string::npos || configured.size() < wvAt + 5)
        throw ConfigError("atmDataFn carries no water vapour token (_wvNN): " + configured);
    const std::string oldToken = configured.substr(wvAt + 1, 4);
    std::vector<std::string> files;
    for (const std::string& token : *tokens) files.push_back(replaceAll(configured, oldToken, token));
    return files;
}

}  // namespace vqr
