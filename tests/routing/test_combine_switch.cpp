/*
 * Checks the combine and switch nodes on two levels: the plain functions that do the arithmetic
 * and pick an input, and whole networks built from JSON text. The networks link inputs to counted
 * sources, so a test sees both the result and which inputs were evaluated to get it. Parameter
 * tables and defaults are pinned as well, since other tests address parameters by position and
 * rely on default values. The last test runs the example networks through the qdshade tool.
 */
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "combine.h"
#include "switch.h"
#include "param_table.h"

namespace {

using nlohmann::json;

using qdtest::kNaN;
using qdtest::kInf;

// One parameter row for qdtest::expectParamTable.
json param(const std::string& name, const char* type, json value) {
    // Builds the row as [name, type, default]. An enum row needs its list of choices appended as a
    // fourth element by the caller.
    return json::array({name, type, std::move(value)});
}

TEST(RoutingNodes, ParameterTables) {
    const json ops = {"multiply 1*2", "add 1+2", "divide 1/2", "subtract 1-2", "lerp(1, 2, 3)"};
    json op = param("combineOp", "enum", "multiply 1*2");
    op.push_back(ops);
    qdtest::expectParamTable("qdCombineColor", "RGB",
        {param("input1", "RGB", {1.0, 1.0, 1.0}), param("input2", "RGB", {1.0, 1.0, 1.0}),
         param("input3", "float", 0.0), op});
    qdtest::expectParamTable("qdCombineFloat", "float",
        {param("input1", "float", 0.0), param("input2", "float", 0.0),
         param("input3", "float", 0.0), op});
    qdtest::expectParamTable("qdSwitchColor", "RGB",
        {param("inputA", "RGB", {0.0, 0.0, 0.0}), param("inputB", "RGB", {1.0, 1.0, 1.0}),
         param("inputC", "RGB", {1.0, 0.0, 0.0}), param("inputD", "RGB", {0.0, 1.0, 0.0}),
         param("inputE", "RGB", {0.0, 0.0, 1.0}), param("inputF", "RGB", {1.0, 1.0, 0.0}),
         param("inputG", "RGB", {1.0, 0.0, 1.0}), param("inputH", "RGB", {0.0, 1.0, 1.0}),
         param("mix", "float", 1.0), param("threshold", "float", 0.5)});
    qdtest::expectParamTable("qdSwitchFloat", "float",
        {param("inputA", "float", 0.0), param("inputB", "float", 1.0),
         param("inputC", "float", 0.15), param("inputD", "float", 0.3),
         param("inputE", "float", 0.45), param("inputF", "float", 0.6),
         param("inputG", "float", 0.75), param("inputH", "float", 0.9),
         param("mix", "float", 1.0), param("threshold", "float", 0.5)});
    // With a single row the outer array is spelled out, because braces around one json value may
    // be taken as a copy of that value instead of a list holding it.
    qdtest::expectParamTable("qdCache", "RGB", json::array({param("input", "RGB", {0.0, 0.0, 0.0})}));
}

TEST(Combine, Operations) {
    struct Case {
        int op;
        float a, b, expected;
    };
    const Case cases[] = {
        {qd::kCombineMultiply, 3.0f, 0.5f, 1.5f},
        {qd::kCombineAdd, 3.0f, 0.5f, 3.5f},
        {qd::kCombineDivide, 3.0f, 0.5f, 6.0f},
        {qd::kCombineSubtract, 3.0f, 0.5f, 2.5f},
        {qd::kCombineDivide, 1.0f, 0.0f, kInf},
        {qd::kCombineDivide, -1.0f, 0.0f, -kInf},
        {qd::kCombineDivide, 0.0f, 0.0f, kNaN},
        {qd::kCombineMultiply, kInf, 0.0f, kNaN},
        // Operations outside the enumeration write the first input.
        {5, 3.0f, 0.5f, 3.0f},
        {-1, 3.0f, 0.5f, 3.0f},
    };
    // Compared with sameFloat because some cases expect NaN, which EXPECT_EQ would reject even
    // when the result is right.
    for (const Case& c : cases)
        EXPECT_TRUE(qdtest::sameFloat(qd::combine(c.op, c.a, c.b), c.expected))
            << "op " << c.op << " (" << c.a << ", " << c.b << ")";
    // The color overload works channel by channel: 1/2 = 0.5, 2/0 = infinity, 3/4 = 0.75. A zero
    // divisor in one channel leaves the others alone.
    const RGB rgb = qd::combine(qd::kCombineDivide, RGB{1.0f, 2.0f, 3.0f}, RGB{2.0f, 0.0f, 4.0f});
    EXPECT_EQ(rgb.r, 0.5f);
    EXPECT_EQ(rgb.g, kInf);
    EXPECT_EQ(rgb.b, 0.75f);
}

// Decides which inputs a lerp has to evaluate: t at or below 0 needs the first alone, t at or
// above 1 the second alone, and anything between needs both. NaN is neither, so it takes both and
// the lerp then yields NaN.
TEST(Combine, LerpInputs) {
    using qd::LerpInputs;
    struct Case {
        float t;
        LerpInputs expected;
    };
    const Case cases[] = {
        {0.0f, LerpInputs::First},   {-0.0f, LerpInputs::First},  {-1.0f, LerpInputs::First},
        {-kInf, LerpInputs::First},  {1.0f, LerpInputs::Second},  {2.0f, LerpInputs::Second},
        {kInf, LerpInputs::Second},  {0.25f, LerpInputs::Both},   {1e-30f, LerpInputs::Both},
        {kNaN, LerpInputs::Both},
    };
    for (const Case& c : cases) EXPECT_EQ(qd::lerpInputs(c.t), c.expected) << "t " << c.t;
    // 0.75 * 4 + 0.25 * 8 = 3 + 2 = 5.
    EXPECT_EQ(qd::lerp(4.0f, 8.0f, 0.25f), 5.0f);
    EXPECT_TRUE(std::isnan(qd::lerp(4.0f, 8.0f, kNaN)));
    // (1 - t) * a + t * b, not a + t * (b - a): the forms differ in the last bit here.
    EXPECT_EQ(qd::lerp(0.1f, 0.7f, 0.3f), (1.0f - 0.3f) * 0.1f + 0.3f * 0.7f);
}

// A combine node "n" of `type` with both inputs linked to counted sources.
std::string combineNetwork(const std::string& type, const std::string& params) {
    // The params text is pasted after a comma, so it must hold at least one "name": value pair or
    // the JSON is invalid. Sources "seven" and "minusThree" are in every network, but they matter
    // only to cases that link combineOp to them.
    const bool color = type == "qdCombineColor";
    const std::string source = color ? "qdTestColor" : "qdTestFloat";
    // Equal channels: per-channel arithmetic is checked on the kernels.
    const std::string one = color ? "[2, 2, 2]" : "2", two = color ? "[10, 10, 10]" : "10";
    return R"({"root": "n", "nodes": [{"name": "n", "type": ")" + type +
           R"(", "params": {"input1": {"link": "one"}, "input2": {"link": "two"}, )" + params + R"(}},
        {"name": "one", "type": ")" + source + R"(", "params": {"value": )" + one + R"(}},
        {"name": "two", "type": ")" + source + R"(", "params": {"value": )" + two + R"(}},
        {"name": "seven", "type": "qdTestFloat", "params": {"value": 7}},
        {"name": "minusThree", "type": "qdTestFloat", "params": {"value": -3}}]})";
}

TEST(Combine, NodesEvaluateOnlyTheInputsTheyUse) {
    struct Case {
        const char* params;
        float expected;
        unsigned evalsOne, evalsTwo;
    };
    // The lerp rows use the raw string delimiter j because the operation name contains a
    // parenthesis followed by a quote, which would end a plain raw string. With inputs 2 and 10,
    // input3 = 0.25 gives 0.75 * 2 + 0.25 * 10 = 4 and needs both sources; at 0 or below and at 1
    // or above one source stays unevaluated. An operation index outside the list returns input1
    // and must not evaluate input2.
    const Case cases[] = {
        {R"("combineOp": "multiply 1*2")", 20.0f, 1, 1},
        {R"("combineOp": "add 1+2")", 12.0f, 1, 1},
        {R"("combineOp": "divide 1/2")", 0.2f, 1, 1},
        {R"("combineOp": "subtract 1-2")", -8.0f, 1, 1},
        {R"j("combineOp": "lerp(1, 2, 3)", "input3": 0)j", 2.0f, 1, 0},
        {R"j("combineOp": "lerp(1, 2, 3)", "input3": -1)j", 2.0f, 1, 0},
        {R"j("combineOp": "lerp(1, 2, 3)", "input3": 1)j", 10.0f, 0, 1},
        {R"j("combineOp": "lerp(1, 2, 3)", "input3": 2)j", 10.0f, 0, 1},
        {R"j("combineOp": "lerp(1, 2, 3)", "input3": 0.25)j", 4.0f, 1, 1},
        {R"j("combineOp": "lerp(1, 2, 3)", "input3": "nan")j", kNaN, 1, 1},
        // Indices outside the list, which only a link carries.
        {R"("combineOp": {"link": "seven"})", 2.0f, 1, 0},
        {R"("combineOp": {"link": "minusThree"})", 2.0f, 1, 0},
    };
    for (const char* type : {"qdCombineFloat", "qdCombineColor"}) {
        for (const Case& c : cases) {
            // Each case gets its own network and a single evaluation, so the counts read further
            // down belong to that evaluation.
            qdtest::Shader s(combineNetwork(type, c.params));
            const std::string what = std::string(type) + " " + c.params;
            if (std::string(type) == "qdCombineFloat") {
                EXPECT_TRUE(qdtest::sameFloat(s.evalFloat(), c.expected)) << what;
            } else {
                const RGB got = s.evalRGB();
                EXPECT_TRUE(qdtest::sameFloat(got.r, c.expected) && qdtest::sameFloat(got.g, c.expected) &&
                            qdtest::sameFloat(got.b, c.expected))
                    << what;
            }
            EXPECT_EQ(s.evals("one"), c.evalsOne) << what;
            EXPECT_EQ(s.evals("two"), c.evalsTwo) << what;
        }
    }
}

// Nothing is set or linked, so the results come from the default multiply: 1 * 1 for the color
// node and 0 * 0 for the float node.
TEST(Combine, Defaults) {
    qdtest::Shader color(R"({"nodes": [{"name": "n", "type": "qdCombineColor"}]})");
    const RGB white = color.evalRGB();
    EXPECT_EQ(white.r, 1.0f);
    EXPECT_EQ(white.g, 1.0f);
    EXPECT_EQ(white.b, 1.0f);
    qdtest::Shader flt(R"({"nodes": [{"name": "n", "type": "qdCombineFloat"}]})");
    EXPECT_EQ(flt.evalFloat(), 0.0f);
}

TEST(Switch, Index) {
    struct Case {
        float mix, threshold;
        int expected;
    };
    // The whole part of mix is the index, and a fraction that reaches the threshold moves it up by
    // one: with 0.5, 2.49 gives 2 and 2.5 gives 3. The result is held to 0 to 7, so 7.6 gives 7
    // and -3 gives 0. A threshold of 0 or less moves even whole numbers up, as 0 gives 1, while a
    // threshold of 1 or more, or NaN, leaves the whole part as it is. A NaN mix selects 0 whatever
    // the threshold.
    const Case cases[] = {
        {1.0f, 0.5f, 1},     {2.49f, 0.5f, 2},   {2.5f, 0.5f, 3},    {-3.0f, 0.5f, 0},
        {7.6f, 0.5f, 7},     {1000.0f, 0.5f, 7}, {2.85f, 0.9f, 2},   {2.95f, 0.9f, 3},
        {0.0f, 0.0f, 1},     {7.0f, 0.0f, 7},    {0.0f, -1.0f, 1},   {2.99f, 1.0f, 2},
        {2.99f, 5.0f, 2},    {2.9f, kNaN, 2},    {-0.25f, 0.5f, 0},  {-0.75f, 0.5f, 0},
        {-0.5f, 0.0f, 0},    {6.5f, 0.5f, 7},
        // Selectors that do not fit an integer.
        {kNaN, 0.5f, 0},     {kNaN, -1.0f, 0},   {kInf, 0.5f, 7},    {-kInf, 0.5f, 0},
        {1e30f, 0.0f, 7},    {-1e30f, 0.0f, 0},  {1e30f, 0.5f, 7},   {-1e30f, 0.5f, 0},
        {2147483648.0f, 0.0f, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qd::switchIndex(c.mix, c.threshold), c.expected)
            << "mix " << c.mix << ", threshold " << c.threshold;
}

TEST(Switch, NodesEvaluateOnlyTheSelectedInput) {
    for (const bool color : {false, true}) {
        std::string nodes, links;
        for (int k = 0; k < 8; ++k) {
            // Sources are named a to h and hold 0, 10, up to 70, linked to inputA through inputH
            // in that order, so the result alone tells which input was taken.
            const std::string name(1, static_cast<char>('a' + k));
            const std::string value = std::to_string(k * 10);
            links += ", \"input" + std::string(1, static_cast<char>('A' + k)) + "\": {\"link\": \"" + name + "\"}";
            // A color source carries its number in red only, which is why the check below reads
            // just that channel.
            nodes += R"(, {"name": ")" + name + R"(", "type": )" +
                     (color ? R"("qdTestColor", "params": {"value": [)" + value + ", 0, 1]}}"
                            : R"("qdTestFloat", "params": {"value": )" + value + "}}");
        }
        const std::string type = color ? "qdSwitchColor" : "qdSwitchFloat";
        qdtest::Shader s(R"({"root": "s", "nodes": [{"name": "s", "type": ")" + type +
                         R"(", "params": {"mix": 0)" + links + "}}" + nodes + "]}");
        Node& sw = *s.network().find("s");
        for (int selected = 0; selected < 8; ++selected) {
            // Parameter 8 is mix, which follows the eight inputs in the table. The added 0.2 stays
            // under the default threshold of 0.5, so selected = 3 sets 3.2, picks input D and
            // returns 30.
            s.network().setFloat(sw, 8, static_cast<float>(selected) + 0.2f);
            const float got = color ? s.evalRGB().r : s.evalFloat();
            EXPECT_EQ(got, static_cast<float>(selected * 10)) << type;
            // The seven other sources must show zero, so a node that evaluated all its inputs and
            // then chose one would fail here despite the right color.
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(s.evals(std::string(1, static_cast<char>('a' + k))), k == selected ? 1u : 0u)
                    << type << " selected " << selected << ", input " << k;
        }
    }
}

// The default mix of 1 with threshold 0.5 picks index 1, inputB, which is white. In the float
// network a mix of 2.5 just reaches the threshold and goes up to index 3, inputD, with its default
// of 0.3.
TEST(Switch, DefaultsSelectInputB) {
    qdtest::Shader color(R"({"nodes": [{"name": "n", "type": "qdSwitchColor"}]})");
    const RGB white = color.evalRGB();
    EXPECT_EQ(white.r, 1.0f);
    EXPECT_EQ(white.g, 1.0f);
    EXPECT_EQ(white.b, 1.0f);
    qdtest::Shader flt(R"({"nodes": [{"name": "n", "type": "qdSwitchFloat", "params": {"mix": 2.5}}]})");
    EXPECT_FLOAT_EQ(flt.evalFloat(), 0.3f);
}

}  // namespace

namespace {

// The example networks of the layering and routing nodes run as documented.
TEST(LayerAndRoutingExamples, Bake) {
    for (const char* name : {"layer-color", "layer-float", "combine-color", "combine-float",
                             "switch-color", "switch-float", "cache-color"}) {
        // Built from the source directory, so the test does not depend on where it is started.
        const std::string file = std::string(QD_SOURCE_DIR) + "/examples/" + name + ".json";
        // EXR: the PNG writer's own threads trip ThreadSanitizer inside the
        // (uninstrumented) image library.
        const std::string image = qdtest::writeTempFile(std::string(name) + ".exr", "");
        const qdtest::ToolRun run = qdtest::runTool("qdshade", {"--bake", "8x8", "--image", image, file});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    }
    // The cache lets the stack feed both inputs for the price of one evaluation.
    const qdtest::ToolRun run =
        qdtest::runTool("qdshade", {std::string(QD_SOURCE_DIR) + "/examples/cache-color.json"}, "{}\n");
    // Stops the test here on failure, since the output is parsed as JSON next and would not be
    // usable.
    ASSERT_EQ(run.status, 0) << run.err;
    const json evals = json::parse(run.out).at("evals");
    // The cache node is evaluated twice, once for each input it feeds. The first evaluation runs
    // the stack and fills the slot, and the second is answered from it, which leaves the stack at
    // one.
    EXPECT_EQ(evals.at("cached"), 2);
    EXPECT_EQ(evals.at("stack"), 1);
}

}  // namespace
