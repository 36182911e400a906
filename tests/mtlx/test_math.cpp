// The math family against the Standard Nodes document's formulas, with the
// edge values where the arithmetic must be defined: division by zero,
// NaN, integer overflow, conversions that saturate, singular matrices.
#include <cmath>
#include <limits>

#include "math/kernels.h"
#include "mtlx_testing.h"

namespace {

using mxtest::Case;
using mxtest::kInf;
using mxtest::kNaN;
using mxtest::Json;

constexpr float kPi = 3.14159265358979f;
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

TEST(MathNodes, ArithmeticForEverySignature) {
    mxtest::expectCases({
        {"ND_add_float", {{"in1", 0.25}, {"in2", 0.5}}, {0.75f}},
        {"ND_add_color3FA", {{"in1", {1, 2, 3}}, {"in2", 0.5}}, {1.5f, 2.5f, 3.5f}},
        {"ND_add_vector4", {{"in1", {1, 2, 3, 4}}, {"in2", {4, 3, 2, 1}}}, {5, 5, 5, 5}},
        {"ND_subtract_vector2FA", {{"in1", {1, 2}}, {"in2", 1}}, {0, 1}},
        {"ND_multiply_color4FA", {{"in1", {1, 2, 3, 4}}, {"in2", 2}}, {2, 4, 6, 8}},
        {"ND_divide_vector3FA", {{"in1", {1, 2, 3}}, {"in2", 2}}, {0.5f, 1, 1.5f}},
        // amount - in, amount 1 by default
        {"ND_invert_float", {{"in", 0.25}}, {0.75f}},
        {"ND_invert_color3FA", {{"in", {0, 1, 2}}, {"amount", 2}}, {2, 1, 0}},
        {"ND_fract_float", {{"in", -0.25}}, {0.75f}},
        {"ND_absval_vector3", {{"in", {-1, 0, 2}}}, {1, 0, 2}},
        {"ND_power_color3FA", {{"in1", {4, 9, 16}}, {"in2", 0.5}}, {2, 3, 4}},
        {"ND_floor_vector2", {{"in", {-0.5, 1.5}}}, {-1, 1}},
        {"ND_ceil_color4", {{"in", {-0.5, 1.5, 2, -2}}}, {-0.0f, 2, 2, -2}},
        // halves away from zero
        {"ND_round_vector3", {{"in", {0.5, -0.5, 1.49}}}, {1, -1, 1}},
        {"ND_min_color3FA", {{"in1", {0, 1, 2}}, {"in2", 1}}, {0, 1, 1}},
        {"ND_max_vector2", {{"in1", {0, 5}}, {"in2", {1, 2}}}, {1, 5}},
        {"ND_clamp_vector3FA", {{"in", {-1, 0.5, 2}}, {"low", 0}, {"high", 1}}, {0, 0.5f, 1}},
        {"ND_clamp_color3", {{"in", {-1, 0.5, 2}}, {"low", {0, 0.6, 0}}, {"high", {1, 1, 1.5}}}, {0, 0.6f, 1.5f}},
    });
}

// a - b * floor(a / b): the result takes the sign of the divisor.
TEST(MathNodes, ModuloFollowsTheDivisorsSign) {
    mxtest::expectCases({
        {"ND_modulo_float", {{"in1", -1}, {"in2", 3}}, {2}},
        {"ND_modulo_float", {{"in1", 5}, {"in2", -3}}, {-1}},
        {"ND_modulo_float", {{"in1", 7.5}, {"in2", 2}}, {1.5f}},
        {"ND_modulo_vector3FA", {{"in1", {-0.5, 0.5, 2.5}}, {"in2", 1}}, {0.5f, 0.5f, 0.5f}},
        {"ND_modulo_float", {{"in1", 1}, {"in2", 0}}, {kNaN}},
    });
}

// IEEE arithmetic where the standard leaves a value undefined: no trap, no
// silent zero.
TEST(MathNodes, DivisionByZeroAndDomainErrorsGiveIEEEValues) {
    mxtest::expectCases({
        {"ND_divide_float", {{"in1", 1}, {"in2", 0}}, {kInf}},
        {"ND_divide_float", {{"in1", -1}, {"in2", 0}}, {-kInf}},
        {"ND_divide_float", {{"in1", 0}, {"in2", 0}}, {kNaN}},
        {"ND_divide_color3", {{"in1", {1, 0, -1}}, {"in2", {0, 0, 0}}}, {kInf, kNaN, -kInf}},
        {"ND_sqrt_float", {{"in", -1}}, {kNaN}},
        {"ND_ln_float", {{"in", 0}}, {-kInf}},
        {"ND_ln_vector2", {{"in", {-1, 1}}}, {kNaN, 0}},
        {"ND_asin_float", {{"in", 2}}, {kNaN}},
        {"ND_acos_vector3", {{"in", {1, -1, 1.5}}}, {0, kPi, kNaN}, 1e-6f},
        {"ND_power_float", {{"in1", -8}, {"in2", 0.3333}}, {kNaN}},
        {"ND_power_float", {{"in1", 0}, {"in2", -1}}, {kInf}},
        {"ND_exp_float", {{"in", 100}}, {kInf}},
    });
}

// NaN meets min, max and clamp as fmin and fmax take it (the other side
// wins); sign gives 0 for it.
TEST(MathNodes, NaNInputsAreDefined) {
    mxtest::expectCases({
        {"ND_min_float", {{"in1", "nan"}, {"in2", 2}}, {2}},
        {"ND_max_float", {{"in1", 3}, {"in2", "nan"}}, {3}},
        {"ND_clamp_float", {{"in", "nan"}, {"low", 0.25}, {"high", 1}}, {0.25f}},
        {"ND_sign_vector4", {{"in", {"nan", -0.0, -3, "inf"}}}, {0, 0, -1, 1}},
        {"ND_add_float", {{"in1", "inf"}, {"in2", "-inf"}}, {kNaN}},
        {"ND_sin_float", {{"in", "inf"}}, {kNaN}},
    });
}

// Integers wrap in two's complement; floor, ceil and round into an integer
// saturate (NaN gives 0).
TEST(MathNodes, IntegerArithmeticWrapsAndConversionsSaturate) {
    auto i = [](int32_t v) { return static_cast<float>(v); };
    const Json big = 1e30, nbig = -1e30, nan = "nan", inf = "inf", ninf = "-inf";
    EXPECT_EQ(mxtest::eval("ND_add_integer", {{"in1", kIntMax}, {"in2", 1}}), std::vector<float>{i(kIntMin)});
    EXPECT_EQ(mxtest::eval("ND_subtract_integer", {{"in1", kIntMin}, {"in2", 1}}), std::vector<float>{i(kIntMax)});
    EXPECT_EQ(mxtest::eval("ND_add_integer", {{"in1", -7}, {"in2", 3}}), std::vector<float>{-4});
    // Through the output slot, as an integer, not a float.
    qdtest::Shader s(mxtest::network("ND_add_integer", {{"in1", kIntMax}, {"in2", 1}}));
    EXPECT_EQ(s.eval().INT, kIntMin);

    const struct {
        const char* type;
        Json in;
        int32_t expected;
    } kConversions[] = {
        {"ND_floor_integer", -2.5, -3},     {"ND_ceil_integer", -2.5, -2},      {"ND_round_integer", -2.5, -3},
        {"ND_round_integer", 2.5, 3},       {"ND_floor_integer", big, kIntMax}, {"ND_ceil_integer", nbig, kIntMin},
        {"ND_round_integer", inf, kIntMax}, {"ND_floor_integer", ninf, kIntMin}, {"ND_floor_integer", nan, 0},
        {"ND_ceil_integer", nan, 0},        {"ND_round_integer", nan, 0},       {"ND_floor_integer", 2147483520.0, 2147483520},
    };
    for (const auto& c : kConversions) {
        qdtest::Shader n(mxtest::network(c.type, {{"in", c.in}}));
        EXPECT_EQ(n.eval().INT, c.expected) << c.type << " " << c.in.dump();
    }
}

TEST(MathNodes, VectorOperations) {
    mxtest::expectCases({
        {"ND_normalize_vector2", {{"in", {3, 4}}}, {0.6f, 0.8f}},
        // The zero vector has no direction: it stays zero, not NaN.
        {"ND_normalize_vector3", {{"in", {0, 0, 0}}}, {0, 0, 0}},
        {"ND_magnitude_vector4", {{"in", {1, 1, 1, 1}}}, {2}},
        {"ND_dotproduct_vector3", {{"in1", {1, 2, 3}}, {"in2", {4, -5, 6}}}, {12}},
        {"ND_crossproduct_vector3", {{"in1", {1, 0, 0}}, {"in2", {0, 1, 0}}}, {0, 0, 1}},
        {"ND_atan2_float", {{"iny", 1}, {"inx", 0}}, {kPi / 2}, 1e-6f},
        {"ND_atan2_vector2", {{"iny", {0, -1}}, {"inx", {-1, 0}}}, {kPi, -kPi / 2}, 1e-6f},
        // Turned as MaterialX's implementations turn: clockwise seen from the
        // axis' tip for a positive amount.
        {"ND_rotate2d_vector2", {{"in", {1, 0}}, {"amount", 90}}, {0, -1}, 1e-6f},
        {"ND_rotate3d_vector3", {{"in", {1, 0, 0}}, {"amount", 90}, {"axis", {0, 0, 1}}}, {0, -1, 0}, 1e-6f},
        // The axis need not be of unit length.
        {"ND_rotate3d_vector3", {{"in", {0, 0, 1}}, {"amount", 180}, {"axis", {0, 5, 0}}}, {0, 0, -1}, 1e-6f},
    });
}

TEST(MathNodes, MatrixOperations) {
    const Json translate = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}};
    const Json scale2 = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
    const Json m33 = {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}};
    mxtest::expectCases({
        // in1, then in2: translated, then scaled.
        {"ND_multiply_matrix44", {{"in1", translate}, {"in2", scale2}}, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 20, 40, 60, 1}},
        {"ND_divide_matrix44", {{"in1", translate}, {"in2", translate}}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"ND_add_matrix33FA", {{"in1", m33}, {"in2", 1}}, {3, 1, 1, 1, 4, 1, 1, 1, 5}},
        {"ND_subtract_matrix33", {{"in1", m33}, {"in2", m33}}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ND_transpose_matrix44", {{"in", translate}}, {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1}},
        {"ND_determinant_matrix33", {{"in", m33}}, {24}},
        {"ND_determinant_matrix44", {{"in", translate}}, {1}},
        {"ND_invertmatrix_matrix33", {{"in", m33}}, {0.5f, 0, 0, 0, 1.0f / 3, 0, 0, 0, 0.25f}, 1e-7f},
        {"ND_invertmatrix_matrix44", {{"in", translate}}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, -20, -30, 1}, 1e-7f},
        // A point (x, y, 1) by a matrix33 whose last row translates.
        {"ND_transformmatrix_vector2M3", {{"in", {1, 2}}, {"mat", {{1, 0, 0}, {0, 1, 0}, {3, 4, 1}}}}, {4, 6}},
        {"ND_transformmatrix_vector3", {{"in", {1, 1, 1}}, {"mat", m33}}, {2, 3, 4}},
        {"ND_transformmatrix_vector3M4", {{"in", {1, 2, 3}}, {"mat", translate}}, {11, 22, 33}},
        {"ND_transformmatrix_vector4", {{"in", {1, 2, 3, 0}}, {"mat", translate}}, {1, 2, 3, 0}},
        {"ND_creatematrix_vector3_matrix44",
         {{"in1", {1, 2, 3}}, {"in2", {4, 5, 6}}, {"in3", {7, 8, 9}}, {"in4", {10, 11, 12}}},
         {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1}},
        {"ND_creatematrix_vector3_matrix33", {{"in1", {1, 2, 3}}, {"in2", {4, 5, 6}}, {"in3", {7, 8, 9}}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    });
    // A singular matrix: the division by its zero determinant, not a
    // made-up value.
    const std::vector<float> inverse =
        mxtest::eval("ND_invertmatrix_matrix33", {{"in", {{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}}});
    ASSERT_EQ(inverse.size(), 9u);
    EXPECT_TRUE(std::any_of(inverse.begin(), inverse.end(), [](float f) { return !std::isfinite(f); }));
}

// A matrix a node computes reaches a matrix input downstream through a link.
TEST(MathNodes, ComputedMatricesFlowDownLinks) {
    const Json helpers = {
        {{"name", "m"}, {"type", "ND_creatematrix_vector3_matrix44"}, {"params", {{"in4", {1, 2, 3}}}}},
        {{"name", "inv"}, {"type", "ND_invertmatrix_matrix44"}, {"params", {{"in", {{"link", "m"}}}}}}};
    EXPECT_EQ(mxtest::eval("ND_transformmatrix_vector3M4", {{"in", {1, 1, 1}}, {"mat", {{"link", "inv"}}}},
                           qdhost::defaultShaderGlobals(), helpers),
              (std::vector<float>{0, -1, -2}));
}

// The kernels the nodes run, on their own.
TEST(MathKernels, IntegerHelpersAndRotations) {
    namespace k = mx::math;
    EXPECT_EQ(k::Add{}(kIntMax, kIntMax), -2);
    EXPECT_EQ(k::Subtract{}(0, kIntMin), kIntMin);
    const mx::Vec<2> r = k::rotate2d({{0, 1}}, 90);
    EXPECT_NEAR(r[0], 1.0f, 1e-6f);
    EXPECT_NEAR(r[1], 0.0f, 1e-6f);
}

}  // namespace
