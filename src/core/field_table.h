#pragma once
// One table of the processor's state fields by name: what the Python module serves as
// instance attributes and what tests and the report read generically. Every state field of
// VQR_Retrieval has one entry, so the class and the module cannot drift apart.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "interfaces/value.h"
#include "numerics/raster.h"

namespace vqr {

class VQR_Retrieval;

// A field's value as it crosses the table: no value, a scalar, a text, a list of texts, or an
// array of any rank with its element type (Raster's variant holds NdArrays of every rank).
using FieldValue = std::variant<None, bool, int64_t, double, std::string, std::vector<std::string>, Raster>;

struct FieldAccess {
    std::string name;
    // Element type of array fields and the scalar kind of the others, for documentation and checks.
    std::string kind;
    std::function<FieldValue(const VQR_Retrieval&)> get;
    // Throws TypeError when the value cannot be stored in the field.
    std::function<void(VQR_Retrieval&, const FieldValue&)> set;
};

// Every state field, in declaration order.
const std::vector<FieldAccess>& fieldTable();
// The entry of one field, or nullptr.
const FieldAccess* findField(const std::string& name);

}  // namespace vqr
