#pragma once
// Names of the look-up-table files of the standard water-vapour columns.
#include <string>
#include <vector>

namespace vqr {

// The table files the column pass reads besides the configured one: the configured name with
// its water-vapour token (the four characters after the last "_wv") replaced, wherever it
// stands, by each standard column's of the season ("SUMMER", "WINTER"), in column order.
// Throws ConfigError for another season or a name without token.
std::vector<std::string> waterVapourTableFiles(const std::string& configured, const std::string& season);

}  // namespace vqr
