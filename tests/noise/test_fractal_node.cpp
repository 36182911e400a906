// qdFractal through the host: the parameter table, the values Update caches,
// the edge cases of the octave loop and the lookup point.
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "nodeapi/noise.h"
#include "param_table.h"
#include "testing.h"

namespace {

std::string fractal(const std::string& params, const std::string& more = "") {
    return R"({"nodes": [{"name": "f", "type": "qdFractal", "params": {)" + params + "}}" + more +
           R"(], "root": "f"})";
}

// Remap parameters that pass the sum through unchanged, with black and white
// colors: the scalar output's channels are the octave sum itself.
const std::string kRaw = R"("RMPclampEnable": false, "color1": [0, 0, 0], "color2": [1, 1, 1])";

ShaderGlobals at(float x, float y, float z, float u = 0.0f, float v = 0.0f) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.P = sg.Po = Vec3{x, y, z};
    sg.u = u;
    sg.v = v;
    return sg;
}

ShaderGlobals sample(int i) {
    return at(i * 0.37f - 5.0f, i * 0.131f, 2.0f - i * 0.07f, (i % 17) / 17.0f, (i % 13) / 13.0f);
}

using qdtest::sameRGB;

TEST(FractalNode, ParameterTable) {
    qdtest::expectParamTable("qdFractal", "RGB", std::string(R"([
        ["mode", "enum", "scalar", ["scalar", "vector"]],
        ["space", "enum", "world", ["world", "object", "Pref", "UV"]], ["frequency", "float", 1.0],
        ["scale", "point", [1.0, 1.0, 1.0]], ["time", "float", 0.0], ["octaves", "int", 8],
        ["distortion", "float", 0.0], ["lacunarity", "float", 2.121], ["gain", "float", 0.5],
        ["turbulent", "bool", false],)") + qdtest::kRemapRows + R"(,
        ["color1", "RGB", [0.0, 0.0, 0.0]], ["color2", "RGB", [1.0, 1.0, 1.0]],
        ["P", "point", [0.0, 0.0, 0.0]]])");
}

TEST(FractalNode, NoOctavesGiveColor1OrBlack) {
    for (const char* octaves : {"0", "-4"}) {
        qdtest::Shader scalar(fractal(std::string(R"("octaves": )") + octaves +
                                      R"(, "color1": [0.2, 0.4, 0.6], "color2": [1, 0, 1])"));
        qdtest::Shader vector(fractal(std::string(R"("mode": "vector", "octaves": )") + octaves));
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(sameRGB(scalar.evalRGB(sample(i)), RGB{0.2f, 0.4f, 0.6f}));
            EXPECT_TRUE(sameRGB(vector.evalRGB(sample(i)), RGB{0.0f, 0.0f, 0.0f}));
        }
    }
}

// The node's scalar sum against the host primitives summed by hand in UV
// space, with frequency and a component-wise scale.
TEST(FractalNode, ScalarSumOfTheHostNoise) {
    qdtest::Shader s(fractal(R"("space": "UV", "frequency": 3, "scale": [2, 0.5, 7], "time": 0.25,
                                "octaves": 4, "lacunarity": 1.9, "gain": 0.6, )" + kRaw));
    for (int i = 0; i < 50; ++i) {
        const ShaderGlobals sg = sample(i);
        Vec3 p{sg.u * 3.0f * 2.0f, sg.v * 3.0f * 0.5f, 0.0f};
        float sum = 0.0f, a = 1.0f;
        for (int o = 0; o < 4; ++o) {
            sum = sum + AiPerlin4(p, 0.25f) * a;
            p = {p.x * 1.9f, p.y * 1.9f, p.z * 1.9f};
            a = a * 0.6f;
        }
        const RGB out = s.evalRGB(sg);
        EXPECT_TRUE(qdtest::sameFloat(out.r, sum)) << i << ": " << out.r << " vs " << sum;
        EXPECT_TRUE(qdtest::sameFloat(out.b, sum));
    }
}

// How the output responds to single settings: (a, b) differ only there.
TEST(FractalNode, WhatChangesTheTexture) {
    struct Case {
        const char* what;
        std::string a, b;
        bool changes;
    };
    const Case cases[] = {
        {"lacunarity, one octave", R"("octaves": 1, "lacunarity": 2)", R"("octaves": 1, "lacunarity": 5)", false},
        {"lacunarity, two octaves", R"("octaves": 2, "lacunarity": 2)", R"("octaves": 2, "lacunarity": 5)", true},
        {"time, one octave", R"("octaves": 1, "time": 0)", R"("octaves": 1, "time": 0.5)", true},
        {"colors in vector mode", R"("mode": "vector", "color1": [0, 0, 0], "color2": [1, 1, 1])",
         R"("mode": "vector", "color1": [1, 0, 0], "color2": [0, 0, 3])", false},
        {"colors in scalar mode", R"("color1": [0, 0, 0])", R"("color1": [1, 0, 0])", true},
        {"distortion", R"("distortion": 0)", R"("distortion": 0.5)", true},
        {"turbulent", R"("turbulent": false)", R"("turbulent": true)", true},
        {"unlinked P", R"("octaves": 3)", R"("octaves": 3, "P": [4, 5, 6])", false},
    };
    for (const Case& c : cases) {
        qdtest::Shader a(fractal(c.a + ", \"RMPinputMin\": -1")), b(fractal(c.b + ", \"RMPinputMin\": -1"));
        int differ = 0;
        for (int i = 0; i < 40; ++i) differ += !sameRGB(a.evalRGB(sample(i)), b.evalRGB(sample(i)));
        if (c.changes)
            EXPECT_GT(differ, 30) << c.what;
        else
            EXPECT_EQ(differ, 0) << c.what;
    }
    // A mode index beyond the list is vector mode. Network files refuse such
    // an index; a host that sets one through the API gets this.
    qdtest::Shader vector(fractal(R"("mode": "vector", "RMPinputMin": -1)")), beyond(fractal(R"("RMPinputMin": -1)"));
    Node& node = *beyond.network().find("f");
    beyond.network().setInt(node, node.entry->paramIndex("mode"), 5);
    beyond.network().update(node);
    int differ = 0;
    for (int i = 0; i < 40; ++i) differ += !sameRGB(vector.evalRGB(sample(i)), beyond.evalRGB(sample(i)));
    EXPECT_EQ(differ, 0) << "mode index beyond the list";
}

TEST(FractalNode, FlatScaleIgnoresZ) {
    qdtest::Shader s(fractal(R"("scale": [1, 1, 0], "octaves": 5, "RMPinputMin": -1)"));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(sameRGB(s.evalRGB(at(i * 0.3f, 1.7f, 0.0f)), s.evalRGB(at(i * 0.3f, 1.7f, 40.0f + i))));
}

TEST(FractalNode, VectorModeRemapsEachComponent) {
    qdtest::Shader s(fractal(R"("mode": "vector", "octaves": 3, "time": 0.4, )" + kRaw));
    int spread = 0;
    for (int i = 0; i < 30; ++i) {
        const ShaderGlobals sg = sample(i);
        Vec3 p = sg.P, sum{0, 0, 0};
        float a = 1.0f;
        for (int o = 0; o < 3; ++o) {
            const Vec3 n = AiVNoise4(p, 0.4f, 1, 0.0f, 0.0f);
            sum = {sum.x + n.x * a, sum.y + n.y * a, sum.z + n.z * a};
            p = {p.x * 2.121f, p.y * 2.121f, p.z * 2.121f};
            a = a * 0.5f;
        }
        const RGB out = s.evalRGB(sg);
        EXPECT_TRUE(sameRGB(out, RGB{sum.x, sum.y, sum.z})) << i;
        spread += out.r != out.g && out.g != out.b;
    }
    EXPECT_GT(spread, 25);
}

// mode, space, octaves and turbulent come from the values set on the node
// when Update runs; links on them are never evaluated.
TEST(FractalNode, CachedSettingsIgnoreLinks) {
    const std::string links =
        R"(, {"name": "n", "type": "qdTestFloat", "params": {"value": 1}})";
    qdtest::Shader linked(fractal(R"("octaves": {"link": "n"}, "mode": {"link": "n"}, "space": {"link": "n"},
                                     "turbulent": {"link": "n"}, "RMPinputMin": -1)",
                                  links));
    qdtest::Shader plain(fractal(R"("RMPinputMin": -1)"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(sameRGB(linked.evalRGB(sample(i)), plain.evalRGB(sample(i))));
        EXPECT_EQ(linked.evals("n"), 0u);
    }
    // A new value reaches Evaluate through Update.
    Node& f = *linked.network().find("f");
    linked.network().setInt(f, 5, 0);  // octaves
    linked.network().update(f);
    EXPECT_TRUE(sameRGB(linked.evalRGB(sample(3)), RGB{0.5f, 0.5f, 0.5f}));  // sum 0 through inputMin -1
}

// The two colors are read in both modes (once each); P only when linked.
TEST(FractalNode, ParameterEvaluations) {
    const std::string sources = R"(, {"name": "c", "type": "qdTestColor", "params": {}},
                                     {"name": "p", "type": "qdTestVector", "params": {"value": [0.3, 0.2, 0.1]}})";
    for (const char* mode : {"scalar", "vector"}) {
        qdtest::Shader s(fractal(std::string(R"("mode": ")") + mode + R"(", "color1": {"link": "c"}, "P": {"link": "p"})",
                                 sources));
        s.evalRGB();
        EXPECT_EQ(s.evals("c"), 1u) << mode;
        EXPECT_EQ(s.evals("p"), 1u) << mode;
    }
    // A linked P replaces the space point and is still scaled by frequency.
    qdtest::Shader linkedP(fractal(R"("frequency": 2, "P": {"link": "p"}, "RMPinputMin": -1)", sources));
    qdtest::Shader direct(fractal(R"("space": "world", "RMPinputMin": -1)"));
    EXPECT_TRUE(sameRGB(linkedP.evalRGB(at(9, 9, 9)), direct.evalRGB(at(0.6f, 0.4f, 0.2f))));
}

}  // namespace
