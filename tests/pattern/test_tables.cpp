// The three parameter tables as qdinfo reports them.
#include <nlohmann/json.hpp>

#include "param_table.h"

namespace {

using nlohmann::json;

using qdtest::kRemapRows;

// Each row gives name, type and default, and an enum row adds its list of values. The literal ends
// in a comma because the shared remap rows are appended to it before the closing bracket, so the
// node's own rows must stay in front.
TEST(Tables, CellNoise) {
    qdtest::expectParamTable("qdCellNoise", "RGB", std::string(R"([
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

// Built the same way, with the remap rows joined on last. The default frequency of 5 listed here
// is also what the default stripes test computes its period from.
TEST(Tables, Pattern) {
    qdtest::expectParamTable("qdPattern", "RGB", std::string(R"([
      ["space", "enum", "world", ["world", "object", "Pref", "UV"]],
      ["axis", "enum", "X", ["X", "Y", "Z"]], ["shape", "enum", "sine", ["sine", "square", "saw"]],
      ["frequency", "float", 5.0], ["offset", "float", 0.0],
      ["color1", "RGB", [0.0, 0.0, 0.0]], ["color2", "RGB", [1.0, 1.0, 1.0]],
      ["P", "point", [0.0, 0.0, 0.0]],)") + kRemapRows + "]");
}

// This node outputs a vector and has no remap rows, so the literal closes its own array.
TEST(Tables, Flake) {
    qdtest::expectParamTable("qdFlake", "vector", R"([
      ["amount", "float", 0.7], ["size", "float", 0.01], ["divergence", "float", 0.5],
      ["P", "point", [0.0, 0.0, 0.0]], ["space", "enum", "tangent", ["tangent", "world"]]])");
}

TEST(Examples, BakeToImages) {
    for (const char* name : {"cell-noise-uv", "cell-noise-chips", "pattern-uv", "flake"}) {
        // The empty file only provides a path for the tool to write its image to. The check is on
        // the exit status alone; the pixels are not compared.
        const std::string image = qdtest::writeTempFile(std::string(name) + ".png", "");
        const qdtest::ToolRun run = qdtest::runTool(
            "qdshade", {"--bake", "32x32", "--image", image, std::string(QD_SOURCE_DIR) + "/examples/" + name + ".json"});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    }
}

}  // namespace
