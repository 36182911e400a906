// qdInputVector: each input choice through the host, the matrix as a point
// or a direction, the spherical conversion about z, and which parameters a
// choice evaluates.
#include <cmath>
#include <limits>
#include <string>

#include "input_vector.h"
#include "testing.h"
#include "user_data.h"

namespace {

constexpr float kPi = 3.14159265f;
using qdtest::kNaN;
using qdtest::kInf;

std::string vectorNetwork(const std::string& params) {
    return R"({"nodes": [{"name": "v", "type": "qdInputVector", "params": {)" + params + "}}]}";
}

// Every vector field of the context different from every other.
ShaderGlobals distinctContext() {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.P = {1, 2, 3};
    sg.Po = {4, 5, 6};
    sg.N = {7, 8, 9};
    sg.Nf = {10, 11, 12};
    sg.Ng = {13, 14, 15};
    sg.Ngf = {16, 17, 18};
    sg.Ns = {19, 20, 21};
    sg.dPdu = {22, 23, 24};
    sg.dPdv = {25, 26, 27};
    sg.Ld = {28, 29, 30};
    sg.Rd = {31, 32, 33};
    sg.Ro = {34, 35, 36};
    sg.u = 0.25f;
    sg.v = 0.75f;
    return sg;
}

// A point "pref", a float "weight" and a point named "".
qdhost::UserData userData() {
    qdhost::UserData user;
    user.attributes = {ctxtest::pointAttribute("pref", {-1, -2, -3}),
                       ctxtest::floatAttribute("weight", 0.5f),
                       ctxtest::pointAttribute("", {9, 9, 9})};
    return user;
}

using qdtest::expectVec;

TEST(InputVector, DefaultsOutputTheWorldPoint) {
    qdtest::Shader s(vectorNetwork(""));
    const ShaderGlobals sg = distinctContext();
    expectVec(s.evalVec(sg), sg.P, "defaults");
}

TEST(InputVector, EveryChoiceThroughTheHost) {
    const ShaderGlobals sg = distinctContext();
    struct Case {
        const char* input;
        const char* userName;
        Vec3 expected;
    };
    const Vec3 custom{0.5f, -0.5f, 2.0f};
    const Case cases[] = {
        {"P", "", sg.P},          {"Po", "", sg.Po},       {"N", "", sg.N},
        {"Nf", "", sg.Nf},        {"Ng", "", sg.Ng},       {"Ngf", "", sg.Ngf},
        {"Ns", "", sg.Ns},        {"dPdu", "", sg.dPdu},   {"dPdv", "", sg.dPdv},
        {"Ld", "", sg.Ld},        {"Rd", "", sg.Rd},       {"uv", "", {0.25f, 0.75f, 0.0f}},
        {"User", "pref", {-1, -2, -3}},
        {"User", "missing", custom},   // no such attribute: the fallback
        {"User", "weight", custom},    // a float attribute is not a point
        {"User", "", custom},          // an empty name reads nothing, even beside an attribute named ''
        {"Custom", "pref", custom},    // only User reads the name
        {"P", "pref", sg.P},
    };
    for (const Case& c : cases) {
        qdtest::Shader s(vectorNetwork(std::string(R"("input": ")") + c.input + R"(", "userName": ")" +
                                       c.userName + R"(", "vector": [0.5, -0.5, 2])"));
        s.setUserData(userData());
        expectVec(s.evalVec(sg), c.expected, std::string(c.input) + " '" + c.userName + "'");
    }
}

// Translates by (10, 20, 30) and swaps x and y.
constexpr const char* kSwapAndMove = R"("matrix": [[0, 1, 0, 0], [1, 0, 0, 0], [0, 0, 1, 0], [10, 20, 30, 1]])";

TEST(InputVector, MatrixAsPointOrDirection) {
    const ShaderGlobals sg = distinctContext();  // P = (1, 2, 3)
    struct Case {
        const char* type;
        Vec3 expected;
    };
    const Case cases[] = {
        {R"("type": "Point")", {12, 21, 33}},
        {R"("type": "Vector")", {2, 1, 3}},
    };
    for (const Case& c : cases) {
        qdtest::Shader s(vectorNetwork(std::string(c.type) + ", " + kSwapAndMove));
        expectVec(s.evalVec(sg), c.expected, c.type);
    }
    // "uv" is (u, v, 0) before the transform.
    qdtest::Shader uv(vectorNetwork(std::string(R"("input": "uv", )") + kSwapAndMove));
    expectVec(uv.evalVec(sg), {10.75f, 20.25f, 30.0f}, "uv as a point");
    // A missing attribute's fallback is transformed too.
    qdtest::Shader user(vectorNetwork(std::string(R"("input": "User", "userName": "none", "vector": [1, 0, 0], )") +
                                      kSwapAndMove));
    expectVec(user.evalVec(sg), {10, 21, 30}, "User fallback as a point");
}

TEST(InputVector, SphericalAboutZ) {
    struct Case {
        Vec3 o;
        Vec3 spherical;   // (phi, theta, 0)
        Vec3 normalized;  // (phi / 2pi + 0.5, theta / pi, 0)
    };
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 0}, {0.5f, 0, 0}},
        {{0, 0, -1}, {0, kPi, 0}, {0.5f, 1, 0}},
        {{1, 0, 0}, {0, kPi / 2, 0}, {0.5f, 0.5f, 0}},
        {{0, 1, 0}, {kPi / 2, kPi / 2, 0}, {0.75f, 0.5f, 0}},
        {{0, -1, 0}, {-kPi / 2, kPi / 2, 0}, {0.25f, 0.5f, 0}},  // the sign of y is kept
        {{-1, 0, 0}, {kPi, kPi / 2, 0}, {1, 0.5f, 0}},
        {{0.5f, 0.5f, 0.70710678f}, {kPi / 4, kPi / 4, 0}, {0.625f, 0.25f, 0}},
    };
    for (const Case& c : cases) {
        const std::string at = "o = (" + std::to_string(c.o.x) + ", " + std::to_string(c.o.y) + ", " +
                               std::to_string(c.o.z) + ")";
        expectVec(qd::spherical(c.o), c.spherical, at, 1e-6f);
        expectVec(qd::normalizedSpherical(c.o), c.normalized, at, 1e-6f);
    }
    // Not normalised first: a polar component beyond 1 has no angle.
    EXPECT_TRUE(std::isnan(qd::spherical({0, 0, 3}).y));
    EXPECT_FLOAT_EQ(qd::spherical({0, 0, 3}).x, 0.0f);
}

TEST(InputVector, CoordinatesThroughTheHost) {
    ShaderGlobals sg = distinctContext();
    sg.N = {0, 1, 0};
    const std::string n = R"("input": "N", "type": "Vector", )";
    qdtest::Shader cart(vectorNetwork(n + R"("coordinates": "cartesian")"));
    expectVec(cart.evalVec(sg), {0, 1, 0}, "cartesian");
    qdtest::Shader sph(vectorNetwork(n + R"("coordinates": "spherical")"));
    expectVec(sph.evalVec(sg), {kPi / 2, kPi / 2, 0}, "spherical", 1e-6f);
    qdtest::Shader norm(vectorNetwork(n + R"("coordinates": "normalized spherical")"));
    expectVec(norm.evalVec(sg), {0.75f, 0.5f, 0}, "normalized spherical", 1e-6f);
    // The conversion sees the transformed vector: x and y swapped, y now 0.
    qdtest::Shader moved(vectorNetwork(n + R"("coordinates": "normalized spherical", )" + kSwapAndMove));
    expectVec(moved.evalVec(sg), {0.5f, 0.5f, 0}, "after the matrix", 1e-6f);
}

// The three enums linked to a float: the host truncates, saturating; input
// outside the list is Custom, type outside 0 is Vector, coordinates <= 0
// cartesian, 2 normalized spherical, any other positive value spherical.
TEST(InputVector, LinkedEnumsOutsideTheirLists) {
    qdtest::Shader s(R"({"nodes": [
        {"name": "v", "type": "qdInputVector",
         "params": {"input": {"link": "i"}, "type": {"link": "t"}, "coordinates": {"link": "c"},
                    "vector": [0, -2, 0],
                    "matrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 1, 1]]}},
        {"name": "i", "type": "qdTestFloat", "params": {"value": 0}},
        {"name": "t", "type": "qdTestFloat", "params": {"value": 0}},
        {"name": "c", "type": "qdTestFloat", "params": {"value": 0}}], "root": "v"})");
    ShaderGlobals sg = distinctContext();
    sg.P = {0, 0, 5};
    Node& i = *s.network().find("i");
    Node& t = *s.network().find("t");
    Node& c = *s.network().find("c");
    struct Case {
        float input, type, coordinates;
        Vec3 expected;
    };
    const Case cases[] = {
        {kNaN, 0, 0, {0, 0, 6}},        // NaN input: P, moved by the translation
        {14, 0, 0, {0, -2, 1}},         // first index past the list: Custom
        {-1, 0, 0, {0, -2, 1}},
        {1e30f, 0, 0, {0, -2, 1}},
        {-kInf, 0, 0, {0, -2, 1}},
        {13, kNaN, 0, {0, -2, 1}},      // NaN type: Point
        {13, 1e30f, 0, {0, -2, 0}},     // type far outside: Vector
        {13, -kInf, 0, {0, -2, 0}},
        {13, 1, -1e30f, {0, -2, 0}},    // coordinates below 0: cartesian
        {13, 1, kNaN, {0, -2, 0}},      // NaN truncates to 0: cartesian
        {13, 1, kInf, {-kPi / 2, kPi / 2, 0}},  // far above 2: spherical
        {13, 1, 3, {-kPi / 2, kPi / 2, 0}},
        {13, 1, 2, {0.25f, 0.5f, 0}},
    };
    for (const Case& k : cases) {
        s.network().setFloat(i, 0, k.input);
        s.network().setFloat(t, 0, k.type);
        s.network().setFloat(c, 0, k.coordinates);
        expectVec(s.evalVec(sg), k.expected,
                  "input " + std::to_string(k.input) + " type " + std::to_string(k.type) +
                      " coordinates " + std::to_string(k.coordinates),
                  1e-6f);
    }
}

// `vector` is evaluated only where it can be the result.
TEST(InputVector, VectorEvaluatedOnlyWhereItIsTheResult) {
    struct Case {
        const char* params;
        uint32_t vectorEvals;
    };
    const Case cases[] = {
        {R"("input": "P")", 0},
        {R"("input": "uv")", 0},
        {R"("input": "User", "userName": "pref")", 0},
        {R"("input": "User", "userName": "missing")", 1},
        {R"("input": "Custom")", 1},
    };
    for (const Case& c : cases) {
        qdtest::Shader s(std::string(R"({"nodes": [
            {"name": "v", "type": "qdInputVector", "params": {"vector": {"link": "f"}, )") +
                         c.params + R"(}},
            {"name": "f", "type": "qdTestVector", "params": {"value": [1, 2, 3]}}], "root": "v"})");
        s.setUserData(userData());
        s.evalVec(distinctContext());
        EXPECT_EQ(s.evals("f"), c.vectorEvals) << c.params;
    }
}

}  // namespace
