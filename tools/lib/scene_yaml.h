#pragma once
// Writes configuration values as a YAML file that the file host reads back with the same kinds.
#include <string>
#include <utility>
#include <vector>

#include "interfaces/value.h"

namespace vqr::tools {

// One value as YAML flow text: integers without a point, reals always with one, texts quoted.
std::string yamlValue(const Value& v);
// "key: value" lines in the given order.
std::string yamlDocument(const std::vector<std::pair<std::string, Value>>& items);
// Writes the document to a file; throws FileError when it cannot.
void writeYaml(const std::string& path, const std::vector<std::pair<std::string, Value>>& items);

}  // namespace vqr::tools
