#include <cmath>
#include <limits>
#include <string>

#include "blend_modes.h"
#include "testing.h"

namespace {

using qdtest::kNaN;
using qdtest::kInf;

// C of one channel at alpha 1 for (A, B) = (0.25, 0.75) and (0.75, 0.25).
TEST(BlendModes, ReferenceTable) {
    struct Row {
        int mode;
        float low, high;
    };
    const Row rows[] = {
        {qd::kBlendNormal, 0.75f, 0.25f},      {qd::kBlendLighten, 0.75f, 0.75f},
        {qd::kBlendDarken, 0.25f, 0.25f},      {qd::kBlendMultiply, 3.0f / 16, 3.0f / 16},
        {qd::kBlendAverage, 0.5f, 0.5f},       {qd::kBlendAdd, 1.0f, 1.0f},
        {qd::kBlendLinearDodge, 1.0f, 1.0f},   {qd::kBlendSubtract, 0.0f, 0.0f},
        {qd::kBlendLinearBurn, 0.0f, 0.0f},    {qd::kBlendDifference, 0.5f, 0.5f},
        {qd::kBlendNegation, 1.0f, 1.0f},      {qd::kBlendExclusion, 5.0f / 8, 5.0f / 8},
        {qd::kBlendScreen, 13.0f / 16, 13.0f / 16}, {qd::kBlendOverlay, 3.0f / 8, 5.0f / 8},
        {qd::kBlendSoftLight, 3.0f / 8, 21.0f / 32}, {qd::kBlendHardLight, 5.0f / 8, 3.0f / 8},
        {qd::kBlendColorDodge, 1.0f, 1.0f},    {qd::kBlendColorBurn, 0.0f, 0.0f},
        {qd::kBlendLinearLight, 0.75f, 0.25f}, {qd::kBlendVividLight, 0.5f, 0.5f},
        {qd::kBlendPinLight, 0.5f, 0.5f},      {qd::kBlendHardMix, 1.0f, 1.0f},
        {qd::kBlendReflect, 0.25f, 0.75f},     {qd::kBlendGlow, 0.75f, 0.25f},
        {qd::kBlendPhoenix, 0.5f, 0.5f},
    };
    static_assert(std::size(rows) == qd::kBlendModeCount);
    for (const Row& r : rows) {
        const char* name = qd::kBlendModeNames[r.mode];
        // Both pairs in one color, so that each channel is checked on its own.
        const RGB c = qd::blendLayer({0.25f, 0.75f, 0.25f}, {0.75f, 0.25f, 0.75f}, 1.0f, r.mode);
        EXPECT_EQ(c.r, r.low) << name;
        EXPECT_EQ(c.g, r.high) << name;
        EXPECT_EQ(c.b, r.low) << name;
    }
}

TEST(BlendModes, NamesInIndexOrder) {
    EXPECT_STREQ(qd::kBlendModeNames[0], "Normal");
    EXPECT_STREQ(qd::kBlendModeNames[12], "Soft Light");
    EXPECT_STREQ(qd::kBlendModeNames[21], "Hard Mix");
    EXPECT_STREQ(qd::kBlendModeNames[24], "Phoenix");
    EXPECT_EQ(qd::kBlendModeNames[25], nullptr);
}

// The blended value C alone, with the edge cases of each mode: the exact
// guards, the branch a NaN takes, and values outside 0..1.
TEST(BlendModes, ChannelEdgeCases) {
    struct Case {
        int mode;
        float a, b, expected;
    };
    const Case cases[] = {
        // Out-of-range modes are Normal.
        {25, 0.3f, 0.6f, 0.6f},
        {-1, 0.3f, 0.6f, 0.6f},
        {std::numeric_limits<int>::min(), 0.3f, 0.6f, 0.6f},
        // Lighten and Darken keep the base when a comparison fails on NaN.
        {qd::kBlendLighten, 0.3f, kNaN, 0.3f},
        {qd::kBlendLighten, kNaN, 0.3f, kNaN},
        {qd::kBlendDarken, 0.3f, kNaN, 0.3f},
        {qd::kBlendDarken, kNaN, 0.3f, kNaN},
        // Add and Subtract cap and floor but let NaN through.
        {qd::kBlendAdd, 0.7f, 0.7f, 1.0f},
        {qd::kBlendAdd, kInf, 0.0f, 1.0f},
        {qd::kBlendAdd, kNaN, 0.0f, kNaN},
        {qd::kBlendAdd, -2.0f, 0.5f, -1.5f},
        {qd::kBlendSubtract, -kInf, 0.0f, 0.0f},
        {qd::kBlendSubtract, kNaN, 0.5f, kNaN},
        {qd::kBlendSubtract, 2.0f, 0.5f, 1.5f},
        {qd::kBlendNegation, 0.0f, 0.0f, 0.0f},
        {qd::kBlendNegation, 2.0f, 0.5f, -0.5f},
        {qd::kBlendScreen, 2.0f, 2.0f, 0.0f},
        // Overlay tests the base, Hard Light the layer; 0.5 is not below 0.5.
        {qd::kBlendOverlay, 0.25f, 0.5f, 0.25f},
        {qd::kBlendHardLight, 0.25f, 0.5f, 0.25f},
        {qd::kBlendOverlay, 0.5f, 0.25f, 0.25f},
        {qd::kBlendHardLight, 0.5f, 0.25f, 0.25f},
        {qd::kBlendOverlay, kNaN, 0.5f, kNaN},
        // Soft Light: the square root of a negative base is NaN on the upper branch only.
        {qd::kBlendSoftLight, -1.0f, 0.5f, kNaN},
        {qd::kBlendSoftLight, -1.0f, 0.25f, 0.0f},
        {qd::kBlendSoftLight, 0.25f, kNaN, kNaN},
        // Color Dodge: exact guard at 1, no floor for a divisor below 0.
        {qd::kBlendColorDodge, 5.0f, 1.0f, 1.0f},
        {qd::kBlendColorDodge, kNaN, 1.0f, 1.0f},
        {qd::kBlendColorDodge, 0.8f, 0.5f, 1.0f},
        {qd::kBlendColorDodge, 0.5f, 2.0f, -0.5f},
        {qd::kBlendColorDodge, 0.0f, 0.0f, 0.0f},
        // Color Burn: exact guard at 0.
        {qd::kBlendColorBurn, kNaN, 0.0f, 0.0f},
        {qd::kBlendColorBurn, 0.2f, 0.5f, 0.0f},
        {qd::kBlendColorBurn, 0.5f, 1.0f, 0.5f},
        {qd::kBlendColorBurn, 0.5f, kNaN, kNaN},
        {qd::kBlendColorBurn, 0.5f, -1.0f, 1.5f},
        // Linear Light: 0.5 takes the upper branch.
        {qd::kBlendLinearLight, 0.25f, 0.25f, 0.0f},
        {qd::kBlendLinearLight, 0.3f, 0.5f, 0.3f},
        {qd::kBlendLinearLight, 0.75f, 0.75f, 1.0f},
        // Vivid Light: Burn and Dodge on the doubled layer value.
        {qd::kBlendVividLight, 0.7f, 0.0f, 0.0f},
        {qd::kBlendVividLight, 0.7f, 1.0f, 1.0f},
        {qd::kBlendVividLight, 0.5f, 0.5f, 0.5f},
        {qd::kBlendVividLight, 0.75f, 0.25f, 0.5f},
        // Pin Light.
        {qd::kBlendPinLight, 0.8f, 0.25f, 0.5f},
        {qd::kBlendPinLight, 0.2f, 0.25f, 0.2f},
        {qd::kBlendPinLight, 0.2f, 0.75f, 0.5f},
        {qd::kBlendPinLight, 0.8f, 0.75f, 0.8f},
        {qd::kBlendPinLight, 0.3f, kNaN, 0.3f},
        // Hard Mix thresholds Vivid Light; a NaN channel gives 1.
        {qd::kBlendHardMix, 0.5f, 0.5f, 1.0f},
        {qd::kBlendHardMix, 0.2f, 0.3f, 0.0f},
        {qd::kBlendHardMix, kNaN, 0.7f, 1.0f},
        {qd::kBlendHardMix, 0.5f, kNaN, 1.0f},
        // Reflect guards the layer at 1, Glow the base.
        {qd::kBlendReflect, kNaN, 1.0f, 1.0f},
        {qd::kBlendReflect, 0.5f, 0.75f, 1.0f},
        {qd::kBlendReflect, 0.5f, 3.0f, -0.125f},
        {qd::kBlendGlow, 1.0f, kNaN, 1.0f},
        {qd::kBlendGlow, 3.0f, 0.5f, -0.125f},
        // Phoenix.
        {qd::kBlendPhoenix, 0.4f, 0.4f, 1.0f},
        {qd::kBlendPhoenix, 0.2f, 0.7f, 0.5f},
        {qd::kBlendPhoenix, -3.0f, 2.0f, -4.0f},
        {qd::kBlendDifference, -1.0f, 2.0f, 3.0f},
        {qd::kBlendExclusion, kInf, 0.0f, kNaN},
    };
    for (const Case& c : cases) {
        const float got = qd::blendChannel(c.a, c.b, c.mode);
        const char* name = c.mode >= 0 && c.mode < qd::kBlendModeCount ? qd::kBlendModeNames[c.mode] : "out of range";
        EXPECT_TRUE(qdtest::sameFloat(got, c.expected))
            << name << " (" << c.a << ", " << c.b << "): got " << got << ", expected " << c.expected;
    }
}

TEST(BlendModes, AlphaMix) {
    const RGB base{0.2f, -0.4f, 3.0f};
    const RGB layer{0.6f, 0.9f, 0.1f};
    // Alpha 0 gives the base exactly, alpha 1 the blend, alpha 2 extrapolates.
    for (int mode = 0; mode < qd::kBlendModeCount; ++mode) {
        if (mode == qd::kBlendSoftLight) continue;  // NaN over the negative base, below
        const RGB zero = qd::blendLayer(base, layer, 0.0f, mode);
        EXPECT_TRUE(qdtest::sameFloat(zero.r, base.r) && qdtest::sameFloat(zero.g, base.g) &&
                    qdtest::sameFloat(zero.b, base.b))
            << qd::kBlendModeNames[mode];
    }
    const RGB two = qd::blendLayer(base, layer, 2.0f, qd::kBlendMultiply);
    EXPECT_EQ(two.r, (1.0f - 2.0f) * 0.2f + 2.0f * (0.2f * 0.6f));
    EXPECT_EQ(two.g, (1.0f - 2.0f) * -0.4f + 2.0f * (-0.4f * 0.9f));
    const RGB half = qd::blendLayer({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 0.5f, qd::kBlendNormal);
    EXPECT_EQ(half.r, 0.5f);
    // 0 * NaN is NaN: Soft Light over a negative base is NaN even at alpha 0.
    const RGB soft = qd::blendLayer({-0.5f, 0.5f, 0.5f}, {0.75f, 0.75f, 0.75f}, 0.0f, qd::kBlendSoftLight);
    EXPECT_TRUE(std::isnan(soft.r));
    EXPECT_EQ(soft.g, 0.5f);
}

TEST(BlendModes, OrderOfOperationsFixesRounding) {
    // Screen is 1 - (1 - A) * (1 - B); the algebraically equal A + B - A * B
    // rounds differently at this pair.
    const float a = 0.01f, b = 0.01f;
    const float screen = qd::blendChannel(a, b, qd::kBlendScreen);
    EXPECT_EQ(screen, 1.0f - (1.0f - a) * (1.0f - b));
    EXPECT_NE(screen, a + b - a * b);
}

}  // namespace
