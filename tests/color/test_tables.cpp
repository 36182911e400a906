// The parameter tables of the four color nodes as qdinfo reports them.
#include "param_table.h"

namespace {

// A row holds name, type and default. The row order is the parameter index order, which the
// evaluation order tests also count by.
TEST(ColorTables, RemapColor) {
    qdtest::expectParamTable("qdRemapColor", "RGB", R"([
        ["input", "RGB", [0.18, 0.18, 0.18]],
        ["gamma", "float", 1.0],
        ["saturation", "float", 1.0],
        ["hueOffset", "float", 0.0],
        ["contrast", "float", 1.0],
        ["contrastPivot", "float", 0.18],
        ["gain", "float", 1.0],
        ["exposure", "float", 0.0],
        ["mask", "float", 1.0]])");
}

// The signal stands last, at index 8, though the node reads it second; table order and reading
// order are separate things.
TEST(ColorTables, JitterColor) {
    qdtest::expectParamTable("qdJitterColor", "RGB", R"([
        ["input", "RGB", [1.0, 1.0, 1.0]],
        ["minSaturation", "float", 0.0],
        ["maxSaturation", "float", 1.0],
        ["minHueOffset", "float", -0.1],
        ["maxHueOffset", "float", 0.1],
        ["minGain", "float", 0.5],
        ["maxGain", "float", 1.5],
        ["clamp", "bool", true],
        ["signal", "float", 0.0]])");
}

// An enum row has a fourth element, the list of choices. Their order fixes the numeric values:
// sRGB is 0, Cineon 1 and LogC 2, so reordering them changes what a stored index means.
TEST(ColorTables, ColorSpace) {
    qdtest::expectParamTable("qdColorSpace", "RGB", R"([
        ["input", "RGB", [0.0, 0.0, 0.0]],
        ["sourceSpace", "enum", "sRGB", ["sRGB", "Cineon", "LogC"]]])");
}

TEST(ColorTables, Blackbody) {
    qdtest::expectParamTable("qdBlackbody", "RGB", R"([
        ["temperature", "float", 1000.0],
        ["strength", "float", 1.0],
        ["physicalIntensity", "float", 1.0],
        ["physicalExposure", "float", -20.0]])");
}

}  // namespace
