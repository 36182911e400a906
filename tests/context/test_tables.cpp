// The parameter tables of the context nodes as qdinfo reports them.
#include <nlohmann/json.hpp>

#include "testing.h"

namespace {

using Json = nlohmann::json;

// The node's params from qdinfo --json, without the index field (the order
// of the array is the index) and the documentation keys (checked by the
// qdinfo tests).
Json reportedParams(const std::string& type) {
    const qdtest::ToolRun run = qdtest::runTool("qdinfo", {"--json", type});
    EXPECT_EQ(run.status, 0) << run.err;
    Json params = Json::parse(run.out).at("nodes").at(0).at("params");
    for (size_t k = 0; k < params.size(); ++k) {
        EXPECT_EQ(params[k].at("index"), k);
        params[k].erase("index");
        for (const char* key : {"description", "widget", "min", "max", "softMin", "softMax"})
            params[k].erase(key);
    }
    return params;
}

const char* kRemapBlock = R"(
    {"name": "RMPinputMin", "type": "float", "default": 0.0},
    {"name": "RMPinputMax", "type": "float", "default": 1.0},
    {"name": "RMPcontrast", "type": "float", "default": 1.0},
    {"name": "RMPcontrastPivot", "type": "float", "default": 0.5},
    {"name": "RMPbias", "type": "float", "default": 0.5},
    {"name": "RMPgain", "type": "float", "default": 0.5},
    {"name": "RMPoutputMin", "type": "float", "default": 0.0},
    {"name": "RMPoutputMax", "type": "float", "default": 1.0},
    {"name": "RMPclampEnable", "type": "bool", "default": true},
    {"name": "RMPthreshold", "type": "bool", "default": false},
    {"name": "RMPclampMin", "type": "float", "default": 0.0},
    {"name": "RMPclampMax", "type": "float", "default": 1.0})";

TEST(ContextTables, InputScalar) {
    const Json expected = Json::parse(std::string(R"([
        {"name": "input", "type": "enum", "default": "facing-ratio",
         "values": ["facing-ratio", "area", "face-index", "ray-length", "ray-depth", "User"]},
        {"name": "userName", "type": "string", "default": ""},)") + kRemapBlock + "]");
    EXPECT_EQ(reportedParams("qdInputScalar"), expected);
}

TEST(ContextTables, InputVector) {
    const Json expected = Json::parse(R"([
        {"name": "input", "type": "enum", "default": "P",
         "values": ["P", "Po", "N", "Nf", "Ng", "Ngf", "Ns", "dPdu", "dPdv", "Ld", "Rd", "uv", "User", "Custom"]},
        {"name": "type", "type": "enum", "default": "Point", "values": ["Point", "Vector"]},
        {"name": "userName", "type": "string", "default": ""},
        {"name": "vector", "type": "vector", "default": [0.0, 0.0, 0.0]},
        {"name": "matrix", "type": "matrix",
         "default": [[1.0, 0.0, 0.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 0.0, 1.0]]},
        {"name": "coordinates", "type": "enum", "default": "cartesian",
         "values": ["cartesian", "spherical", "normalized spherical"]}])");
    EXPECT_EQ(reportedParams("qdInputVector"), expected);
}

TEST(ContextTables, OutputTypes) {
    const qdtest::ToolRun run = qdtest::runTool("qdinfo", {"--json", "qdInputScalar", "qdInputVector"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json nodes = Json::parse(run.out).at("nodes");
    EXPECT_EQ(nodes.at(0).at("output"), "float");
    EXPECT_EQ(nodes.at(1).at("output"), "vector");
    EXPECT_EQ(nodes.at(0).at("version"), "4.2.12.2");
}

}  // namespace
