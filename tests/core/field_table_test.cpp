// The table of state fields: complete, in declaration order, and faithful in both directions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/VQR_Retrieval.h"
#include "core/field_table.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

using namespace vqr;

namespace {

// Member names declared after the state-field marker of the header, in order.
std::vector<std::string> declaredFields() {
    // The header is found relative to this source file through __FILE__, so the test reads the
    // source tree whatever the working directory is.
    const auto header = std::filesystem::path(__FILE__).parent_path() / "../../src/core/VQR_Retrieval.h";
    std::ifstream in(header);
    EXPECT_TRUE(in.good()) << header;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // The scan covers the text from the marker comment up to the next private: after it, so only
    // members declared between the two count as state fields.
    const auto begin = text.find("// State fields.");
    const auto end = text.find("private:", begin);
    std::vector<std::string> names;
    std::istringstream lines(text.substr(begin, end - begin));
    // Group 1 is an underscore name preceded by whitespace and followed by = or ;, so declarations
    // such as `double _a = 1.0;` and `int _b;` yield _a and _b, while a bare type or a call does
    // not.
    const std::regex member(R"(\s(_[A-Za-z0-9_]+)\s*(=|;))");
    for (std::string line; std::getline(lines, line);) {
        // Trailing comments are cut first, so an underscore name mentioned inside a comment is not
        // taken for a member; each line contributes at most its first match.
        line = line.substr(0, line.find("//"));
        std::smatch m;
        if (std::regex_search(line, m, member)) names.push_back(m[1]);
    }
    return names;
}

// Unknown names throw here with the name in the message, so a misspelt field fails the test
// legibly.
FieldValue get(const VQR_Retrieval& p, const std::string& name) {
    const FieldAccess* f = findField(name);
    if (!f) throw std::runtime_error("no field " + name);
    return f->get(p);
}
void set(VQR_Retrieval& p, const std::string& name, const FieldValue& v) { findField(name)->set(p, v); }

}  // namespace

TEST(FieldTable, EveryStateFieldInDeclarationOrder) {
    std::vector<std::string> expected;
    for (const auto& n : declaredFields())
        if (n != "_config" && n != "_logger" && n != "_tables") expected.push_back(n);  // reached through properties
    std::vector<std::string> names;
    for (const auto& f : fieldTable()) names.push_back(f.name);
    // A floor well above zero stops the test from passing when the header scan finds nothing,
    // since an empty table would then equal an empty list.
    EXPECT_GT(expected.size(), 300u);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(findField("_nope"), nullptr);
}

TEST(FieldTable, ValuesCrossAsTheHostSeesThem) {
    VQR_Retrieval p(host::makeDefaultConfig(20));
    // No value, placeholders and plain values.
    EXPECT_TRUE(std::holds_alternative<None>(get(p, "_solze")));
    EXPECT_TRUE(std::holds_alternative<None>(get(p, "_dratio_aeros")));
    // _lph and _mlist_cloud read back as the int64 0 that the write test below uses as the
    // placeholder.
    EXPECT_EQ(std::get<int64_t>(get(p, "_lph")), 0);
    EXPECT_EQ(std::get<int64_t>(get(p, "_mlist_cloud")), 0);
    EXPECT_EQ(std::get<int64_t>(get(p, "_eclass")), 0);
    EXPECT_EQ(std::get<int64_t>(get(p, "_meanvi")), 10);
    EXPECT_EQ(std::get<double>(get(p, "_dratio_aeros_best")), 999.0);
    EXPECT_EQ(std::get<std::string>(get(p, "_aerosolTypeBest")), "RURAL");
    EXPECT_EQ(std::get<std::string>(get(p, "_aerosolDetection")), "STOPPED");
    // Arrays keep their element type and shape.
    const Raster reg = std::get<Raster>(get(p, "_vis_reg"));
    // Each array keeps its own element type across the crossing: _vis_reg stays Float32 with 183
    // rows of 2, and _h_grid_aot stays Int32.
    EXPECT_EQ(reg.dtype(), DType::Float32);
    EXPECT_EQ(reg.shape(), (Shape{183, 2}));
    EXPECT_EQ(std::get<Raster>(get(p, "_h_grid_aot")).dtype(), DType::Int32);
    EXPECT_EQ(std::get<Raster>(get(p, "_altitude_grid")).shape(), Shape{46});
}

TEST(FieldTable, WritesConvertOrRefuse) {
    VQR_Retrieval p(host::makeDefaultConfig(20));
    // An array field takes its own element type whatever arrives.
    set(p, "_lph", Raster(NdArray<double>(Shape{2, 3}, 1.5)));
    // Doubles of 1.5 are narrowed to the field's float, and reading back reports Float32 rather
    // than the Float64 that was written.
    EXPECT_EQ(p._lph, NdArray<float>(Shape{2, 3}, 1.5f));
    EXPECT_EQ(std::get<Raster>(get(p, "_lph")).dtype(), DType::Float32);
    set(p, "_lph", int64_t{0});
    EXPECT_TRUE(isPlaceholder(p._lph));
    // Pixel lists: an empty list stays apart from the placeholder 0.
    set(p, "_mlist_water", Raster(NdArray<int64_t>::fromVector({})));
    EXPECT_TRUE(p._mlist_water.empty());
    // An empty pixel list reads back as a one-dimensional raster of shape {0}, which keeps it
    // distinct from the integer placeholder.
    EXPECT_EQ(std::get<Raster>(get(p, "_mlist_water")).shape(), Shape{0});
    set(p, "_mlist_water", Raster(NdArray<int32_t>{3, 7}));
    EXPECT_EQ(p._mlist_water, (PixelList{3, 7}));
    set(p, "_mlist_water", int64_t{0});
    EXPECT_EQ(p._mlist_water, kZeroList);
    // Optional fields take None back.
    set(p, "_solze", 33.25);
    EXPECT_EQ(p._solze, 33.25f);
    set(p, "_solze", None{});
    EXPECT_FALSE(p._solze.has_value());
    set(p, "_suu1", std::vector<std::string>{"04", "10"});
    EXPECT_EQ(p._suu1, (std::vector<std::string>{"04", "10"}));
    // Kinds that cannot hold the value.
    EXPECT_THROW(set(p, "_meanvi", std::string("x")), TypeError);
    EXPECT_THROW(set(p, "_meanvi", 1.5), TypeError);
    EXPECT_THROW(set(p, "_visib", std::string("far")), TypeError);
    EXPECT_THROW(set(p, "_mlistref", Raster(NdArray<float>{1.0f})), TypeError);
    EXPECT_THROW(set(p, "_lph", int64_t{3}), TypeError);
    EXPECT_THROW(set(p, "_solze", std::string("noon")), TypeError);
    // The two refused writes left _meanvi at its initial 10.
    EXPECT_EQ(p._meanvi, 10);
}
