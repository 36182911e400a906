// The parameter tables of the context nodes as qdinfo reports them.
#include <nlohmann/json.hpp>

#include "param_table.h"

namespace {

using Json = nlohmann::json;

// The remap rows come from a shared constant and must follow the node's own parameters, so the
// literal ends in a comma and the bracket is closed afterwards.
TEST(ContextTables, InputScalar) {
    qdtest::expectParamTable("qdInputScalar", "float", std::string(R"([
        ["input", "enum", "facing-ratio",
         ["facing-ratio", "area", "face-index", "ray-length", "ray-depth", "User"]],
        ["userName", "string", ""],)") + qdtest::kRemapRows + "]");
}

// No remap rows here, as the output is a vector. The order of the input choices counts: a linked
// index selects by position, with P at 0 and Custom at 13.
TEST(ContextTables, InputVector) {
    qdtest::expectParamTable("qdInputVector", "vector", R"([
        ["input", "enum", "P",
         ["P", "Po", "N", "Nf", "Ng", "Ngf", "Ns", "dPdu", "dPdv", "Ld", "Rd", "uv", "User", "Custom"]],
        ["type", "enum", "Point", ["Point", "Vector"]],
        ["userName", "string", ""],
        ["vector", "vector", [0.0, 0.0, 0.0]],
        ["matrix", "matrix",
         [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 0.0, 1.0]]],
        ["coordinates", "enum", "cartesian", ["cartesian", "spherical", "normalized spherical"]]])");
}

TEST(ContextTables, OutputTypes) {
    const qdtest::ToolRun run = qdtest::runTool("qdinfo", {"--json", "qdInputScalar", "qdInputVector"});
    // Stops here on failure, since parsing the output of a failed run would only hide its error
    // text.
    ASSERT_EQ(run.status, 0) << run.err;
    const Json nodes = Json::parse(run.out).at("nodes");
    // The nodes are reported in the order of the arguments.
    EXPECT_EQ(nodes.at(0).at("output"), "float");
    EXPECT_EQ(nodes.at(1).at("output"), "vector");
    EXPECT_EQ(nodes.at(0).at("version"), "4.2.12.2");
}

}  // namespace
