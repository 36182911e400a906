// The transfer curves of qdColorSpace, against their definitions and
// against an independent implementation.
#include <OpenColorIO/OpenColorIO.h>

#include <cmath>

#include "testing.h"
#include "transfer.h"

namespace OCIO = OCIO_NAMESPACE;

namespace {

using qdtest::kInf;
using qdtest::kNaN;
using qdtest::sameRGB;
using qdtest::str;
using qdtest::sameFloat;

// Runs each curve at its ends, at its break and outside its range. Most rows repeat the formula in
// float, so they can ask for equality; rows with rounded reference figures carry a tolerance.
TEST(TransferCurves, Cases) {
    struct Case {
        const char* what;
        float (*curve)(float);
        float in;
        float expected;
        float tolerance;  // 0: bit for bit
    };
    // sRGB 0.5 goes through (0.555 / 1.055)^2.4, about 0.214, while 0.04045 is still divided by
    // 12.92, giving about 0.00313; inputs above 1 come back unchanged. Cineon puts black at code
    // 95 and white at code 685 of 1023, and everything below black, NaN included, becomes 0. Full
    // code 1023 decodes to about 13.5. LogC has no clamp, so 0 decodes to about -0.0173.
    const Case cases[] = {
        {"sRGB 0.5", qd::srgbToLinear, 0.5f, std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 0},
        {"sRGB 0.5 is about 0.21", qd::srgbToLinear, 0.5f, 0.214f, 0.001f},
        {"sRGB 0.04045 is on the linear segment", qd::srgbToLinear, 0.04045f, 0.04045f / 12.92f, 0},
        {"sRGB just above 0.04045 is on the curve", qd::srgbToLinear, 0.0405f, std::pow((0.0405f + 0.055f) / 1.055f, 2.4f), 0},
        {"sRGB 1", qd::srgbToLinear, 1.0f, 1.0f, 0},
        {"sRGB 2 passes", qd::srgbToLinear, 2.0f, 2.0f, 0},
        {"sRGB inf passes", qd::srgbToLinear, kInf, kInf, 0},
        {"sRGB -0.5 linear", qd::srgbToLinear, -0.5f, -0.5f / 12.92f, 0},
        {"sRGB NaN", qd::srgbToLinear, kNaN, kNaN, 0},
        {"Cineon white", qd::cineonToLinear, 685.0f / 1023.0f, 1.0f, 2e-6f},
        {"Cineon black", qd::cineonToLinear, 95.0f / 1023.0f, 0.0f, 1e-6f},
        {"Cineon 0", qd::cineonToLinear, 0.0f, 0.0f, 0},
        {"Cineon below 0", qd::cineonToLinear, -1.0f, 0.0f, 0},
        {"Cineon 1", qd::cineonToLinear, 1.0f, 13.5f, 0.05f},
        {"Cineon 0.5", qd::cineonToLinear, 0.5f, 0.25f, 0.01f},
        {"Cineon NaN is 0", qd::cineonToLinear, kNaN, 0.0f, 0},
        {"Cineon -inf is 0", qd::cineonToLinear, -kInf, 0.0f, 0},
        {"Cineon inf", qd::cineonToLinear, kInf, kInf, 0},
        {"LogC 18% grey", qd::logcToLinear, 0.391f, 0.18f, 0.002f},
        {"LogC 0", qd::logcToLinear, 0.0f, -0.092809f / 5.367655f, 0},
        {"LogC 1", qd::logcToLinear, 1.0f, 55.0f, 0.2f},
        {"LogC at the break is linear", qd::logcToLinear, 0.149658203125f, (0.149658203125f - 0.092809f) / 5.367655f, 0},
        {"LogC below zero, unclamped", qd::logcToLinear, -1.0f, (-1.0f - 0.092809f) / 5.367655f, 0},
    };
    for (const Case& c : cases) {
        const float got = c.curve(c.in);
        // NaN rows must take this branch, since EXPECT_NEAR fails when either side is NaN.
        if (c.tolerance == 0)
            EXPECT_TRUE(sameFloat(got, c.expected)) << c.what << ": got " << got << ", expected " << c.expected;
        else
            EXPECT_NEAR(got, c.expected, c.tolerance) << c.what;
    }
    // Just above the break, LogC takes the log segment, which meets the
    // linear one there.
    const float above = std::nextafter(0.149658203125f, 1.0f);
    // The break itself still belongs to the linear segment, so the next float up is the first to
    // use the logarithm. The expected value follows the same order of float operations to match
    // exactly.
    EXPECT_TRUE(sameFloat(qd::logcToLinear(above),
                          (std::pow(10.0f, (above - 0.385537f) / 0.2471896f) - 0.052272f) / 5.555556f));
    // Both segments come to about 0.01059 here, so a decoded ramp has no visible step.
    EXPECT_NEAR(qd::logcToLinear(above), qd::logcToLinear(0.149658203125f), 1e-6f);
}

TEST(TransferCurves, CineonConstants) {
    const qd::CineonConstants& k = qd::cineonConstants();
    // About 0.0108, the value of the power of ten at the black code.
    EXPECT_NEAR(k.offset, std::pow(10.0, (95.0 - 685.0) * 0.002 / 0.6), 1e-8);
    EXPECT_EQ(k.a, 1.0f / (1.0f - k.offset));
    // With a = 1 / (1 - offset), a * offset equals a - 1. So a * x - b takes x = offset to 0 and x
    // = 1 to 1, which is how black and white land on their values.
    EXPECT_EQ(k.b, k.a - 1.0f);
}

// Decoding through a processor of the reference library.
class Reference {
public:
    // The raw config is a temporary that serves only to build the processor. cpu_ shares ownership
    // of the result, so it stays valid for the life of this object.
    explicit Reference(const OCIO::ConstTransformRcPtr& t)
        : cpu_(OCIO::Config::CreateRaw()->getProcessor(t)->getDefaultCPUProcessor()) {}
    // applyRGB overwrites its three floats in place. The transforms below treat the color channels
    // alike, so a grey goes in and one channel is enough as the answer.
    float operator()(float c) const {
        float rgb[3] = {c, c, c};
        cpu_->applyRGB(rgb);
        return rgb[0];
    }

private:
    OCIO::ConstCPUProcessorRcPtr cpu_;
};

// Relative error, with an absolute floor for values near zero.
void expectClose(float got, float ref, float rel, float abs, const char* what, float in) {
    // With rel 2e-5 and abs 2e-6, a reference of 0.5 allows 1e-5, while a reference near 0 still
    // allows 2e-6 instead of almost nothing.
    EXPECT_NEAR(got, ref, std::fmax(abs, rel * std::fabs(ref))) << what << " at " << in;
}

TEST(TransferCurves, SrgbMatchesTheReferenceLibrary) {
    auto t = OCIO::ExponentWithLinearTransform::Create();
    // The fourth entries, gamma 1 and offset 0, leave alpha as it is.
    t->setGamma({2.4, 2.4, 2.4, 1.0});
    t->setOffset({0.055, 0.055, 0.055, 0.0});
    const Reference ref(t);
    // The reference joins the segments where they touch (0.0393, slope
    // 12.923), the standard at 0.04045 with slope 12.92: the power segment
    // must agree closely, the linear one within that difference.
    for (int k = 0; k <= 1000; ++k) {
        // Runs from -0.2 to 1 and no further: above 1 srgbToLinear returns its input, while the
        // reference continues along the power curve.
        const float c = -0.2f + 1.2f * static_cast<float>(k) / 1000.0f;
        // Selects the tolerance by the standard's break. The slopes 12.923 and 12.92 differ by
        // about 2.3e-4 of their size, which 3e-4 just covers.
        const bool linear = static_cast<double>(c) <= 0.04045;
        expectClose(qd::srgbToLinear(c), ref(c), linear ? 3e-4f : 2e-6f, 1e-7f, "sRGB", c);
    }
}

TEST(TransferCurves, LogcMatchesTheReferenceLibrary) {
    // LogC EI 800: log = c log10(a lin + b) + d above cut, e lin + f below.
    const double cut = 0.010591, a = 5.555556, b = 0.052272, c = 0.2471896, d = 0.385537, e = 5.367655;
    auto t = OCIO::LogCameraTransform::Create({cut, cut, cut});
    t->setBase(10.0);
    t->setLogSideSlopeValue({c, c, c});
    t->setLogSideOffsetValue({d, d, d});
    t->setLinSideSlopeValue({a, a, a});
    t->setLinSideOffsetValue({b, b, b});
    // The offset f of the linear part is not set; the transform derives it so that both segments
    // meet at the cut. That agrees with 0.092809 in logcToLinear, since 5.367655 * 0.010591 +
    // 0.092809 is about 0.14966, the break on the log side.
    t->setLinearSlopeValue({e, e, e});
    // The transform is described from linear to log, so decoding is its inverse.
    t->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
    const Reference ref(t);
    for (int k = 0; k <= 1000; ++k) {
        // From -0.1 to 1, which crosses the break near 0.15 and so tests both segments.
        const float x = -0.1f + 1.1f * static_cast<float>(k) / 1000.0f;
        expectClose(qd::logcToLinear(x), ref(x), 2e-5f, 2e-6f, "LogC", x);
    }
}

TEST(TransferCurves, CineonMatchesTheReferenceLibrary) {
    // code/1023 = (0.6 / 0.002 / 1023) log10((1 - offset) lin + offset) + 685/1023
    const double offset = std::pow(10.0, (95.0 - 685.0) * 0.002 / 0.6);
    const double slope = 0.6 / 0.002 / 1023.0, white = 685.0 / 1023.0;
    auto t = OCIO::LogAffineTransform::Create();
    t->setBase(10.0);
    t->setLogSideSlopeValue({slope, slope, slope});
    t->setLogSideOffsetValue({white, white, white});
    // Light 0 leaves log10(offset), which the slope and white turn into 95 / 1023, and light 1
    // leaves log10(1) = 0, which gives 685 / 1023.
    t->setLinSideSlopeValue({1.0 - offset, 1.0 - offset, 1.0 - offset});
    t->setLinSideOffsetValue({offset, offset, offset});
    t->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
    const Reference ref(t);
    for (int k = 0; k <= 1000; ++k) {
        // The reference goes negative below black, at about 0.093, where cineonToLinear holds at
        // 0, so the two are only comparable from there up.
        const float x = 0.1f + 0.9f * static_cast<float>(k) / 1000.0f;  // above black: no clamp
        expectClose(qd::cineonToLinear(x), ref(x), 2e-5f, 2e-6f, "Cineon", x);
    }
}

TEST(ColorSpaceNode, ChoosesTheCurvePerChannel) {
    struct Case {
        const char* space;
        RGB in;
        RGB expected;
    };
    // Each color mixes channels that fall on different parts of a curve, such as 0.5 on the sRGB
    // power segment, 2 above its range and -0.5 on the linear one, so a branch chosen once for the
    // whole color would show.
    const Case cases[] = {
        {"\"sRGB\"", {0.5f, 2.0f, 0.0f}, {qd::srgbToLinear(0.5f), 2.0f, 0.0f}},
        {"0", {0.5f, 2.0f, -0.5f}, {qd::srgbToLinear(0.5f), 2.0f, -0.5f / 12.92f}},
        {"\"Cineon\"", {0.5f, 0.0f, 1.0f}, {qd::cineonToLinear(0.5f), 0.0f, qd::cineonToLinear(1.0f)}},
        {"\"LogC\"", {0.391f, 0.0f, 1.0f}, {qd::logcToLinear(0.391f), qd::logcToLinear(0.0f), qd::logcToLinear(1.0f)}},
        // Indices outside the list, which only a link carries, pass the input through.
        {"{\"link\": \"three\"}", {0.5f, 2.0f, -0.5f}, {0.5f, 2.0f, -0.5f}},
        {"{\"link\": \"minusOne\"}", {0.5f, 2.0f, -0.5f}, {0.5f, 2.0f, -0.5f}},
    };
    for (const Case& c : cases) {
        // The space text is pasted into the JSON as it is, which is why names carry their own
        // quotes and links their braces. The two float nodes are present in every network but are
        // linked only by the last two cases.
        qdtest::Shader s(R"({"root": "n", "nodes": [{"name": "n", "type": "qdColorSpace", "params": {"input": [)" +
                         std::to_string(c.in.r) + ", " + std::to_string(c.in.g) + ", " + std::to_string(c.in.b) +
                         "], \"sourceSpace\": " + c.space + R"(}},
            {"name": "three", "type": "qdTestFloat", "params": {"value": 3}},
            {"name": "minusOne", "type": "qdTestFloat", "params": {"value": -1}}]})");
        const RGB got = s.evalRGB();
        EXPECT_TRUE(sameRGB(got, c.expected)) << c.space << ": got " << str(got) << ", expected " << str(c.expected);
    }
}

}  // namespace
