// Links between nodes: conversions, components, the output slot, bad links,
// and plug-in reads through qd::Inputs against the host calls.
#include <cstring>
#include <map>
#include <limits>

#include "node.h"
#include "testing.h"

namespace {

using qdtest::Shader;

// A root qdRemapFloat whose `input` is linked to `link`, with mask 0 so the
// result is exactly the converted input.
std::string floatInputFrom(const std::string& link, const std::string& sourceNode) {
    // The link text and the source object are spliced into raw JSON as they come, so `sourceNode`
    // has to be one complete object whose name matches the part of `link` before the dot. The
    // quotes around the link belong to the two raw strings: `c.g` becomes `{"link": "c.g"}`. With
    // two nodes in the network the root must be named, hence `"root": "r"`.
    return R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"mask": 0, "input": {"link": ")" +
           link + R"("}}}, )" + sourceNode + R"(], "root": "r"})";
}

// A component link is the node's name, a dot and one letter: r, g, b on a color, x, y, z on a
// vector.
TEST(Links, ComponentLinksPickOneChannel) {
    // All channels differ, so picking the wrong one fails the check. The numbers are exact in
    // binary, which lets the results be compared without a tolerance.
    const std::string color = R"({"name": "c", "type": "qdTestColor", "params": {"value": [0.25, 0.5, 0.75]}})";
    const std::string vec = R"({"name": "v", "type": "qdTestVector", "params": {"value": [1, 2, 3]}})";
    EXPECT_EQ(Shader(floatInputFrom("c.r", color)).evalFloat(), 0.25f);
    EXPECT_EQ(Shader(floatInputFrom("c.g", color)).evalFloat(), 0.5f);
    EXPECT_EQ(Shader(floatInputFrom("c.b", color)).evalFloat(), 0.75f);
    EXPECT_EQ(Shader(floatInputFrom("v.x", vec)).evalFloat(), 1.0f);
    EXPECT_EQ(Shader(floatInputFrom("v.z", vec)).evalFloat(), 3.0f);
}

// In each network the linking node is listed before its source, so the loader also has to resolve
// a name that is defined further down the list.
TEST(Links, TriplesAndFloatsMeetAsAUserExpects) {
    // float output into a color fills all three channels
    Shader splat(R"({"nodes": [
        {"name": "c", "type": "qdTestColor", "params": {"value": {"link": "f"}}},
        {"name": "f", "type": "qdTestFloat", "params": {"value": 0.125}}], "root": "c"})");
    // All three channels are checked because a conversion that wrote just the first would still
    // pass on `r`.
    const RGB s = splat.evalRGB();
    EXPECT_EQ(s.r, 0.125f);
    EXPECT_EQ(s.g, 0.125f);
    EXPECT_EQ(s.b, 0.125f);
    // vector output into a color keeps its components; a component into a vector splats
    Shader vecToColor(R"({"nodes": [
        {"name": "c", "type": "qdTestColor", "params": {"value": {"link": "v"}}},
        {"name": "v", "type": "qdTestVector", "params": {"value": [4, 5, 6]}}], "root": "c"})");
    // First and last are enough to tell a copy from a splat: copying [4, 5, 6] gives 4 and 6,
    // while filling from one component would give two equal numbers.
    const RGB c = vecToColor.evalRGB();
    EXPECT_EQ(c.r, 4.0f);
    EXPECT_EQ(c.b, 6.0f);
    Shader componentToVec(R"({"nodes": [
        {"name": "v", "type": "qdTestVector", "params": {"value": {"link": "c.g"}}},
        {"name": "c", "type": "qdTestColor", "params": {"value": [1, 2, 3]}}], "root": "v"})");
    // `c.g` of [1, 2, 3] is 2. Both ends being 2 shows that the chosen channel filled the vector;
    // a copy of the whole color would have given 1 and 3.
    const Vec3 v = componentToVec.evalVec();
    EXPECT_EQ(v.x, 2.0f);
    EXPECT_EQ(v.z, 2.0f);
}

// The root returns 9 while `useU` is false and the sample's `u` once it is true, so the output
// tells which way the linked float was converted.
TEST(Links, FloatIntoBoolAndEnumConverts) {
    // useU linked: non-zero is true, so the output becomes u
    const std::string net = R"({"nodes": [
        {"name": "t", "type": "qdTestFloat", "params": {"value": 9, "useU": {"link": "f"}}},
        {"name": "f", "type": "qdTestFloat", "params": {"value": VALUE}}], "root": "t"})";
    // Works on a copy, so the template serves every call. The search is case-sensitive and finds
    // the upper-case placeholder, not the `value` keys; 5 is the placeholder's length.
    auto with = [&](const std::string& v) {
        std::string n = net;
        n.replace(n.find("VALUE"), 5, v);
        return n;
    };
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    // Must differ from the constant 9, or the two branches could not be told apart.
    sg.u = 0.75f;
    EXPECT_EQ(Shader(with("0")).evalFloat(sg), 9.0f);
    // A conversion that truncated to an integer first would turn -0.5 into 0 and read it as false;
    // the float itself has to be compared with zero.
    EXPECT_EQ(Shader(with("-0.5")).evalFloat(sg), 0.75f);
    // JSON has no literal for NaN, so it is passed as a quoted string. NaN compares unequal to 0
    // and therefore counts as true.
    EXPECT_EQ(Shader(with("\"nan\"")).evalFloat(sg), 0.75f);
}

// Reads one linked parameter directly through the host call instead of evaluating the root, so the
// slot can be inspected right after the upstream node has run.
TEST(Links, LinkedEvaluationKeepsTheCallersOutputSlot) {
    // The root writes its output only at the end, but the upstream writes
    // into the same slot while its parameter is read: the host must restore it.
    Shader s(R"({"nodes": [
        {"name": "r", "type": "qdRemapFloat", "params": {"input": 0.25, "mask": {"link": "m"}}},
        {"name": "m", "type": "qdTestFloat", "params": {"value": 0}}], "root": "r"})");
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    // Marker values that neither node produces: any channel the read leaves changed shows up
    // below.
    sg.out.rgb = RGB{7.0f, 8.0f, 9.0f};
    HostSample host;
    // Ties the sample to the globals before the first host call is made with them; null means
    // there is no user data.
    host.begin(sg, nullptr);
    // 13 is the index of `mask`, the one linked parameter in this network. If the parameter order
    // of the node changes, the assertion stops the test here; otherwise it would read a constant,
    // run no upstream node and pass without testing anything.
    const qdhost::Link& link = s.root().links[13];
    ASSERT_NE(link.source, nullptr);
    const float m = AiShaderEvalParamFuncFlt(&sg, &s.root(), 13);
    // The value arrives as the return value, while the slot must hold the markers again. Without
    // the restore, the 0 written by `m` would remain in it.
    EXPECT_EQ(m, 0.0f);
    EXPECT_EQ(sg.out.rgb.r, 7.0f);
    EXPECT_EQ(sg.out.rgb.g, 8.0f);
    EXPECT_EQ(sg.out.rgb.b, 9.0f);
}

// The links form a diamond: `r` reads `a` directly and again by way of `b`. Results are not shared
// between the two paths within a sample, so `a` runs twice. Reusing an upstream result would
// change these counts.
TEST(Links, EvaluationCountsFollowTheBranches) {
    Shader s(R"({"nodes": [
        {"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "a"}, "mask": {"link": "b"}}},
        {"name": "a", "type": "qdTestFloat", "params": {"value": 0.5}},
        {"name": "b", "type": "qdTestFloat", "params": {"value": {"link": "a"}}}], "root": "r"})");
    s.evalFloat();
    EXPECT_EQ(s.evals("r"), 1u);
    EXPECT_EQ(s.evals("a"), 2u);  // once for input, once through b
    EXPECT_EQ(s.evals("b"), 1u);
}

// qd::Inputs reads constants in place and leaves linked parameters to the
// host: every parameter of every node type, set to a value of its own or
// linked to a source that varies with the sample, reads the same through
// Inputs as through the host call, and a constant read runs no node.
TEST(Links, InputsReadWhatTheHostCallsReturn) {
    using qd::ParamType;
    // Compares bits, not values: with == a NaN would differ from itself, and 0 and -0 would pass
    // as equal.
    auto same = [](const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; };
    for (const NodeEntry* entry : qdtest::registry().all()) {
        // The first pass leaves every parameter constant, the second links all those that have a
        // suitable source. Each pass builds its own network, so no links or values carry over.
        for (bool linked : {false, true}) {
            qdhost::Network net(qdtest::registry());
            // This reference and those below are used after further nodes have been added, so the
            // test relies on `addNode` leaving existing nodes where they are.
            Node& node = net.addNode(entry->name, "n");
            const Node& f = net.addNode("qdTestFloat", "f");
            const Node& c = net.addNode("qdTestColor", "c");
            const Node& m = net.addNode("qdTestMatrix", "m");
            const Node& m3 = net.addNode("qdTestMatrix33", "m3");
            net.setBool(*net.find("f"), 1, true);  // f outputs u, c its value (0.25, 0.5, 0.75)
            for (int k = 0; k < static_cast<int>(entry->params.size()); ++k) {
                const ParamType t = entry->params[k].type;
                // Gives each index its own non-zero value, exact in float: parameter 0 gets 0.125,
                // parameter 7 gets 1. A read from the wrong index then shows up as a difference.
                const float x = 0.125f * static_cast<float>(k + 1);
                const bool scalar = t == ParamType::Float || t == ParamType::Int || t == ParamType::Bool;
                const bool triple = t == ParamType::RGB || t == ParamType::Vector || t == ParamType::Point;
                // Vector2 is counted here because it links to the color like the four-component
                // types. As a constant it needs `setPair`, so its own branch below has to come
                // before the general one that calls `setQuad`.
                const bool pairOrQuad = t == ParamType::Vector2 || t == ParamType::RGBA || t == ParamType::Vector4;
                // -1 links the whole output, without picking a component. The single-valued types
                // get the float source, because a whole color is refused there. Strings are not
                // linked, and constant enums, strings and matrices have no branch, so they keep
                // their defaults.
                if (linked && (scalar || t == ParamType::Enum)) net.link(node, k, f, -1);
                else if (linked && (triple || pairOrQuad)) net.link(node, k, c, -1);
                else if (linked && t == ParamType::Matrix) net.link(node, k, m, -1);
                else if (linked && t == ParamType::Matrix33) net.link(node, k, m3, -1);
                else if (t == ParamType::Vector2) net.setPair(node, k, Vec2{x, -x});
                else if (pairOrQuad) net.setQuad(node, k, Vec4{x, -x, 2 * x, 3 * x});
                else if (t == ParamType::Float) net.setFloat(node, k, x);
                else if (t == ParamType::Int) net.setInt(node, k, -3 * k);
                else if (t == ParamType::Bool) net.setBool(node, k, k % 2 == 1);
                else if (triple) net.setTriple(node, k, Vec3{x, -x, 2 * x});
            }
            // Comes after all values and links are set, because starting the network runs each
            // node's Update, which may read them.
            net.start();
            // One counter per node, indexed by node id, so it is sized once all nodes exist. The
            // host writes through the raw pointer; the vector must not be resized while the sample
            // is in use.
            std::vector<uint32_t> counts(net.nodes().size(), 0);
            HostSample host;
            host.evalCounts = counts.data();
            ShaderGlobals sg = qdhost::defaultShaderGlobals();
            sg.host = &host;
            // This is what `f` outputs, so it reaches linked parameters as 0.375 for a float, 0
            // for an int (truncated) and true for a bool.
            sg.u = 0.375f;
            const qd::Inputs in(&node, &sg);
            uint32_t linkedReads = 0;  // reads of a linked parameter, either way
            for (int k = 0; k < static_cast<int>(entry->params.size()); ++k) {
                // Names the node type, the parameter and the pass, since one failing check could
                // come from any round of these loops.
                const std::string at = entry->name + " parameter " + entry->params[k].name +
                                       (linked ? " (linked)" : "");
                switch (entry->params[k].type) {
                case ParamType::Float: {
                    const float a = in.flt(k), b = AiShaderEvalParamFuncFlt(&sg, &node, k);
                    EXPECT_TRUE(same(&a, &b, sizeof a)) << at;
                    // One read through `Inputs` and one through the host call make two. The
                    // constant pass adds nothing, so the final comparison then demands that no
                    // source ran at all.
                    linkedReads += linked ? 2 : 0;
                    break;
                }
                case ParamType::Int:
                case ParamType::Enum:
                    EXPECT_EQ(in.integer(k), AiShaderEvalParamFuncInt(&sg, &node, k)) << at;
                    // An enum is read as its index through the same host call as an int, so both
                    // accessors must agree with it for either type. That makes four reads:
                    // `integer`, `enumIndex` and a host call for each.
                    EXPECT_EQ(in.enumIndex(k), AiShaderEvalParamFuncInt(&sg, &node, k)) << at;
                    linkedReads += linked ? 4 : 0;
                    break;
                case ParamType::Bool:
                    EXPECT_EQ(in.boolean(k), AiShaderEvalParamFuncBool(&sg, &node, k)) << at;
                    linkedReads += linked ? 2 : 0;
                    break;
                case ParamType::RGB: {
                    const RGB a = in.rgb(k), b = AiShaderEvalParamFuncRGB(&sg, &node, k);
                    EXPECT_TRUE(same(&a, &b, sizeof a)) << at;
                    linkedReads += linked ? 2 : 0;
                    break;
                }
                case ParamType::Vector:
                case ParamType::Point: {
                    const Vec3 a = in.vec(k), b = AiShaderEvalParamFuncVec(&sg, &node, k);
                    // Vectors and points are both read through both pairs of calls, whichever of
                    // the two the parameter is declared as. That again makes four reads.
                    const Vec3 p = in.pnt(k), q = AiShaderEvalParamFuncPnt(&sg, &node, k);
                    EXPECT_TRUE(same(&a, &b, sizeof a) && same(&p, &q, sizeof p)) << at;
                    linkedReads += linked ? 4 : 0;
                    break;
                }
                case ParamType::String:
                    // Nothing is added to `linkedReads` in either pass, because a string parameter
                    // is not linked above.
                    EXPECT_EQ(in.str(k), AiShaderEvalParamFuncStr(&sg, &node, k)) << at;
                    break;
                case ParamType::Matrix:
                    EXPECT_EQ(in.mtx(k), AiShaderEvalParamFuncMtx(&sg, &node, k)) << at;
                    linkedReads += linked ? 2 : 0;
                    break;
                case ParamType::Matrix33:
                    EXPECT_EQ(in.mtx33(k), AiShaderEvalParamFuncMtx33(&sg, &node, k)) << at;
                    linkedReads += linked ? 2 : 0;
                    break;
                case ParamType::RGBA: {
                    const RGBA a = in.rgba(k), b = AiShaderEvalParamFuncRGBA(&sg, &node, k);
                    EXPECT_TRUE(same(&a, &b, sizeof a)) << at;
                    linkedReads += linked ? 2 : 0;
                    break;
                }
                case ParamType::Vector2: {
                    const Vec2 a = in.vec2(k), b = AiShaderEvalParamFuncVec2(&sg, &node, k);
                    EXPECT_TRUE(same(&a, &b, sizeof a)) << at;
                    linkedReads += linked ? 2 : 0;
                    break;
                }
                case ParamType::Vector4: {
                    const Vec4 a = in.vec4(k), b = AiShaderEvalParamFuncVec4(&sg, &node, k);
                    EXPECT_TRUE(same(&a, &b, sizeof a)) << at;
                    linkedReads += linked ? 2 : 0;
                    break;
                }
                // A type that gets a link in the loop above needs a case here that counts its
                // reads, or the comparison after the loop fails.
                default: break;
                }
            }
            // A constant read runs nothing; a linked read runs its source
            // once, through Inputs as through the host call.
            EXPECT_EQ(counts[f.id] + counts[c.id] + counts[m.id] + counts[m3.id], linkedReads) << entry->name;
        }
    }
}

// Every value type reaches every other the way MaterialX's convert node
// takes it: a scalar (float, int, bool, one component) fills each component,
// a shorter output is extended with 0 and a fourth component of 1, a longer
// one gives its first components; int and bool read as numbers, and a
// number becomes an int by truncation and a bool by being non-zero. Each
// source node outputs its `value`, each target node its converted input.
TEST(Links, EveryValueTypeConvertsAsMaterialXConverts) {
    // Each entry is the inside of a node object without its name and outer braces; the loop below
    // adds those. The matrix entry sets no value, so its expected numbers 1 to 16 are the node
    // type's default.
    const std::map<std::string, std::string> sources = {
        {"float", R"("type": "qdTestFloat", "params": {"value": 0.5})"},
        {"int", R"("type": "qdTestInt", "params": {"value": -7})"},
        {"bool", R"("type": "qdTestBool", "params": {"value": true})"},
        {"rgb", R"("type": "qdTestColor", "params": {"value": [0.25, 0.5, 0.75]})"},
        {"vector", R"("type": "qdTestVector", "params": {"value": [1, 2, 3]})"},
        {"rgba", R"("type": "qdTestRGBA", "params": {"value": [0.1, 0.2, 0.3, 0.4]})"},
        {"vector2", R"("type": "qdTestVector2", "params": {"value": [5, 6]})"},
        {"vector4", R"("type": "qdTestVector4", "params": {"value": [1, 2, 3, 4]})"},
        {"matrix33", R"("type": "qdTestMatrix33", "params": {"value": [[1, 0, 0], [0, 1, 0], [2, 3, 1]]})"},
        {"matrix", R"("type": "qdTestMatrix")"},
    };
    const struct {
        const char* target;  // node type of the root
        const char* source;  // key of `sources`
        const char* link;    // the link, "s" or "s.c"
        // The output as plain floats: one per component, a bool as 0 or 1, a matrix row after row.
        // So [[1, 0, 0], [0, 1, 0], [2, 3, 1]] is listed as 1, 0, 0, 0, 1, 0, 2, 3, 1. The float
        // source 0.5 shows the two number rules apart: 0 as an int, 1 as a bool.
        std::vector<float> expected;
    } kCases[] = {
        {"qdTestFloat", "int", "s", {-7}},
        {"qdTestFloat", "bool", "s", {1}},
        {"qdTestFloat", "rgba", "s.a", {0.4f}},
        {"qdTestFloat", "vector4", "s.w", {4}},
        {"qdTestFloat", "vector2", "s.y", {6}},
        {"qdTestInt", "float", "s", {0}},
        {"qdTestInt", "bool", "s", {1}},
        {"qdTestInt", "vector4", "s.z", {3}},
        {"qdTestBool", "int", "s", {1}},
        {"qdTestBool", "float", "s", {1}},
        {"qdTestColor", "int", "s", {-7, -7, -7}},
        {"qdTestColor", "bool", "s", {1, 1, 1}},
        {"qdTestColor", "rgba", "s", {0.1f, 0.2f, 0.3f}},
        {"qdTestColor", "vector2", "s", {5, 6, 0}},
        {"qdTestVector", "vector4", "s", {1, 2, 3}},
        {"qdTestRGBA", "float", "s", {0.5f, 0.5f, 0.5f, 0.5f}},
        {"qdTestRGBA", "rgb", "s", {0.25f, 0.5f, 0.75f, 1}},
        {"qdTestRGBA", "vector2", "s", {5, 6, 0, 1}},
        {"qdTestRGBA", "vector4", "s", {1, 2, 3, 4}},
        {"qdTestRGBA", "rgb", "s.g", {0.5f, 0.5f, 0.5f, 0.5f}},
        {"qdTestVector4", "vector", "s", {1, 2, 3, 1}},
        {"qdTestVector4", "rgba", "s", {0.1f, 0.2f, 0.3f, 0.4f}},
        {"qdTestVector2", "rgb", "s", {0.25f, 0.5f}},
        {"qdTestVector2", "vector4", "s", {1, 2}},
        {"qdTestVector2", "int", "s", {-7, -7}},
        {"qdTestVector2", "vector", "s.z", {3, 3}},
        {"qdTestMatrix33", "matrix33", "s", {1, 0, 0, 0, 1, 0, 2, 3, 1}},
        {"qdTestMatrix", "matrix", "s", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const auto& c : kCases) {
        // For the target `qdTestRGBA`, source `rgb` and link `s.g`, this gives a root `t` whose
        // `value` links to `s.g`, followed by a color node `s`. Its 0.5 then fills all four
        // components. A mistyped source key makes `at` throw instead of quietly building a node
        // without a type.
        const std::string net = std::string(R"({"nodes": [{"name": "t", "type": ")") + c.target +
                                R"(", "params": {"value": {"link": ")" + c.link + R"("}}}, {"name": "s", )" +
                                sources.at(c.source) + R"(}], "root": "t"})";
        // Vector equality also compares lengths, so an output with too many or too few components
        // fails. The floats are compared exactly: 0.1 in the JSON has to end up as the same float
        // as `0.1f`.
        EXPECT_EQ(Shader(net).evalValues(), c.expected) << c.target << " <- " << c.source << " " << c.link;
    }
}

// Covers links and also values, names and roots that the loader must refuse. Two kinds of refusal
// are kept apart: a whole color or vector4 does not go into a single number but one of its
// components may, whereas a matrix reaches nothing but a matrix of its own size.
TEST(Links, BadLinksAreRejectedWithTheirPlace) {
    struct Case {
        const char* what;
        // Each network is meant to break a single rule. Those with two nodes name a root, except
        // the case about the missing root, because otherwise that error could be the one reported.
        // A network of one node needs no root.
        const char* network;
        // Only a part of the full message. It includes the node and parameter where the case is
        // about the reported place, and just the reason elsewhere.
        const char* message;
    };
    const Case cases[] = {
        {"missing node",
         R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "nope"}}}]})",
         "node 'r', parameter 'input': link to missing node 'nope'"},
        {"component of a float",
         R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "f.r"}}},
                       {"name": "f", "type": "qdTestFloat"}], "root": "r"})",
         "node 'f' has no component 'r'"},
        {"vector component on a color",
         R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "c.x"}}},
                       {"name": "c", "type": "qdTestColor"}], "root": "r"})",
         "node 'c' has no component 'x'"},
        {"whole color into a float",
         R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "c"}}},
                       {"name": "c", "type": "qdTestColor"}], "root": "r"})",
         "only through a component link"},
        {"fourth component of a vector",
         R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "v.w"}}},
                       {"name": "v", "type": "qdTestVector"}], "root": "r"})",
         "node 'v' has no component 'w' (its output is vector)"},
        {"component of an int",
         R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "i.x"}}},
                       {"name": "i", "type": "qdTestInt"}], "root": "r"})",
         "node 'i' has no component 'x' (its output is int)"},
        {"whole vector4 into an int",
         R"({"nodes": [{"name": "r", "type": "qdTestInt", "params": {"value": {"link": "v"}}},
                       {"name": "v", "type": "qdTestVector4"}], "root": "r"})",
         "a vector4 output reaches a int parameter only through a component link"},
        {"matrix into a color",
         R"({"nodes": [{"name": "r", "type": "qdTestColor", "params": {"value": {"link": "m"}}},
                       {"name": "m", "type": "qdTestMatrix"}], "root": "r"})",
         "parameter 'value': a matrix output cannot reach a RGB parameter"},
        {"3x3 matrix into a 4x4 one",
         R"({"nodes": [{"name": "r", "type": "qdTestMatrix", "params": {"value": {"link": "m"}}},
                       {"name": "m", "type": "qdTestMatrix33"}], "root": "r"})",
         "a matrix33 output cannot reach a matrix parameter"},
        {"float into a matrix",
         R"({"nodes": [{"name": "r", "type": "qdTestMatrix33", "params": {"value": {"link": "f"}}},
                       {"name": "f", "type": "qdTestFloat"}], "root": "r"})",
         "a float output cannot reach a matrix33 parameter"},
        {"vector2 of three", R"({"nodes": [{"name": "a", "type": "qdTestVector2", "params": {"value": [1, 2, 3]}}]})",
         "parameter 'value': expects [x, y]"},
        {"matrix33 of four rows",
         R"({"nodes": [{"name": "a", "type": "qdTestMatrix33", "params": {"value": [[1,0,0],[0,1,0],[0,0,1],[0,0,0]]}}]})",
         "parameter 'value': expects three rows of three numbers"},
        {"cycle",
         R"({"nodes": [{"name": "a", "type": "qdTestFloat", "params": {"value": {"link": "b"}}},
                       {"name": "b", "type": "qdTestFloat", "params": {"value": {"link": "a"}}}], "root": "a"})",
         "link cycle"},
        {"self link",
         R"({"nodes": [{"name": "a", "type": "qdTestFloat", "params": {"value": {"link": "a"}}}]})",
         "link cycle"},
        {"unknown type", R"({"nodes": [{"name": "a", "type": "qdNope"}]})", "node 'a': unknown node type 'qdNope'"},
        {"unknown parameter", R"({"nodes": [{"name": "a", "type": "qdRemapFloat", "params": {"gain": 1}}]})",
         "node 'a', parameter 'gain': qdRemapFloat has no such parameter"},
        {"wrong value type", R"({"nodes": [{"name": "a", "type": "qdRemapFloat", "params": {"input": "x"}}]})",
         "node 'a', parameter 'input': expects a number"},
        {"bool as number", R"({"nodes": [{"name": "a", "type": "qdRemapFloat", "params": {"RMPthreshold": 1}}]})",
         "parameter 'RMPthreshold': expects true or false"},
        {"triple of two", R"({"nodes": [{"name": "a", "type": "qdTestColor", "params": {"value": [1, 2]}}]})",
         "parameter 'value': expects [x, y, z]"},
        {"duplicate name", R"({"nodes": [{"name": "a", "type": "qdTestFloat"}, {"name": "a", "type": "qdTestFloat"}], "root": "a"})",
         "node 'a': the name is used twice"},
        {"no root", R"({"nodes": [{"name": "a", "type": "qdTestFloat"}, {"name": "b", "type": "qdTestFloat"}]})",
         "needs \"root\""},
        {"unknown root", R"({"nodes": [{"name": "a", "type": "qdTestFloat"}], "root": "z"})", "root 'z' is not a node"},
    };
    for (const Case& c : cases) {
        const std::string error = qdtest::loadError(c.network);
        // Searches for the fragment, so text before or after it may change without breaking the
        // test. On failure the case's label and the whole message are printed.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": got '" << error << "'";
    }
}

TEST(Links, NonFiniteValuesAreAccepted) {
    // Infinity is written as a quoted string, like NaN above, because JSON numbers cannot express
    // it. This differs from the rejected "x" for the same parameter: a string is accepted where it
    // spells a non-finite number. Mask 0 makes the node return its input unchanged.
    Shader s(R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": "-inf", "mask": 0}}]})");
    // Plain equality works for infinity, and it checks the sign too; a NaN result would fail.
    EXPECT_EQ(s.evalFloat(), -std::numeric_limits<float>::infinity());
}

}  // namespace
