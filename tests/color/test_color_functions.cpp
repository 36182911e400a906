// The shared color routines: conversions to and from hue, saturation and
// value, luminance, and the two adjustments.
#include <cmath>
#include <random>

#include "color.h"
#include "testing.h"

namespace {

using qdtest::kInf;
using qdtest::kNaN;
using qdtest::sameRGB;
using qdtest::str;
using qdtest::sameFloat;

// Compares each component with sameFloat, which tells -0 from 0 and accepts NaN against NaN, so
// the expected values below must be exact, not merely close.
bool sameHSV(qd::HSV a, qd::HSV b) {
    return sameFloat(a.h, b.h) && sameFloat(a.s, b.s) && sameFloat(a.v, b.v);
}

// Hue is counted in turns, with red at 0, green at 2/6 and blue at 4/6. When the largest channel
// is zero or negative, hue and saturation are both 0 and only the value carries over, so no
// division by that channel takes place.
TEST(RgbToHsv, Cases) {
    struct Case {
        const char* what;
        RGB in;
        qd::HSV expected;
    };
    // For {0.8, 0.4, 0.2} the spread is 0.6, so the hue is (0.2 / 0.6) / 6, about 0.056, and the
    // saturation is 0.6 / 0.8 = 0.75. Magenta first gets -1/6 and is moved up by one turn to 5/6.
    // In the 1e-9 case that same step rounds to 1, so a returned hue can be exactly 1.
    const Case cases[] = {
        {"grey", {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.5f}},
        {"black", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
        {"largest channel zero", {0.0f, -1.0f, -2.0f}, {0.0f, 0.0f, 0.0f}},
        {"all negative", {-0.2f, -0.5f, -0.1f}, {0.0f, 0.0f, -0.1f}},
        {"red", {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 1.0f}},
        {"green", {0.0f, 1.0f, 0.0f}, {2.0f / 6.0f, 1.0f, 1.0f}},
        {"blue", {0.0f, 0.0f, 1.0f}, {4.0f / 6.0f, 1.0f, 1.0f}},
        {"magenta wraps below 0", {1.0f, 0.0f, 1.0f}, {-1.0f / 6.0f + 1.0f, 1.0f, 1.0f}},
        {"r and g tie: r's formula", {1.0f, 1.0f, 0.0f}, {1.0f / 6.0f, 1.0f, 1.0f}},
        {"g and b tie: g's formula", {0.0f, 1.0f, 1.0f}, {3.0f / 6.0f, 1.0f, 1.0f}},
        {"hue just below 0 rounds up to 1", {1.0f, 0.0f, 1e-9f}, {1.0f, 1.0f, 1.0f}},
        {"saturation below 1", {0.8f, 0.4f, 0.2f}, {(0.4f - 0.2f) / (0.8f - 0.2f) / 6.0f, (0.8f - 0.2f) / 0.8f, 0.8f}},
    };
    for (const Case& c : cases) {
        const qd::HSV got = qd::rgbToHsv(c.in);
        EXPECT_TRUE(sameHSV(got, c.expected))
            << c.what << ": got " << got.h << ", " << got.s << ", " << got.v;
    }
}

TEST(HsvToRgb, Cases) {
    struct Case {
        const char* what;
        qd::HSV in;
        RGB expected;
    };
    // The lowest channel of a color with saturation 0.5 and value 0.8: 0.4. It is written as an
    // expression so that it rounds as the conversion does.
    const float p = (1.0f - 0.5f) * 0.8f;
    // Hue 4.5 / 6 lies halfway through sector 4, where red rises: (1 - 0.5 * 0.5) * 0.8 = 0.6,
    // green stays at p = 0.4 and blue at the full value 0.8.
    const Case cases[] = {
        {"saturation below 0.0001 is grey whatever the hue", {0.3f, 0.00009f, 0.7f}, {0.7f, 0.7f, 0.7f}},
        {"negative value grey", {0.0f, 0.0f, -0.1f}, {-0.1f, -0.1f, -0.1f}},
        {"red", {0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
        {"hue 1 is red", {1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
        {"hue 2 is red", {2.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
        {"hue -1 is red", {-1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
        {"green", {2.0f / 6.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
        {"cyan", {0.5f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f}},
        {"blue", {4.0f / 6.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},
        {"sector 4 at f = 0.5", {4.5f / 6.0f, 0.5f, 0.8f}, {(1.0f - 0.5f * 0.5f) * 0.8f, p, 0.8f}},
        // (h - floor(h)) rounds to a full turn: red, not sector 5 at f = 0.
        {"hue just below 0", {-1e-9f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
        {"hue just below 0, half saturated", {-1e-9f, 0.5f, 0.8f}, {0.8f, p, p}},
    };
    for (const Case& c : cases) {
        const RGB got = qd::hsvToRgb(c.in);
        EXPECT_TRUE(sameRGB(got, c.expected)) << c.what << ": got " << str(got);
    }
}

TEST(HsvToRgb, EveryHueIsDefined) {
    // Hues whose wrap is NaN take sector 0 (v first); no conversion of the
    // NaN sector to an integer is left undefined.
    for (float h : {kNaN, kInf, -kInf, 1e30f, -1e30f}) {
        // An infinite hue minus its own floor is NaN too, so the infinities meet the same rule as
        // NaN. 1e30 has no fraction and wraps to 0. All five hues therefore put the value 0.8 in
        // red.
        const RGB c = qd::hsvToRgb({h, 0.5f, 0.8f});
        EXPECT_EQ(c.r, 0.8f) << h;
    }
    // Large hues are whole turns.
    EXPECT_TRUE(sameRGB(qd::hsvToRgb({1e30f, 1.0f, 1.0f}), {1.0f, 0.0f, 0.0f}));
}

TEST(HsvToRgb, WholeTurnsGiveTheSameColor) {
    // Both hues are short binary fractions, so adding a few whole turns is exact: 0.6875 - 3 =
    // -2.3125, whose floor is -3, which wraps back to 0.6875. A hue such as 0.1 would pick up
    // rounding and could fail the exact comparison.
    for (float h : {0.25f, 0.6875f})
        for (float turns : {1.0f, 2.0f, -1.0f, -3.0f}) {
            const qd::HSV a{h, 0.75f, 0.5f}, b{h + turns, 0.75f, 0.5f};
            EXPECT_TRUE(sameRGB(qd::hsvToRgb(a), qd::hsvToRgb(b))) << h << " + " << turns;
        }
}

TEST(HsvRoundTrip, GreyIsExactColorsAreClose) {
    // A grey has saturation 0, so the way back returns the value untouched and equality can be
    // exact, even above 1.
    for (float v : {0.001f, 0.18f, 1.0f, 37.5f}) {
        const RGB grey{v, v, v};
        EXPECT_TRUE(sameRGB(qd::hsvToRgb(qd::rgbToHsv(grey)), grey)) << v;
    }
    // The fixed seed makes every run test the same 2000 colors.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 4.0f);
    for (int k = 0; k < 2000; ++k) {
        const RGB c{u(rng), u(rng), u(rng)};
        const RGB back = qd::hsvToRgb(qd::rgbToHsv(c));
        // The error scales with the value of the color, not with the single channel, so a small
        // channel beside a large one is allowed the larger channel's tolerance.
        const float tol = 4e-6f * std::fmax(c.r, std::fmax(c.g, c.b));
        EXPECT_NEAR(back.r, c.r, tol);
        EXPECT_NEAR(back.g, c.g, tol);
        EXPECT_NEAR(back.b, c.b, tol);
    }
}

TEST(Luminance, WeightsSumToOne) {
    // The three weights add up to 1 only up to float rounding, hence the looser comparison here
    // and exact ones for the single weights.
    EXPECT_FLOAT_EQ(qd::luminance({1.0f, 1.0f, 1.0f}), 1.0f);
    EXPECT_EQ(qd::luminance({1.0f, 0.0f, 0.0f}), 0.212671f);
    EXPECT_EQ(qd::luminance({0.0f, 1.0f, 0.0f}), 0.71516f);
    EXPECT_EQ(qd::luminance({0.0f, 0.0f, 1.0f}), 0.072169f);
    // Summed in the order (g + r) + b.
    const RGB c{0.3f, 0.7f, 0.9f};
    EXPECT_TRUE(sameFloat(qd::luminance(c), (0.71516f * c.g + 0.212671f * c.r) + 0.072169f * c.b));
}

TEST(AdjustSaturation, GreyKeepsLuminanceAndLargeFactorsPushAway) {
    const RGB red{1.0f, 0.0f, 0.0f};
    EXPECT_TRUE(sameRGB(qd::adjustSaturation(red, 0.0f), {0.212671f, 0.212671f, 0.212671f}));
    const RGB c{0.6f, 0.3f, 0.1f};
    // About 0.349, which lies between the red channel 0.6 and the blue channel 0.1, so the two
    // must move in opposite directions.
    const float l = qd::luminance(c);
    const RGB more = qd::adjustSaturation(c, 2.0f);
    // Factor 2 gives the luminance a weight of -1: red becomes 1.2 - 0.349 = 0.851 and blue 0.2 -
    // 0.349 = -0.149. The result is not clamped. Since the weights sum to 1, the luminance itself
    // stays put.
    EXPECT_TRUE(sameFloat(more.r, c.r * 2.0f + (1.0f - 2.0f) * l));
    EXPECT_GT(more.r - l, c.r - l);
    EXPECT_LT(more.b - l, c.b - l);
    EXPECT_NEAR(qd::luminance(more), l, 1e-6f);
}

TEST(ShiftHue, Cases) {
    const RGB red{1.0f, 0.0f, 0.0f};
    EXPECT_TRUE(sameRGB(qd::shiftHue(red, 1.5f), qd::shiftHue(red, 0.5f)));
    EXPECT_TRUE(sameRGB(qd::shiftHue(red, 0.5f), {0.0f, 1.0f, 1.0f}));
    // Hue 0.25 is 1.5 sectors from red, halfway from yellow to green, so red has fallen to 0.5. An
    // offset of -0.75 wraps to the same hue.
    EXPECT_TRUE(sameRGB(qd::shiftHue(red, 0.25f), {0.5f, 1.0f, 0.0f}));
    EXPECT_TRUE(sameRGB(qd::shiftHue(red, -0.75f), {0.5f, 1.0f, 0.0f}));
    // An all-negative color has no hue: any shift gives a grey at its largest channel.
    EXPECT_TRUE(sameRGB(qd::shiftHue({-0.2f, -0.5f, -0.1f}, 0.3f), {-0.1f, -0.1f, -0.1f}));
    // A grey stays grey.
    EXPECT_TRUE(sameRGB(qd::shiftHue({0.4f, 0.4f, 0.4f}, 0.37f), {0.4f, 0.4f, 0.4f}));
    // A tiny negative shift of red stays red.
    EXPECT_TRUE(sameRGB(qd::shiftHue(red, -1e-9f), red));
    // Offsets a whole turn apart agree up to the rounding of the wrap.
    const RGB c{0.6f, 0.3f, 0.1f};
    const RGB a = qd::shiftHue(c, 0.2f), b = qd::shiftHue(c, 1.2f);
    EXPECT_NEAR(a.r, b.r, 1e-6f);
    EXPECT_NEAR(a.g, b.g, 1e-6f);
    EXPECT_NEAR(a.b, b.b, 1e-6f);
}

TEST(ColorGuards, TheRoutinesThemselvesAreNotIdentitiesAtTheNeutralValues) {
    // Why callers skip them at saturation 1 and hue offset 0: the routines
    // would change these colors.
    const RGB inf{kInf, 0.0f, 0.5f};
    // The luminance is infinite here, and (1 - 1) * inf is NaN, which spreads to all three
    // channels.
    EXPECT_FALSE(sameRGB(qd::adjustSaturation(inf, 1.0f), inf));
    const RGB negZero{-0.0f, 0.25f, 0.5f};
    // -0 * 1 + 0 * l is +0, so the sign of the zero is lost.
    EXPECT_FALSE(sameRGB(qd::adjustSaturation(negZero, 1.0f), negZero));
    bool roundTripChanged = false;
    // One color that moves is enough, so the search over red stops at the first one.
    for (float r = 0.01f; r < 1.0f && !roundTripChanged; r += 0.01f) {
        const RGB c{r, 0.3f, 0.7f};
        roundTripChanged = !sameRGB(qd::shiftHue(c, 0.0f), c);
    }
    EXPECT_TRUE(roundTripChanged);
}

}  // namespace
