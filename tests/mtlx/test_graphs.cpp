// The standard library's nodegraph-defined nodes, expanded from MaterialX's
// own stdlib_ng.mtlx: every one registered and evaluated, the signatures of
// a category agreeing channel by channel with its float signature, and each
// category against values worked out by hand from its definition.
#include <cmath>
#include <set>

#include "materialx/library.h"
#include "mtlx_testing.h"

namespace {

using mxtest::Json;
using qdmtlx::StandardLibrary;

ShaderGlobals at(float u, float v, Vec3 P = {0, 0, 0}) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.u = u;
    sg.v = v;
    sg.P = sg.Po = P;
    sg.dPdu = {1, 0, 0};
    sg.dPdv = {0, 1, 0};
    return sg;
}

bool finite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

// Every nodegraph of the library is a registered node type, but those whose
// nodedefs we leave out; each instantiates and evaluates with its defaults
// at a few points to finite values, its inner nodes evaluated.
TEST(GraphNodes, EveryNodegraphOfTheLibraryIsExpanded) {
    const StandardLibrary& library = StandardLibrary::get();
    qdtest::Warnings warnings;  // the texture graphs name no file
    size_t expanded = 0;
    for (const qdhost::GraphType& g : library.graphs()) {
        const NodeEntry* e = qdtest::registry().find(g.name);
        ASSERT_NE(e, nullptr) << g.name << " is not registered: " << qdtest::registry().whyUnavailable(g.name);
        ASSERT_TRUE(e->graph) << g.name;
        ++expanded;
        qdtest::Shader s(mxtest::network(g.name, Json::object()));
        for (const ShaderGlobals& sg : {at(0.3f, 0.6f, {0.3f, 0.6f, 0.1f}), at(1.7f, -0.4f, {2, -1, 3})}) {
            const std::vector<float> v = s.evalValues(sg);
            EXPECT_TRUE(finite(v)) << g.name;
            EXPECT_EQ(s.evals("n"), 1u) << g.name;
            EXPECT_GE(s.network().nodes().size(), 2u) << g.name;
        }
    }
    EXPECT_GT(expanded, 150u);
    // What is left out: nodedefs that are themselves left out (blur, shader
    // conversions).
    for (const auto& [name, why] : library.unavailableGraphs()) {
        const qdmtlx::stdlib::NodeDef* d = library.nodeDef(name);
        ASSERT_NE(d, nullptr) << name;
        EXPECT_FALSE(d->leftOut.empty()) << name << ": " << why;
    }
}

// A nodedef's parameters are the same whether its table was written at
// build time (a family plug-in) or read at run time (a graph type).
TEST(GraphNodes, PluginTablesAreTheNodedefsAsTheLibraryReadsThem) {
    const StandardLibrary& library = StandardLibrary::get();
    size_t checked = 0;
    for (const NodeEntry* e : qdtest::registry().all()) {
        if (e->category.empty() || e->graph) continue;
        const qdmtlx::stdlib::NodeDef* d = library.nodeDef(e->name);
        ASSERT_NE(d, nullptr) << e->name;
        ASSERT_EQ(e->params.size(), d->inputs.size()) << e->name;
        for (size_t k = 0; k < d->inputs.size(); ++k) {
            const qdhost::ParamDecl want = qdmtlx::paramDecl(*d, d->inputs[k]);
            const qdhost::ParamDecl& have = e->params[k];
            const std::string at = e->name + " " + want.name;
            EXPECT_EQ(have.name, want.name) << at;
            EXPECT_EQ(have.type, want.type) << at;
            EXPECT_EQ(std::memcmp(&have.defaultValue, &want.defaultValue, sizeof(Vec4)), 0) << at;
            EXPECT_EQ(have.defaultString, want.defaultString) << at;
            EXPECT_EQ(std::memcmp(&have.defaultMatrix, &want.defaultMatrix, sizeof(Matrix)), 0) << at;
            EXPECT_EQ(std::memcmp(&have.defaultMatrix33, &want.defaultMatrix33, sizeof(Matrix33)), 0) << at;
            EXPECT_EQ(have.enumNames, want.enumNames) << at;
            EXPECT_EQ(have.description, want.description) << at;
            EXPECT_EQ(have.widget, want.widget) << at;
            EXPECT_EQ(have.min, want.min) << at;
            EXPECT_EQ(have.max, want.max) << at;
            EXPECT_EQ(have.softMin, want.softMin) << at;
            EXPECT_EQ(have.softMax, want.softMax) << at;
            EXPECT_EQ(have.defaultGeomprop, want.defaultGeomprop) << at;
        }
        ++checked;
    }
    EXPECT_GT(checked, 300u);
}

// The colour and vector signatures of a component-wise category give, in
// each channel, what its float signature gives for that channel's inputs: a
// check of every such nodegraph (and native signature) against the one
// float form, with inputs that differ from channel to channel.
TEST(GraphNodes, ChannelsAgreeWithTheFloatSignature) {
    const std::set<std::string> componentWise = {
        "absval", "acos",    "add",     "asin",     "atan2",      "burn",    "ceil",     "clamp",     "contrast",
        "cos",    "difference", "divide", "dodge", "exp",        "floor",   "fract",    "ifequal",   "ifgreater",
        "ifgreatereq", "inside", "invert", "ln",   "max",        "min",     "minus",    "mix",       "modulo",
        "multiply", "outside", "overlay", "plus",  "power",      "ramp4",   "ramplr",   "ramptb",    "range",
        "remap",  "round",   "safepower", "screen", "sign",      "sin",     "smoothstep", "splitlr", "splittb",
        "sqrt",   "switch",  "tan",     "trianglewave"};
    const StandardLibrary& library = StandardLibrary::get();
    size_t compared = 0;
    auto channels = [](qd::ParamType t) {
        return t == qd::ParamType::Vector2 || t == qd::ParamType::RGB || t == qd::ParamType::Vector ||
               t == qd::ParamType::RGBA || t == qd::ParamType::Vector4;
    };
    for (const std::string& category : componentWise) {
        for (const auto* d : library.category(category)) {
            // The float signature of the same inputs: each the same type, or
            // a float where this one has channels.
            const qdmtlx::stdlib::NodeDef* scalar = nullptr;
            for (const auto* f : library.category(category)) {
                if (scalar || f->outputs[0].second != "float") continue;
                bool fits = f->inputs.size() == d->inputs.size();
                for (size_t k = 0; fits && k < d->inputs.size(); ++k)
                    fits = f->inputs[k].name == d->inputs[k].name &&
                           (f->inputs[k].type == d->inputs[k].type ||
                            (channels(d->inputs[k].type) && f->inputs[k].type == qd::ParamType::Float));
                if (fits) scalar = f;
            }
            const int n = d->outputType == AI_TYPE_VECTOR2 ? 2
                          : (d->outputType == AI_TYPE_RGB || d->outputType == AI_TYPE_VECTOR) ? 3
                          : (d->outputType == AI_TYPE_RGBA || d->outputType == AI_TYPE_VECTOR4) ? 4
                                                                                               : 0;
            if (!n || !qdtest::registry().find(d->name)) continue;
            ASSERT_NE(scalar, nullptr) << d->name << " has no float signature";
            // Inputs: per channel where the signature has channels, shared
            // where it has a float (or the same type as the float form).
            Json params = Json::object();
            std::vector<Json> perChannel(n, Json::object());
            int seed = 1;
            for (const auto& in : d->inputs) {
                const auto& fin = std::find_if(scalar->inputs.begin(), scalar->inputs.end(),
                                               [&](const auto& i) { return i.name == in.name; });
                ASSERT_NE(fin, scalar->inputs.end()) << d->name << " " << in.name;
                auto value = [&](int k) {
                    // Values spread over and past [0, 1], and off the integers.
                    return 0.1 + 0.37 * ((seed * 7 + k * 3) % 11) - 0.5 * (in.name == "in2" && category == "power");
                };
                if (in.type == fin->type && in.type != qd::ParamType::Float) {
                    continue;  // texcoord, which, booleans: the defaults, shared
                } else if (in.type == qd::ParamType::Float) {
                    params[in.name] = value(0);
                    for (Json& p : perChannel) p[in.name] = value(0);
                } else {
                    Json list = Json::array();
                    for (int k = 0; k < n; ++k) {
                        list.push_back(value(k));
                        perChannel[k][in.name] = value(k);
                    }
                    params[in.name] = list;
                }
                ++seed;
            }
            const std::vector<float> whole = mxtest::eval(d->name, params, at(0.3f, 0.7f));
            ASSERT_EQ(whole.size(), static_cast<size_t>(n)) << d->name;
            for (int k = 0; k < n; ++k) {
                const float channel = mxtest::eval(scalar->name, perChannel[k], at(0.3f, 0.7f))[0];
                EXPECT_TRUE(mxtest::near({whole[k]}, {channel}, 2e-6f)) << d->name << " channel " << k << " " << params.dump();
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 200u);
}

}  // namespace

namespace {

struct Point {
    const char* type;
    Json params;
    float u, v;
    std::vector<float> expected;
    float tolerance = 1e-5f;
};

void expectPoints(const std::vector<Point>& points) {
    for (const Point& p : points)
        EXPECT_TRUE(mxtest::near(mxtest::eval(p.type, p.params, at(p.u, p.v, {p.u, p.v, 0})), p.expected, p.tolerance))
            << p.type << " " << p.params.dump() << " at " << p.u << ", " << p.v;
}

// Values worked out by hand from each nodegraph's definition.
TEST(GraphNodes, AdjustmentAndMathGraphs) {
    const float s = std::sqrt(0.5f);
    expectPoints({
        // (in - pivot) amount + pivot
        {"ND_contrast_float", {{"in", 0.75}, {"amount", 2}}, 0, 0, {1}},
        {"ND_contrast_color3FA", {{"in", {0.25, 0.5, 1}}, {"amount", 0.5}, {"pivot", 0.25}}, 0, 0, {0.25f, 0.375f, 0.625f}},
        // remapped, raised to 1 / gamma (sign kept), remapped out, clamped on request
        {"ND_range_float", {{"in", 0.25}, {"gamma", 2}, {"outhigh", 10}}, 0, 0, {5}},
        {"ND_range_float", {{"in", -0.25}, {"gamma", 2}, {"outhigh", 10}}, 0, 0, {-5}},
        {"ND_range_float", {{"in", 2}, {"gamma", 2}, {"outhigh", 10}}, 0, 0, {10 * std::sqrt(2.0f)}},
        {"ND_range_float", {{"in", 2}, {"gamma", 2}, {"outhigh", 10}, {"doclamp", true}}, 0, 0, {10}},
        {"ND_safepower_float", {{"in1", -8}, {"in2", 1.0 / 3.0}}, 0, 0, {-2}},
        {"ND_saturate_color3", {{"in", {1, 0, 0}}, {"amount", 0}}, 0, 0, {0.2722287f, 0.2722287f, 0.2722287f}},
        {"ND_saturate_color4", {{"in", {1, 0, 0, 0.5}}, {"amount", 1}}, 0, 0, {1, 0, 0, 0.5f}},
        // hue + 1/3: red to green
        {"ND_hsvadjust_color3", {{"in", {1, 0, 0}}, {"amount", {1.0 / 3.0, 1, 1}}}, 0, 0, {0, 1, 0}},
        // no saturation, twice the value
        {"ND_hsvadjust_color3", {{"in", {0.5, 0.25, 0.25}}, {"amount", {0, 0, 2}}}, 0, 0, {1, 1, 1}},
        // Defaults change nothing; an exposure of 1 doubles, a gain halves.
        {"ND_colorcorrect_color3", {{"in", {0.2, 0.4, 0.6}}}, 0, 0, {0.2f, 0.4f, 0.6f}},
        {"ND_colorcorrect_color3", {{"in", {0.2, 0.4, 0.6}}, {"exposure", 1}, {"gain", 0.5}}, 0, 0, {0.2f, 0.4f, 0.6f}},
        {"ND_colorcorrect_color4", {{"in", {0.2, 0.4, 0.6, 0.3}}, {"exposure", 1}}, 0, 0, {0.4f, 0.8f, 1.2f, 0.3f}},
        // 2 F B below a background of 0.5, 1 - 2 (1 - F)(1 - B) from it
        {"ND_overlay_float", {{"fg", 0.5}, {"bg", 0.25}}, 0, 0, {0.25f}},
        {"ND_overlay_float", {{"fg", 0.5}, {"bg", 0.75}}, 0, 0, {0.75f}},
        {"ND_overlay_color3", {{"fg", {1, 0, 0.5}}, {"bg", {0.5, 0.5, 0.25}}, {"mix", 0.5}}, 0, 0, {0.75f, 0.25f, 0.25f}},
        {"ND_distance_vector3", {{"in1", {1, 2, 3}}, {"in2", {4, 6, 3}}}, 0, 0, {5}},
        {"ND_reflect_vector3", {{"in", {1, -1, 0}}, {"normal", {0, 1, 0}}}, 0, 0, {1, 1, 0}},
        // Through a surface of the same medium: unbent; a total internal reflection: zero.
        {"ND_refract_vector3", {{"in", {s, -s, 0}}, {"normal", {0, 1, 0}}, {"ior", 1}}, 0, 0, {s, -s, 0}},
        {"ND_refract_vector3", {{"in", {s, -s, 0}}, {"normal", {0, 1, 0}}, {"ior", 1.5}}, 0, 0, {0, 0, 0}},
        // SRT: -pivot, scale, rotate, translate, +pivot; TRS the other way.
        {"ND_place2d_vector2", {{"texcoord", {0.75, 0.5}}, {"pivot", {0.5, 0.5}}, {"scale", {2, 2}}, {"offset", {0.1, 0}}},
         0, 0, {0.525f, 0.5f}},
        {"ND_place2d_vector2",
         {{"texcoord", {0.75, 0.5}}, {"pivot", {0.5, 0.5}}, {"scale", {2, 2}}, {"offset", {0.1, 0}}, {"operationorder", 1}},
         0, 0, {0.575f, 0.5f}},
        {"ND_place2d_vector2", {{"texcoord", {0.75, 0.5}}, {"pivot", {0.5, 0.5}}, {"scale", {2, 2}}, {"rotate", 90},
                                {"offset", {0.1, 0}}}, 0, 0, {0.4f, 0.375f}},
        {"ND_trianglewave_float", {{"in", 0.25}}, 0, 0, {0.25f}},
        {"ND_trianglewave_float", {{"in", 0.5}}, 0, 0, {0.5f}},
        {"ND_trianglewave_float", {{"in", -1.75}}, 0, 0, {0.25f}},
    });
}

TEST(GraphNodes, ChannelAndConditionalGraphs) {
    Json inputs = Json::object();
    for (int k = 1; k <= 10; ++k) inputs["in" + std::to_string(k)] = k;
    auto which = [&](Json w) {
        Json p = inputs;
        p["which"] = w;
        return p;
    };
    expectPoints({
        {"ND_convert_float_color4", {{"in", 0.5}}, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"ND_convert_color3_vector4", {{"in", {1, 2, 3}}}, 0, 0, {1, 2, 3, 1}},
        {"ND_convert_vector2_color3", {{"in", {1, 2}}}, 0, 0, {1, 2, 0}},
        {"ND_convert_color4_vector2", {{"in", {1, 2, 3, 4}}}, 0, 0, {1, 2}},
        {"ND_convert_integer_vector3", {{"in", -2}}, 0, 0, {-2, -2, -2}},
        {"ND_convert_boolean_color3", {{"in", true}}, 0, 0, {1, 1, 1}},
        {"ND_convert_integer_boolean", {{"in", 3}}, 0, 0, {1}},
        {"ND_convert_boolean_integer", {{"in", true}}, 0, 0, {1}},
        {"ND_logical_xor", {{"in1", true}, {"in2", false}}, 0, 0, {1}},
        {"ND_logical_xor", {{"in1", true}, {"in2", true}}, 0, 0, {0}},
        // floor(which) + 1 of in1..in10; from 10 on the graph gives 0.
        {"ND_switch_float", which(0), 0, 0, {1}},
        {"ND_switch_float", which(2.7), 0, 0, {3}},
        {"ND_switch_float", which(-3), 0, 0, {1}},
        {"ND_switch_float", which(9.5), 0, 0, {10}},
        {"ND_switch_float", which(10), 0, 0, {0}},
        {"ND_switch_floatI", which(4), 0, 0, {5}},
    });
}

// Patterns of texture coordinates: points inside, outside and on the
// edges, as the graphs' comparisons decide them.
TEST(GraphNodes, ProceduralGraphs) {
    expectPoints({
        // floor(uv tiling - offset), x + y mod 2: color2 on even cells.
        {"ND_checkerboard_color3", {{"uvtiling", {2, 2}}}, 0.1f, 0.1f, {0, 0, 0}},
        {"ND_checkerboard_color3", {{"uvtiling", {2, 2}}}, 0.6f, 0.1f, {1, 1, 1}},
        {"ND_checkerboard_color3", {{"uvtiling", {2, 2}}, {"uvoffset", {0.5, 0}}}, 0.1f, 0.1f, {1, 1, 1}},
        // Inside a circle of radius 0.5 about the origin (its edge included).
        {"ND_circle_float", {}, 0.3f, 0.3f, {1}},
        {"ND_circle_float", {}, 0.4f, 0.4f, {0}},
        {"ND_circle_float", {{"center", {1, 1}}, {"radius", 0.25}}, 0.8f, 1.0f, {1}},
        // Within 0.1 of the segment (0.25, 0.25)-(0.75, 0.75).
        {"ND_line_float", {}, 0.5f, 0.55f, {1}},
        {"ND_line_float", {}, 0.5f, 0.7f, {0}},
        {"ND_line_float", {}, 0.85f, 0.75f, {0}},  // past the segment's end
        // A hexagon about the origin, 0.5 to its sides along x, 0.577 to its
        // corners along y.
        {"ND_hexagon_float", {}, 0.45f, 0.0f, {1}},
        {"ND_hexagon_float", {}, 0.55f, 0.0f, {0}},
        {"ND_hexagon_float", {}, 0.0f, 0.5f, {1}},
        {"ND_hexagon_float", {}, 0.0f, 0.6f, {0}},
        // Four half circles on the edges of a square.
        {"ND_cloverleaf_float", {}, 0.0f, 0.0f, {1}},
        // White lines 0.05 wide at the cell edges.
        {"ND_grid_color3", {{"uvtiling", {4, 4}}}, 0.251f, 0.1f, {1, 1, 1}},
        {"ND_grid_color3", {{"uvtiling", {4, 4}}}, 0.125f, 0.125f, {0, 0, 0}},
        {"ND_crosshatch_color3", {}, 0.5f, 0.5f, {1, 1, 1}},
        {"ND_crosshatch_color3", {}, 0.5f, 0.1f, {0, 0, 0}},
        // A circle of diameter 0.5 in each cell.
        {"ND_tiledcircles_color3", {}, 0.5f, 0.5f, {1, 1, 1}},
        {"ND_tiledcircles_color3", {}, 0.05f, 0.05f, {0, 0, 0}},
        {"ND_tiledhexagons_color3", {}, 0.5f, 0.5f, {1, 1, 1}},
        // Bilinear between the corners: tl at (0, 0), as the graph mixes (see ramptb).
        {"ND_ramp4_float", {{"valuetl", 1}, {"valuetr", 2}, {"valuebl", 3}, {"valuebr", 4}}, 0.0f, 0.0f, {1}},
        {"ND_ramp4_float", {{"valuetl", 1}, {"valuetr", 2}, {"valuebl", 3}, {"valuebr", 4}}, 0.5f, 0.5f, {2.5f}},
        {"ND_ramp4_color3", {{"valuebr", {1, 2, 3}}}, 1.0f, 1.0f, {1, 2, 3}},
        // Two control points, linear: a grey ramp along u.
        {"ND_ramp", {{"interpolation", "linear"}}, 0.25f, 0.9f, {0.25f, 0.25f, 0.25f, 1}},
        {"ND_ramp", {{"interpolation", "step"}}, 0.25f, 0.9f, {0, 0, 0, 1}},
        {"ND_ramp", {{"num_intervals", 3}, {"interval2", 0.5}, {"color2", {1, 0, 0, 1}}, {"interval3", 1},
                     {"color3", {0, 0, 1, 1}}, {"interpolation", "linear"}}, 0.75f, 0.0f, {0.5f, 0, 0.5f, 1}},
    });
}

// Random values: in their ranges, the same for the same input and seed,
// others for others.
TEST(GraphNodes, RandomGraphs) {
    const float a = mxtest::eval("ND_randomfloat_float", {{"in", 1.5}, {"min", 2}, {"max", 3}})[0];
    EXPECT_TRUE(a >= 2 && a <= 3) << a;
    EXPECT_EQ(mxtest::eval("ND_randomfloat_float", {{"in", 1.5}, {"min", 2}, {"max", 3}})[0], a);
    EXPECT_NE(mxtest::eval("ND_randomfloat_float", {{"in", 1.5}, {"min", 2}, {"max", 3}, {"seed", 1}})[0], a);
    EXPECT_NE(mxtest::eval("ND_randomfloat_integer", {{"in", 7}})[0], mxtest::eval("ND_randomfloat_integer", {{"in", 8}})[0]);
    for (float in : {0.0f, 0.5f, 17.0f}) {
        const std::vector<float> c = mxtest::eval("ND_randomcolor_float", {{"in", in}});
        ASSERT_EQ(c.size(), 3u);
        for (float x : c) EXPECT_TRUE(x >= 0 && x <= 1) << x;
    }
}

// Colour and FA signatures of the noise are the vector ones converted;
// unifiednoise is its chosen noise, remapped to [outmin, outmax].
TEST(GraphNodes, NoiseGraphs) {
    const ShaderGlobals sg = at(0.3f, 0.7f, {0.3f, 0.7f, 0.2f});
    EXPECT_EQ(mxtest::eval("ND_noise2d_color3", {{"amplitude", {1, 2, 3}}}, sg),
              mxtest::eval("ND_noise2d_vector3", {{"amplitude", {1, 2, 3}}}, sg));
    EXPECT_EQ(mxtest::eval("ND_fractal3d_color4FA", {{"amplitude", 0.5}}, sg),
              mxtest::eval("ND_fractal3d_vector4", {{"amplitude", {0.5, 0.5, 0.5, 0.5}}}, sg));
    const float cell = mxtest::eval("ND_cellnoise2d_float", {{"texcoord", {1.6, 2.4}}}, sg)[0];
    EXPECT_EQ(mxtest::eval("ND_unifiednoise2d_float", {{"type", "Cell"}, {"freq", {2, 3}}, {"offset", {1, 0.3}}}, sg)[0],
              cell);
    const float perlin = mxtest::eval("ND_noise3d_float", {{"amplitude", 0.5}, {"pivot", 0.5}}, sg)[0];
    EXPECT_NEAR(mxtest::eval("ND_unifiednoise3d_float", {{"outmin", -1}, {"outmax", 3}}, sg)[0], -1 + 4 * perlin, 1e-5f);
}

// bump is heighttonormal into normalmap: a constant height leaves the normal.
TEST(GraphNodes, BumpOfAFlatHeightIsTheNormal) {
    ShaderGlobals sg = at(0.5f, 0.5f);
    sg.N = {0, 0, 1};
    EXPECT_TRUE(mxtest::near(mxtest::eval("ND_bump_vector3", {{"height", 0.3}}, sg), {0, 0, 1}, 1e-6f));
}

}  // namespace
