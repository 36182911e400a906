// The three parameter tables as qdinfo reports them.
#include <nlohmann/json.hpp>

#include "testing.h"

namespace {

using nlohmann::json;

const char* const kRemapRows = R"(
  ["RMPinputMin", "float", 0.0], ["RMPinputMax", "float", 1.0], ["RMPcontrast", "float", 1.0],
  ["RMPcontrastPivot", "float", 0.5], ["RMPbias", "float", 0.5], ["RMPgain", "float", 0.5],
  ["RMPoutputMin", "float", 0.0], ["RMPoutputMax", "float", 1.0], ["RMPclampEnable", "bool", true],
  ["RMPthreshold", "bool", false], ["RMPclampMin", "float", 0.0], ["RMPclampMax", "float", 1.0])";

// Rows of [name, type, default (, enum values)].
void expectTable(const std::string& type, const std::string& rows) {
    const qdtest::ToolRun run = qdtest::runTool("qdinfo", {"--json", type});
    ASSERT_EQ(run.status, 0) << run.err;
    const json node = json::parse(run.out)["nodes"][0];
    EXPECT_EQ(node["output"], type == "qdFlake" ? "vector" : "RGB");
    const json expected = json::parse(rows);
    const json& params = node["params"];
    ASSERT_EQ(params.size(), expected.size()) << type;
    for (size_t k = 0; k < expected.size(); ++k) {
        const json& e = expected[k];
        EXPECT_EQ(params[k]["index"], k);
        EXPECT_EQ(params[k]["name"], e[0]) << type << " " << k;
        EXPECT_EQ(params[k]["type"], e[1]) << e[0];
        EXPECT_EQ(params[k]["default"], e[2]) << e[0];
        if (e.size() > 3) {
            EXPECT_EQ(params[k]["values"], e[3]) << e[0];
        }
    }
}

TEST(Tables, CellNoise) {
    expectTable("qdCellNoise", std::string(R"([
      ["space", "enum", "world", ["world", "object", "Pref", "UV"]], ["frequency", "float", 1.0],
      ["mode", "enum", "features", ["features", "chips"]], ["octaves", "int", 1],
      ["randomness", "float", 1.0], ["lacunarity", "float", 2.121],
      ["color1", "RGB", [0.0, 0.0, 0.0]], ["color2", "RGB", [1.0, 1.0, 1.0]],
      ["smoothChips", "bool", false], ["randomChips", "bool", false],
      ["chipColor1", "RGB", [0.383, 0.318, 0.252]], ["chipProb1", "float", 1.0],
      ["chipColor2", "RGB", [0.383, 0.191, 0.01]], ["chipProb2", "float", 1.0],
      ["chipColor3", "RGB", [0.635, 0.612, 0.563]], ["chipProb3", "float", 1.0],
      ["chipColor4", "RGB", [0.509, 0.361, 0.213]], ["chipProb4", "float", 1.0],
      ["chipColor5", "RGB", [0.593, 0.472, 0.248]], ["chipProb5", "float", 1.0],
      ["P", "point", [0.0, 0.0, 0.0]],)") + kRemapRows + "]");
}

TEST(Tables, Pattern) {
    expectTable("qdPattern", std::string(R"([
      ["space", "enum", "world", ["world", "object", "Pref", "UV"]],
      ["axis", "enum", "X", ["X", "Y", "Z"]], ["shape", "enum", "sine", ["sine", "square", "saw"]],
      ["frequency", "float", 5.0], ["offset", "float", 0.0],
      ["color1", "RGB", [0.0, 0.0, 0.0]], ["color2", "RGB", [1.0, 1.0, 1.0]],
      ["P", "point", [0.0, 0.0, 0.0]],)") + kRemapRows + "]");
}

TEST(Tables, Flake) {
    expectTable("qdFlake", R"([
      ["amount", "float", 0.7], ["size", "float", 0.01], ["divergence", "float", 0.5],
      ["P", "point", [0.0, 0.0, 0.0]], ["space", "enum", "tangent", ["tangent", "world"]]])");
}

TEST(Examples, BakeToImages) {
    for (const char* name : {"cell-noise-uv", "cell-noise-chips", "pattern-uv", "flake"}) {
        const std::string image = qdtest::writeTempFile(std::string(name) + ".png", "");
        const qdtest::ToolRun run = qdtest::runTool(
            "qdshade", {"--bake", "32x32", "--image", image, std::string(QD_SOURCE_DIR) + "/examples/" + name + ".json"});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    }
}

}  // namespace
