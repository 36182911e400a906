// Checks a node type's parameter table as qdinfo --json reports it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "testing.h"

namespace qdtest {

// `expected` is a JSON array of [name, type, default] or
// [name, type, default, [enum value names...]], in index order.
inline void expectParamTable(const std::string& type, const std::string& expected) {
    const ToolRun run = runTool("qdinfo", {"--json", type});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json params = nlohmann::json::parse(run.out).at("nodes").at(0).at("params");
    const nlohmann::json want = nlohmann::json::parse(expected);
    ASSERT_EQ(params.size(), want.size()) << type;
    for (size_t k = 0; k < want.size(); ++k) {
        const nlohmann::json& p = params[k];
        const nlohmann::json& w = want[k];
        EXPECT_EQ(p.at("index"), k);
        EXPECT_EQ(p.at("name"), w[0]) << type << " parameter " << k;
        EXPECT_EQ(p.at("type"), w[1]) << w[0];
        EXPECT_EQ(p.at("default"), w[2]) << w[0];
        if (w.size() > 3) EXPECT_EQ(p.at("values"), w[3]) << w[0];
        else EXPECT_FALSE(p.contains("values")) << w[0];
    }
}

// The same, after checking the node's output type ("float", "RGB", "vector").
inline void expectParamTable(const std::string& type, const std::string& output,
                             const std::string& expected) {
    const ToolRun run = runTool("qdinfo", {"--json", type});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out).at("nodes").at(0).at("output"), output) << type;
    expectParamTable(type, expected);
}

// The twelve remap rows shared by the texture nodes, as table text.
inline constexpr const char* kRemapRows = R"(
    ["RMPinputMin", "float", 0.0], ["RMPinputMax", "float", 1.0],
    ["RMPcontrast", "float", 1.0], ["RMPcontrastPivot", "float", 0.5],
    ["RMPbias", "float", 0.5], ["RMPgain", "float", 0.5],
    ["RMPoutputMin", "float", 0.0], ["RMPoutputMax", "float", 1.0],
    ["RMPclampEnable", "bool", true], ["RMPthreshold", "bool", false],
    ["RMPclampMin", "float", 0.0], ["RMPclampMax", "float", 1.0])";

}  // namespace qdtest
