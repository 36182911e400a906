// The parameter tables of the four color nodes as qdinfo reports them.
#include <nlohmann/json.hpp>

#include "color_testing.h"

namespace {

struct Param {
    const char* name;
    const char* type;
    nlohmann::json defaultValue;
    std::vector<std::string> values = {};
};

void expectTable(const std::string& type, const std::vector<Param>& expected) {
    const qdtest::ToolRun run = qdtest::runTool("qdinfo", {"--json", type});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["nodes"].size(), 1u);
    const nlohmann::json& node = doc["nodes"][0];
    EXPECT_EQ(node["name"], type);
    EXPECT_EQ(node["output"], "RGB");
    const nlohmann::json& params = node["params"];
    ASSERT_EQ(params.size(), expected.size()) << type;
    for (size_t k = 0; k < expected.size(); ++k) {
        const nlohmann::json& p = params[k];
        const Param& e = expected[k];
        EXPECT_EQ(p["index"], k);
        EXPECT_EQ(p["name"], e.name) << type << " " << k;
        EXPECT_EQ(p["type"], e.type) << type << " " << e.name;
        if (e.defaultValue.is_number_float())
            EXPECT_EQ(p["default"].get<float>(), e.defaultValue.get<float>()) << type << " " << e.name;
        else if (e.defaultValue.is_array())
            for (size_t j = 0; j < 3; ++j)
                EXPECT_EQ(p["default"][j].get<float>(), e.defaultValue[j].get<float>()) << type << " " << e.name;
        else
            EXPECT_EQ(p["default"], e.defaultValue) << type << " " << e.name;
        if (!e.values.empty()) {
            EXPECT_EQ(p["values"].get<std::vector<std::string>>(), e.values);
        }
    }
}

TEST(ColorTables, RemapColor) {
    expectTable("qdRemapColor", {{"input", "RGB", {0.18, 0.18, 0.18}},
                                 {"gamma", "float", 1.0},
                                 {"saturation", "float", 1.0},
                                 {"hueOffset", "float", 0.0},
                                 {"contrast", "float", 1.0},
                                 {"contrastPivot", "float", 0.18},
                                 {"gain", "float", 1.0},
                                 {"exposure", "float", 0.0},
                                 {"mask", "float", 1.0}});
}

TEST(ColorTables, JitterColor) {
    expectTable("qdJitterColor", {{"input", "RGB", {1.0, 1.0, 1.0}},
                                  {"minSaturation", "float", 0.0},
                                  {"maxSaturation", "float", 1.0},
                                  {"minHueOffset", "float", -0.1},
                                  {"maxHueOffset", "float", 0.1},
                                  {"minGain", "float", 0.5},
                                  {"maxGain", "float", 1.5},
                                  {"clamp", "bool", true},
                                  {"signal", "float", 0.0}});
}

TEST(ColorTables, ColorSpace) {
    expectTable("qdColorSpace", {{"input", "RGB", {0.0, 0.0, 0.0}},
                                 {"sourceSpace", "enum", "sRGB", {"sRGB", "Cineon", "LogC"}}});
}

TEST(ColorTables, Blackbody) {
    expectTable("qdBlackbody", {{"temperature", "float", 1000.0},
                                {"strength", "float", 1.0},
                                {"physicalIntensity", "float", 1.0},
                                {"physicalExposure", "float", -20.0}});
}

}  // namespace
