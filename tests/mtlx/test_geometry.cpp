// The geometry family: the shading point's properties in the object's and
// the world's space, user data, transforms, the normal map and the normal
// of a height field.
#include <cmath>

#include "host/matrix.h"
#include "mtlx_testing.h"

namespace {

using mxtest::Json;

// An object scaled by (2, 1, 1) and moved by (10, 0, 0); the point at
// object (1, 2, 3), its normal (1, 0, 0) in object space.
struct Transformed {
    Matrix toWorld{{{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 0, 0, 1}}};
    Matrix toObject{};
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    Transformed() {
        qdhost::invert(toWorld, toObject);
        sg.M = &toWorld;
        sg.Minv = &toObject;
        sg.Po = {1, 2, 3};
        sg.P = {12, 2, 3};
        sg.N = {1, 0, 0};
        sg.dPdu = {0, 0, 4};
        sg.dPdv = {2, 0, 0};  // world; (1, 0, 0) in object space
        sg.u = 0.25f;
        sg.v = 0.75f;
    }
};

TEST(GeometryNodes, PropertiesInTheirSpaces) {
    Transformed t;
    const struct {
        const char* type;
        Json params;
        std::vector<float> expected;
    } kCases[] = {
        {"ND_position_vector3", {{"space", "object"}}, {1, 2, 3}},
        {"ND_position_vector3", {{"space", "model"}}, {1, 2, 3}},
        {"ND_position_vector3", {{"space", "world"}}, {12, 2, 3}},
        {"ND_normal_vector3", {{"space", "world"}}, {1, 0, 0}},
        // A world normal (1, 0, 0) of an object scaled by 2 along x is
        // (1, 0, 0) in object space too; unit length either way.
        {"ND_normal_vector3", {}, {1, 0, 0}},
        {"ND_tangent_vector3", {{"space", "world"}}, {0, 0, 1}},
        {"ND_bitangent_vector3", {{"space", "object"}}, {1, 0, 0}},
        {"ND_texcoord_vector2", {}, {0.25f, 0.75f}},
        {"ND_texcoord_vector3", {}, {0.25f, 0.75f, 0}},
        {"ND_transformpoint_vector3", {{"in", {1, 1, 1}}, {"fromspace", "object"}, {"tospace", "world"}}, {12, 1, 1}},
        {"ND_transformpoint_vector3", {{"in", {12, 1, 1}}, {"fromspace", "world"}, {"tospace", "model"}}, {1, 1, 1}},
        // "" is the working space, world: nothing moves.
        {"ND_transformpoint_vector3", {{"in", {1, 1, 1}}, {"tospace", "world"}}, {1, 1, 1}},
        {"ND_transformvector_vector3", {{"in", {1, 1, 1}}, {"fromspace", "object"}, {"tospace", "world"}}, {2, 1, 1}},
        // Normals by the inverse transpose: (1, 1, 0) in object space leans
        // towards y in the world, the x axis being stretched.
        {"ND_transformnormal_vector3", {{"in", {1, 1, 0}}, {"fromspace", "object"}, {"tospace", "world"}},
         {0.5f, 1, 0}},
    };
    for (const auto& c : kCases)
        EXPECT_TRUE(mxtest::near(mxtest::eval(c.type, c.params, t.sg), c.expected, 1e-6f)) << c.type << " " << c.params.dump();
}

// geompropvalue reads the object's attribute of its name and type, its
// default where the object lacks one; geomcolor the attribute "color".
TEST(GeometryNodes, UserDataAndTheirDefaults) {
    qdhost::UserData user;
    const Json attributes = {{"uvs", {0.5, 0.25}}, {"tint", {0.1, 0.2, 0.3, 0.4}}, {"weight", 2.75},
                             {"color", {1, 0.5, 0}}};
    for (const auto& [name, value] : attributes.items()) user.attributes.push_back(qdhost::userAttribute(name, value, name));
    auto eval = [&](const std::string& type, const Json& params) {
        qdtest::Shader s(mxtest::network(type, params));
        s.setUserData(user);
        return s.evalValues();
    };
    EXPECT_EQ(eval("ND_geompropvalue_vector2", {{"geomprop", "uvs"}}), (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(eval("ND_geompropvalue_color4", {{"geomprop", "tint"}}), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(eval("ND_geompropvalue_integer", {{"geomprop", "weight"}}), std::vector<float>{2});
    EXPECT_EQ(eval("ND_geompropvalue_boolean", {{"geomprop", "weight"}}), std::vector<float>{1});
    // Missing, or of another size: the default.
    EXPECT_EQ(eval("ND_geompropvalue_float", {{"geomprop", "nope"}, {"default", 7}}), std::vector<float>{7});
    EXPECT_EQ(eval("ND_geompropvalue_vector3", {{"geomprop", "uvs"}, {"default", {1, 2, 3}}}), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(eval("ND_geomcolor_color3", {}), (std::vector<float>{1, 0.5f, 0}));
    EXPECT_EQ(eval("ND_geomcolor_color4", {}), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(eval("ND_geomcolor_color3", {{"index", 1}}), (std::vector<float>{0, 0, 0}));
}

// Spaces the transforms do not know, and coordinate sets past the one our
// surfaces carry, are named once when the network starts.
TEST(GeometryNodes, UnknownSpacesAndIndicesAreNamed) {
    qdtest::Warnings warnings;
    EXPECT_EQ(mxtest::eval("ND_transformpoint_vector3", {{"in", {1, 2, 3}}, {"fromspace", "camera"}}),
              (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(mxtest::eval("ND_texcoord_vector2", {{"index", 2}}).size(), 2u);
    ASSERT_EQ(warnings.items.size(), 2u);
    EXPECT_EQ(warnings.items[0], "node 'n': space 'camera' is none of model, object, world: it is taken as world");
    EXPECT_EQ(warnings.items[1],
              "node 'n': surfaces carry one set of texture coordinates and tangents; index 2 reads it");
}

TEST(GeometryNodes, NormalMap) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.N = {0, 0, 1};
    sg.dPdu = {2, 0, 1};  // leaning into N: made orthogonal first
    sg.dPdv = {0, 3, 0};
    const float s = std::sqrt(0.5f);
    const struct {
        const char* type;
        Json params;
        std::vector<float> expected;
    } kCases[] = {
        // The flat value is N; all zeros too.
        {"ND_normalmap_float", {}, {0, 0, 1}},
        {"ND_normalmap_float", {{"in", {0, 0, 0}}}, {0, 0, 1}},
        // Half way to the tangent (1, 0, 0), half to N.
        {"ND_normalmap_float", {{"in", {1, 0.5, 1}}}, {s, 0, s}},
        {"ND_normalmap_vector2", {{"in", {0.5, 1, 1}}, {"scale", {1, -1}}}, {0, -s, s}},
        // A scale of 0 flattens the map.
        {"ND_normalmap_float", {{"in", {1, 1, 1}}, {"scale", 0}}, {0, 0, 1}},
    };
    for (const auto& c : kCases)
        EXPECT_TRUE(mxtest::near(mxtest::eval(c.type, c.params, sg), c.expected, 1e-6f)) << c.type << " " << c.params.dump();
}

// A height rising by 16 per unit of u: with the Sobel scale (1/16) its
// slope is 1 per unit, the encoded normal leaning 45 degrees away from +u,
// whichever way the pixel's axes lie and however large its footprint is.
TEST(GeometryNodes, HeightToNormalDifferentiatesAcrossThePixel) {
    const Json height = {{{"name", "h"}, {"type", "ND_ramplr_float"}, {"params", {{"valuer", 16}}}}};
    const float s = std::sqrt(0.5f);
    const std::vector<float> leaning{0.5f - 0.5f * s, 0.5f, 0.5f + 0.5f * s};
    const struct {
        float dudx, dvdx, dudy, dvdy;
    } kFootprints[] = {{0, 0, 0, 0}, {0.01f, 0, 0, 0.01f}, {0, 0.002f, 0.002f, 0}, {0.003f, 0.001f, -0.001f, 0.003f}};
    for (const auto& f : kFootprints) {
        ShaderGlobals sg = qdhost::defaultShaderGlobals();
        sg.u = sg.v = 0.5f;
        sg.dudx = f.dudx;
        sg.dvdx = f.dvdx;
        sg.dudy = f.dudy;
        sg.dvdy = f.dvdy;
        EXPECT_TRUE(mxtest::near(mxtest::eval("ND_heighttonormal_vector3", {{"in", {{"link", "h"}}}}, sg, height),
                                 leaning, 1e-3f))
            << f.dudx << " " << f.dvdx << " " << f.dudy << " " << f.dvdy;
    }
    // A constant height is flat.
    EXPECT_EQ(mxtest::eval("ND_heighttonormal_vector3", {{"in", 3}}), (std::vector<float>{0.5f, 0.5f, 1}));
    // The height runs three times: at the point and one step along each axis.
    qdtest::Shader three(mxtest::network("ND_heighttonormal_vector3", {{"in", {{"link", "h"}}}}, height));
    three.evalValues();
    EXPECT_EQ(three.evals("h"), 3u);
}

}  // namespace
