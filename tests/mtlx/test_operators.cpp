// The conditional, channel, adjustment and compositing families against
// the Standard Nodes document's formulas and MaterialX's implementations.
#include <cmath>

#include "adjustment/kernels.h"
#include "mtlx_testing.h"

namespace {

using mxtest::Json;
using mxtest::kInf;
using mxtest::kNaN;

// The tie 1 against 1 separates the strict comparison from the inclusive one: ifgreater gives in2
// (20), ifgreatereq gives in1. A row is the node type, its parameters and the expected components.
TEST(ConditionalNodes, ChooseByComparison) {
    mxtest::expectCases({
        {"ND_ifgreater_float", {{"value1", 2}, {"value2", 1}, {"in1", 10}, {"in2", 20}}, {10}},
        {"ND_ifgreater_float", {{"value1", 1}, {"value2", 1}, {"in1", 10}, {"in2", 20}}, {20}},
        {"ND_ifgreatereq_color3", {{"value1", 1}, {"value2", 1}, {"in1", {1, 2, 3}}, {"in2", {4, 5, 6}}}, {1, 2, 3}},
        {"ND_ifequal_vector2I", {{"value1", 3}, {"value2", 3}, {"in1", {1, 2}}, {"in2", {3, 4}}}, {1, 2}},
        {"ND_ifequal_floatB", {{"value1", true}, {"value2", false}, {"in1", 1}, {"in2", 2}}, {2}},
        // A NaN compares false both ways.
        {"ND_ifgreater_float", {{"value1", "nan"}, {"value2", 0}, {"in1", 10}, {"in2", 20}}, {20}},
        {"ND_ifequal_float", {{"value1", "nan"}, {"value2", "nan"}, {"in1", 10}, {"in2", 20}}, {20}},
        // The comparisons alone, as booleans (1 and 0).
        {"ND_ifgreater_boolean", {{"value1", 1}, {"value2", 0}}, {1}},
        {"ND_ifgreatereq_booleanI", {{"value1", -1}, {"value2", 0}}, {0}},
        {"ND_ifequal_booleanB", {{"value1", true}, {"value2", true}}, {1}},
        {"ND_logical_and", {{"in1", true}, {"in2", false}}, {0}},
        {"ND_logical_or", {{"in1", false}, {"in2", true}}, {1}},
        {"ND_logical_not", {{"in", false}}, {1}},
    });
    // Nine distinct values, so a transposed or misplaced element would show in the flattened, row
    // by row result.
    const Json matrix = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // 1 > 0 picks in1, so in2 can stay unset without affecting the result.
    EXPECT_EQ(mxtest::eval("ND_ifgreater_matrix33", {{"value1", 1}, {"value2", 0}, {"in1", matrix}}),
              (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Only the chosen input runs; and/or read in2 only when in1 leaves the
// answer open.
TEST(ConditionalNodes, EvaluateOnlyTheChosenBranch) {
    // Evaluations are counted by node name, so each possible input needs its own named node. A
    // plain constant in its place would leave nothing to count.
    const Json helpers = {{{"name", "a"}, {"type", "ND_constant_float"}, {"params", {{"value", 1}}}},
                          {{"name", "b"}, {"type", "ND_constant_float"}, {"params", {{"value", 2}}}},
                          {{"name", "t"}, {"type", "ND_constant_boolean"}, {"params", {{"value", true}}}}};
    // A new Shader for each call keeps one case's evaluations out of the next case's counts.
    auto counts = [&](const std::string& type, const Json& params) {
        qdtest::Shader s(mxtest::network(type, params, helpers));
        // The values are dropped: this run is only there so that the counters read next have
        // something to show.
        s.evalValues();
        // The order a, b, t is the order of the expected lists below.
        return std::vector<uint32_t>{s.evals("a"), s.evals("b"), s.evals("t")};
    };
    // 1 > 0 holds, so in1's node a runs once and b not at all. Nothing links to t here, so its
    // count is 0 too.
    EXPECT_EQ(counts("ND_ifgreater_float", {{"value1", 1}, {"value2", 0}, {"in1", {{"link", "a"}}}, {"in2", {{"link", "b"}}}}),
              (std::vector<uint32_t>{1, 0, 0}));
    // 1 and 0 differ, so the choice falls on in2 and only b runs.
    EXPECT_EQ(counts("ND_ifequal_float", {{"value1", 1}, {"value2", 0}, {"in1", {{"link", "a"}}}, {"in2", {{"link", "b"}}}}),
              (std::vector<uint32_t>{0, 1, 0}));
    // A false in1 already settles the and, so the linked t must not run.
    EXPECT_EQ(counts("ND_logical_and", {{"in1", false}, {"in2", {{"link", "t"}}}}), (std::vector<uint32_t>{0, 0, 0}));
    // A false in1 does not settle the or, so t runs once.
    EXPECT_EQ(counts("ND_logical_or", {{"in1", false}, {"in2", {{"link", "t"}}}}), (std::vector<uint32_t>{0, 0, 1}));
}

// Components within an input differ, so a swapped or dropped channel changes the result. Extract's
// index counts from 0: index 3 of (1, 2, 3, 4) is 4.
TEST(ChannelNodes, CombineExtractSeparateConvert) {
    mxtest::expectCases({
        {"ND_combine2_vector2", {{"in1", 1}, {"in2", 2}}, {1, 2}},
        {"ND_combine2_color4CF", {{"in1", {1, 2, 3}}, {"in2", 0.5}}, {1, 2, 3, 0.5f}},
        {"ND_combine2_vector4VV", {{"in1", {1, 2}}, {"in2", {3, 4}}}, {1, 2, 3, 4}},
        {"ND_combine3_color3", {{"in1", 1}, {"in2", 2}, {"in3", 3}}, {1, 2, 3}},
        {"ND_combine4_vector4", {{"in1", 1}, {"in2", 2}, {"in3", 3}, {"in4", 4}}, {1, 2, 3, 4}},
        {"ND_extract_color4", {{"in", {1, 2, 3, 4}}, {"index", 3}}, {4}},
        {"ND_extract_vector2", {{"in", {1, 2}}, {"index", 1}}, {2}},
        {"ND_separate3_color3", {{"in", {1, 2, 3}}}, {1, 2, 3}},
        {"ND_convert_boolean_float", {{"in", true}}, {1}},
        {"ND_convert_integer_float", {{"in", -3}}, {-3}},
        {"ND_dot_vector4", {{"in", {1, 2, 3, 4}}}, {1, 2, 3, 4}},
    });
}

// An index the input lacks is 0, with one warning naming the node.
TEST(ChannelNodes, ExtractOutsideTheChannelsWarnsAndGivesZero) {
    qdtest::Warnings warnings;
    // Index 3 is the first one past a vector3's last channel, 2; the -1 below tests the other end.
    EXPECT_EQ(mxtest::eval("ND_extract_vector3", {{"in", {1, 2, 3}}, {"index", 3}}), std::vector<float>{0});
    EXPECT_EQ(mxtest::eval("ND_extract_color3", {{"in", {1, 2, 3}}, {"index", -1}}), std::vector<float>{0});
    // Two evaluations with one warning each make two. ASSERT ends the test on a wrong count,
    // before items[0] could be read from an empty list.
    ASSERT_EQ(warnings.items.size(), 2u);
    EXPECT_EQ(warnings.items[0], "node 'n': extract index 3 is outside 0 to 2: the output is 0");
}

// separate's outputs are the components of its one output: a link to "s.g"
// is MaterialX's output "outg".
TEST(ChannelNodes, SeparateOutputsAreComponents) {
    // The component values differ, so the sum below shows which two were read: a is 4 and g is 2.
    const Json helpers = {{{"name", "s"}, {"type", "ND_separate4_color4"}, {"params", {{"in", {1, 2, 3, 4}}}}}};
    // The default globals are spelled out only because the helpers argument comes after them.
    EXPECT_EQ(mxtest::eval("ND_add_float", {{"in1", {{"link", "s.a"}}}, {"in2", {{"link", "s.g"}}}},
                           qdhost::defaultShaderGlobals(), helpers),
              std::vector<float>{6});
}

// Remap is outlow + (in - inlow) * (outhigh - outlow) / (inhigh - inlow): 10 + 0.5 * 10 = 15. It
// does not clamp: with outlow -1, an input of 2 gives -1 + 2 * 2 = 3. Smoothstep is t * t * (3 -
// 2t), so 0.25 gives 0.0625 * 2.5 = 0.15625. Luminance repeats one weighted sum in the three
// colour channels and leaves alpha alone.
TEST(AdjustmentNodes, RemapSmoothstepLuminance) {
    mxtest::expectCases({
        {"ND_remap_float", {{"in", 0.5}, {"inlow", 0}, {"inhigh", 1}, {"outlow", 10}, {"outhigh", 20}}, {15}},
        {"ND_remap_color3FA", {{"in", {0, 0.5, 2}}, {"outlow", -1}}, {-1, 0, 3}},
        // An empty input range divides by zero.
        {"ND_remap_float", {{"in", 1}, {"inlow", 0.5}, {"inhigh", 0.5}}, {kInf}},
        {"ND_smoothstep_float", {{"in", 0.5}}, {0.5f}},
        {"ND_smoothstep_float", {{"in", 0.25}}, {0.15625f}},
        {"ND_smoothstep_float", {{"in", -1}}, {0}},
        {"ND_smoothstep_float", {{"in", 2}}, {1}},
        // low above high: at or above high is 1 first.
        {"ND_smoothstep_float", {{"in", 0.5}, {"low", 1}, {"high", 0}}, {1}},
        {"ND_smoothstep_float", {{"in", "nan"}}, {kNaN}},
        {"ND_luminance_color3", {{"in", {1, 1, 1}}, {"lumacoeffs", {0.2126, 0.7152, 0.0722}}}, {1, 1, 1}, 1e-6f},
        {"ND_luminance_color4", {{"in", {1, 0, 0, 0.5}}}, {0.2722287f, 0.2722287f, 0.2722287f, 0.5f}},
    });
}

// Hue is measured in turns, from 0 to 1: red is 0, green 1/3, blue 2/3. A grey has no hue of its
// own, and the rows expect hue and saturation 0 for it. The color4 forms carry alpha through
// unchanged.
TEST(AdjustmentNodes, HsvConversions) {
    mxtest::expectCases({
        {"ND_rgbtohsv_color3", {{"in", {1, 0, 0}}}, {0, 1, 1}},
        {"ND_rgbtohsv_color3", {{"in", {0, 0, 1}}}, {2.0f / 3.0f, 1, 1}, 1e-6f},
        {"ND_rgbtohsv_color4", {{"in", {0.5, 0.5, 0.5, 0.25}}}, {0, 0, 0.5f, 0.25f}},
        {"ND_hsvtorgb_color3", {{"in", {1.0 / 3.0, 1, 1}}}, {0, 1, 0}, 1e-6f},
        // Hue wraps: 1.5 is 0.5 (cyan); -0.5 too.
        {"ND_hsvtorgb_color3", {{"in", {1.5, 1, 1}}}, {0, 1, 1}, 1e-6f},
        {"ND_hsvtorgb_color3", {{"in", {-0.5, 1, 1}}}, {0, 1, 1}, 1e-6f},
        {"ND_hsvtorgb_color4", {{"in", {0, 0, 0.75, 0.5}}}, {0.75f, 0.75f, 0.75f, 0.5f}},
    });
    // Every colour of a coarse grid comes back from HSV.
    namespace k = mx::adjustment;
    // Steps of 0.25 are exact in binary, so each loop reaches 1 and takes five values, 125 colours
    // in all. They include black and the greys, where the largest and smallest channels are equal
    // and a careless division would give NaN.
    for (float r = 0; r <= 1; r += 0.25f)
        for (float g = 0; g <= 1; g += 0.25f)
            for (float b = 0; b <= 1; b += 0.25f) {
                // This calls the kernels directly, without building a network.
                const mx::Vec<3> back = k::hsvToRgb(k::rgbToHsv({{r, g, b}}));
                // A tolerance is needed because hues such as 1/3 have no exact float, so the round
                // trip may be off by a rounding step.
                EXPECT_NEAR(back[0], r, 1e-6f);
                EXPECT_NEAR(back[1], g, 1e-6f);
                EXPECT_NEAR(back[2], b, 1e-6f);
            }
}

// Capitals are colours, small letters alphas. Difference at mix 0.5 is halfway from bg 0.25 to |1
// - 0.25| = 0.75, so 0.5. Burn is 1 - (1 - 0.75) / 0.5 = 0.5 and dodge 0.25 / (1 - 0.5) = 0.5;
// where their divisor is 0 the result is 0. Over is F + B (1 - f), while matte also scales F by f:
// red 1 * 0.5 = 0.5.
TEST(CompositingNodes, BlendMergeAndMix) {
    // In is F b, mask B f and out F (1 - b). The first disjointover row has f + b = 1.25, so green
    // is 1 * (1 - 0.75) / 0.5 = 0.5; the second has 0.75, so the two are simply added. Inside
    // multiplies by the mask, outside by one minus it: 2 * (1 - 0.25) = 1.5.
    mxtest::expectCases({
        {"ND_plus_float", {{"fg", 0.25}, {"bg", 0.5}}, {0.75f}},
        // minus is bg - fg, as MaterialX's implementations subtract.
        {"ND_minus_color3", {{"fg", {0.25, 0.25, 0.25}}, {"bg", {1, 0.5, 0}}}, {0.75f, 0.25f, -0.25f}},
        {"ND_difference_float", {{"fg", 1}, {"bg", 0.25}, {"mix", 0.5}}, {0.5f}},
        {"ND_burn_float", {{"fg", 0.5}, {"bg", 0.75}}, {0.5f}},
        {"ND_burn_float", {{"fg", 0}, {"bg", 0.75}}, {0}},
        {"ND_dodge_float", {{"fg", 0.5}, {"bg", 0.25}}, {0.5f}},
        {"ND_dodge_color3", {{"fg", {1, 1, 1}}, {"bg", {0.25, 0.25, 0.25}}}, {0, 0, 0}},
        {"ND_screen_float", {{"fg", 0.5}, {"bg", 0.5}}, {0.75f}},
        {"ND_mix_color3", {{"fg", {1, 1, 1}}, {"bg", {0, 0, 0}}, {"mix", 0.25}}, {0.25f, 0.25f, 0.25f}},
        {"ND_mix_vector3_vector3", {{"fg", {1, 1, 1}}, {"bg", {0, 0, 0}}, {"mix", {0, 0.5, 1}}}, {0, 0.5f, 1}},
        {"ND_over_color4", {{"fg", {0.5, 0, 0, 0.5}}, {"bg", {0, 0, 1, 1}}}, {0.5f, 0, 0.5f, 1}},
        {"ND_in_color4", {{"fg", {1, 1, 1, 1}}, {"bg", {0, 0, 0, 0.25}}}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"ND_mask_color4", {{"fg", {0, 0, 0, 0.5}}, {"bg", {1, 1, 1, 1}}}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"ND_out_color4", {{"fg", {1, 1, 1, 1}}, {"bg", {0, 0, 0, 0.75}}}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"ND_matte_color4", {{"fg", {1, 0, 0, 0.5}}, {"bg", {0, 0, 1, 1}}}, {0.5f, 0, 0.5f, 1}},
        // f + b above 1: F + B (1 - f) / b, alpha capped at 1.
        {"ND_disjointover_color4", {{"fg", {0.5, 0, 0, 0.75}}, {"bg", {0, 1, 0, 0.5}}}, {0.5f, 0.5f, 0, 1}},
        {"ND_disjointover_color4", {{"fg", {0.25, 0, 0, 0.25}}, {"bg", {0, 0.5, 0, 0.5}}}, {0.25f, 0.5f, 0, 0.75f}},
        // mix 0 gives bg.
        {"ND_over_color4", {{"fg", {1, 1, 1, 1}}, {"bg", {0, 0.5, 0, 0.5}}, {"mix", 0}}, {0, 0.5f, 0, 0.5f}},
        {"ND_premult_color4", {{"in", {1, 0.5, 0.25, 0.5}}}, {0.5f, 0.25f, 0.125f, 0.5f}},
        {"ND_unpremult_color4", {{"in", {0.5, 0.25, 0.125, 0.5}}}, {1, 0.5f, 0.25f, 0.5f}},
        // Alpha 0 passes through, as the Standard Nodes document says.
        {"ND_unpremult_color4", {{"in", {0.5, 0.25, 0.125, 0}}}, {0.5f, 0.25f, 0.125f, 0}},
        {"ND_inside_color3", {{"in", {1, 2, 3}}, {"mask", 0.5}}, {0.5f, 1, 1.5f}},
        {"ND_outside_float", {{"in", 2}, {"mask", 0.25}}, {1.5f}},
    });
}

}  // namespace
