// qdBlackbody: the color-matching table, the chromaticities, the RGB table
// and the node's lookup and physical scale.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "blackbody.h"
#include "color_testing.h"

namespace {

using qdtest::kInf;
using qdtest::kNaN;
using qdtest::sameRGB;
using qdtest::str;

// The published CIE 1931 2-degree functions, by wavelength in nm.
std::map<int, std::vector<double>> publishedCmf() {
    // A failed open is reported with EXPECT, because ASSERT needs a function that returns void.
    // The loop then reads nothing, the check on the number of sets fails too, and the empty map
    // makes the caller's ASSERT_TRUE stop at 380 nm.
    std::ifstream in(QD_CIE1931_CMF_FILE);
    EXPECT_TRUE(in) << "cannot read " << QD_CIE1931_CMF_FILE;
    std::string line;
    double start = 0, end = 0;
    std::vector<std::vector<double>> sets;
    // Rows count as values only between BEGIN_DATA and END_DATA; other header lines are skipped.
    // Each row holds one of the three functions across all bands, so the map built below turns
    // rows into columns.
    bool data = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "SPECTRAL_START_NM") words >> start;
        else if (key == "SPECTRAL_END_NM") words >> end;
        else if (key == "BEGIN_DATA") data = true;
        else if (key == "END_DATA") data = false;
        else if (data && !key.empty()) {
            // The first value of the row has already been read as the keyword, so it is converted
            // from there and the rest comes from the stream.
            std::vector<double> values{std::stod(key)};
            for (double v; words >> v;) values.push_back(v);
            sets.push_back(values);
        }
    }
    std::map<int, std::vector<double>> byWavelength;
    EXPECT_EQ(sets.size(), 3u);
    if (sets.size() != 3) return byWavelength;
    const size_t bands = sets[0].size();
    // Both end wavelengths are bands themselves, so there is one interval fewer than bands: 81
    // bands from 380 to 780 give a step of 5. The keys are rounded rather than truncated, so that
    // a sum just under 385 does not land on 384.
    const double step = (end - start) / static_cast<double>(bands - 1);
    for (size_t k = 0; k < bands; ++k)
        byWavelength[static_cast<int>(std::lround(start + step * static_cast<double>(k)))] = {sets[0][k], sets[1][k], sets[2][k]};
    return byWavelength;
}

TEST(CieTable, MatchesThePublishedFunctionsToFourDecimals) {
    const auto published = publishedCmf();
    for (int k = 0; k < qd::kCieRows; ++k) {
        // Row k stands for 380 + 5k nm, so row 35 is 555 nm. The count is asserted first because
        // at() throws on a missing wavelength.
        const int nm = 380 + 5 * k;
        ASSERT_TRUE(published.count(nm)) << nm;
        for (int j = 0; j < 3; ++j) {
            // In units of the fourth decimal a tie shows as a fraction of one half. 0.05795001
            // becomes 579.5001 with lower 579, which is within 1e-3 of the half, so both 0.0579
            // and 0.0580 are accepted.
            const double v = published.at(nm)[j] * 1e4;
            const double lower = std::floor(v);
            // Published values such as 0.05795001 stand for a tie at the fourth decimal.
            const bool tie = std::fabs(v - lower - 0.5) < 1e-3;
            const float ours = qd::kCie1931[k][j];
            // The rounding is done in double and narrowed once at the end, so the result can be
            // compared with the table's float for equality, without a tolerance.
            const float nearest = static_cast<float>(std::round(v) / 1e4);
            if (tie)
                EXPECT_TRUE(ours == static_cast<float>(lower / 1e4) || ours == static_cast<float>((lower + 1) / 1e4))
                    << nm << " nm, column " << j << ": " << ours << " for the tie " << published.at(nm)[j];
            else
                EXPECT_EQ(ours, nearest) << nm << " nm, column " << j << ": published " << published.at(nm)[j];
        }
    }
}

TEST(CieTable, QuotedRows) {
    struct Row {
        int nm;
        float x, y, z;
    };
    for (const Row& r : {Row{380, 0.0014f, 0.0000f, 0.0065f}, Row{555, 0.5121f, 1.0000f, 0.0057f}, Row{780, 0, 0, 0}}) {
        const int k = (r.nm - 380) / 5;
        EXPECT_EQ(qd::kCie1931[k][0], r.x) << r.nm;
        EXPECT_EQ(qd::kCie1931[k][1], r.y) << r.nm;
        EXPECT_EQ(qd::kCie1931[k][2], r.z) << r.nm;
    }
}

TEST(BlackbodyChromaticity, FollowsThePlanckianLocus) {
    // CIE 1931 chromaticities of the Planckian locus.
    struct Point {
        double kelvin, x, y;
    };
    const Point locus[] = {{1000, 0.6528, 0.3444}, {2000, 0.5267, 0.4133}, {3000, 0.4369, 0.4041},
                           {4000, 0.3805, 0.3768}, {5000, 0.3451, 0.3516}, {6500, 0.3135, 0.3236},
                           {10000, 0.2807, 0.2884}};
    for (const Point& p : locus) {
        const qd::Chromaticity c = qd::blackbodyChromaticity(p.kelvin);
        EXPECT_NEAR(c.x, p.x, 1e-3) << p.kelvin << " K";
        EXPECT_NEAR(c.y, p.y, 1e-3) << p.kelvin << " K";
        // The third coordinate is redundant: the three are fractions of X + Y + Z and have to add
        // up to 1.
        EXPECT_NEAR(c.x + c.y + c.z, 1.0f, 1e-6f) << p.kelvin << " K";
    }
    // No sample survives the rounding to single precision at 0 K.
    EXPECT_TRUE(std::isnan(qd::blackbodyChromaticity(0.0).x));
}

TEST(XyzToRgb, WhitePointIsNeutralAndPrimariesAreUnitVectors) {
    const qd::ColorSystem& cs = qd::kRec709;
    auto chroma = [](float x, float y) { return qd::Chromaticity{x, y, 1.0f - (x + y)}; };
    // The chromaticity goes in as if it were an XYZ colour, so its Y is yWhite and not 1. That is
    // why neutral white comes out as yWhite in each channel.
    const RGB white = qd::xyzToRgb(cs, chroma(cs.xWhite, cs.yWhite));
    EXPECT_NEAR(white.r, cs.yWhite, 1e-6f);
    EXPECT_NEAR(white.g, cs.yWhite, 1e-6f);
    EXPECT_NEAR(white.b, cs.yWhite, 1e-6f);
    const RGB red = qd::xyzToRgb(cs, chroma(cs.xRed, cs.yRed));
    EXPECT_GT(red.r, 1.0f);  // chromaticity, not luminance: saturated red comes out above 1
    EXPECT_NEAR(red.g, 0.0f, 1e-6f);
    EXPECT_NEAR(red.b, 0.0f, 1e-6f);
    const RGB blue = qd::xyzToRgb(cs, chroma(cs.xBlue, cs.yBlue));
    EXPECT_NEAR(blue.r, 0.0f, 1e-6f);
    EXPECT_NEAR(blue.g, 0.0f, 1e-6f);
    EXPECT_EQ(std::string(cs.name), "Rec709");
}

// One table for the whole test program: the build takes a while.
const std::vector<RGB>& table() {
    // The lambda runs on the first call only, and later tests share the result. LocalData holds a
    // bare pointer, so the vector must have its full size before the fill. The temperature starts
    // at 0 to show that the fill sets it.
    static const std::vector<RGB> t = [] {
        std::vector<RGB> entries(qd::kBlackbodyEntries);
        qd::BlackbodyLocalData data{entries.data(), 0.0};
        qd::fillBlackbodyTable(data);
        EXPECT_EQ(data.temperature, 15000.0);
        return entries;
    }();
    return t;
}

TEST(BlackbodyTable, EveryEntryIsTheDirectComputation) {
    // The table shares the per-wavelength terms; the direct routine works
    // each temperature out from scratch. They must agree bit for bit.
    const auto& t = table();
    for (int i = 0; i < qd::kBlackbodyEntries; ++i) {
        RGB c = qd::xyzToRgb(qd::kRec709, qd::blackbodyChromaticity(static_cast<double>(i)));
        // Written as a test for greater than zero, the clamp turns NaN into 0 as well as negative
        // channels. At 0 K the chromaticity is NaN, so entry 0 has to be black.
        c = {c.r > 0.0f ? c.r : 0.0f, c.g > 0.0f ? c.g : 0.0f, c.b > 0.0f ? c.b : 0.0f};
        ASSERT_TRUE(sameRGB(t[i], c)) << i << " K: " << str(t[i]) << " vs " << str(c);
    }
}

TEST(BlackbodyTable, ReferenceEntries) {
    const auto& t = table();
    int firstLit = 0;
    while (sameRGB(t[firstLit], {0.0f, 0.0f, 0.0f})) ++firstLit;
    EXPECT_GT(firstLit, 120);
    EXPECT_LT(firstLit, 160);
    EXPECT_TRUE(sameRGB(t[0], {0.0f, 0.0f, 0.0f}));

    EXPECT_NEAR(t[1000].r, 1.6f, 0.05f);
    EXPECT_NEAR(t[1000].g, 0.013f, 0.0005f);
    EXPECT_EQ(t[1000].b, 0.0f);
    // 6500 K lies close to the white point, and the coordinates add up to 1, so each channel is
    // about a third.
    for (float ch : {t[6500].r, t[6500].g, t[6500].b}) EXPECT_NEAR(ch, 1.0f / 3.0f, 0.02f);
    EXPECT_NEAR(t[15000].b / t[15000].r, 2.0f, 0.2f);
    EXPECT_NEAR(t[15000].r, 0.21f, 0.005f);
    EXPECT_NEAR(t[15000].b, 0.46f, 0.005f);
    // Comparisons with NaN are false, so this also proves that no NaN got into the table.
    for (const RGB& c : t) EXPECT_TRUE(c.r >= 0.0f && c.g >= 0.0f && c.b >= 0.0f);
}

TEST(BlackbodyIndex, StaysInTheTable) {
    struct Case {
        float kelvin;
        int index;
    };
    // The fraction is dropped, not rounded: 999.99 gives 999. Converting NaN, infinity or 1e30 to
    // int is undefined in C++, so the range has to be settled before the conversion. NaN goes to
    // the black entry 0, like the negatives.
    const Case cases[] = {{0.0f, 0}, {999.99f, 999}, {1000.0f, 1000}, {1000.7f, 1000}, {15000.0f, 15000},
                          {15000.9f, 15000}, {20000.0f, 15000}, {1e30f, 15000}, {kInf, 15000},
                          {-0.5f, 0}, {-1.0f, 0}, {-1e30f, 0}, {-kInf, 0}, {kNaN, 0}};
    for (const Case& c : cases) EXPECT_EQ(qd::blackbodyIndex(c.kelvin), c.index) << c.kelvin;
}

TEST(BlackbodyColor, PhysicalScale) {
    const auto& t = table();
    auto scaled = [](RGB c, float k) { return RGB{c.r * k, c.g * k, c.b * k}; };
    auto exitance = [](float kelvin, float exposure) {
        // The fourth power is taken in float and the rest in double, narrowed once. The
        // comparisons below are exact, so this order of rounding matters. For 1000 K and exposure
        // -20: 1e12 * 5.67e-8 is 56700, and divided by 2^20 that is about 0.054.
        const float t4 = (kelvin * kelvin) * (kelvin * kelvin);
        return static_cast<float>(static_cast<double>(std::pow(2.0f, exposure)) * (static_cast<double>(t4) * 5.67e-8));
    };
    qd::BlackbodyParams defaults;
    const float p1000 = exitance(1000.0f, -20.0f);
    EXPECT_NEAR(p1000, 0.054f, 0.001f);
    // The factor is the blend scale * intensity + (1 - intensity), written out for intensity 1.
    // The same form gives scale * 0.5 + 0.5 for intensity 0.5 in the cases below.
    EXPECT_TRUE(sameRGB(qd::blackbodyColor(t.data(), defaults), scaled(t[1000], p1000 * 1.0f + 0.0f)));

    struct Case {
        const char* what;
        // The initializers are positional: temperature, strength, physical intensity, physical
        // exposure.
        qd::BlackbodyParams p;
        RGB expected;
    };
    const Case cases[] = {
        {"intensity 0: table times strength", {6500.0f, 2.0f, 0.0f, -20.0f}, scaled(t[6500], 2.0f)},
        {"intensity below 0 is 0", {6500.0f, 1.0f, -1.0f, -20.0f}, t[6500]},
        {"intensity NaN skips the scale", {6500.0f, 1.0f, kNaN, -20.0f}, t[6500]},
        {"intensity 0.5 blends the scale toward 1", {3000.0f, 1.0f, 0.5f, -30.0f}, scaled(t[3000], exitance(3000.0f, -30.0f) * 0.5f + 0.5f)},
        {"fractional temperature: entry of its whole part, scale of itself", {999.5f, 1.0f, 1.0f, -20.0f}, scaled(t[999], exitance(999.5f, -20.0f) * 1.0f + 0.0f)},
        {"above the table: last entry, scale of the temperature", {30000.0f, 1.0f, 1.0f, -40.0f}, scaled(t[15000], exitance(30000.0f, -40.0f) * 1.0f + 0.0f)},
        {"negative temperature is black", {-500.0f, 1.0f, 1.0f, -20.0f}, {0.0f, 0.0f, 0.0f}},
        {"NaN temperature without the scale is black", {kNaN, 1.0f, 0.0f, -20.0f}, {0.0f, 0.0f, 0.0f}},
        {"NaN temperature with the scale is NaN", {kNaN, 1.0f, 1.0f, -20.0f}, {kNaN, kNaN, kNaN}},
        {"strength after the scale", {1000.0f, 3.0f, 1.0f, -20.0f}, scaled(scaled(t[1000], p1000 * 1.0f + 0.0f), 3.0f)},
    };
    for (const Case& c : cases) {
        // Table lookup and scale use the temperature separately: 30000 K reads entry 15000 but is
        // scaled by 30000 to the fourth power. A NaN temperature reads the black entry, which
        // stays black without the scale, while 0 * NaN makes it NaN with the scale.
        const RGB got = qd::blackbodyColor(t.data(), c.p);
        EXPECT_TRUE(sameRGB(got, c.expected)) << c.what << ": got " << str(got) << ", expected " << str(c.expected);
    }
}

TEST(BlackbodyNode, LooksUpItsOwnTable) {
    const auto& t = table();
    // Physical intensity 0 takes the scale out, so what remains is entry 6500, from the truncated
    // 6500.25, times strength 2.
    qdtest::Shader s(qdtest::oneNode("qdBlackbody", R"("temperature": 6500.25, "physicalIntensity": 0, "strength": 2)"));
    EXPECT_TRUE(sameRGB(s.evalRGB(), {t[6500].r * 2.0f, t[6500].g * 2.0f, t[6500].b * 2.0f}));
    qdtest::Shader defaults(qdtest::oneNode("qdBlackbody", ""));
    // The node's parameter defaults and the default members of BlackbodyParams are set apart from
    // each other; this holds them to the same colour.
    EXPECT_TRUE(sameRGB(defaults.evalRGB(), qd::blackbodyColor(t.data(), {})));
}

TEST(BlackbodyNode, FinishReleasesTheLocalData) {
    qdtest::Shader s(qdtest::oneNode("qdBlackbody", ""));
    // The pointer is taken before finish() and used again after it, so finish() has to clear the
    // local data while the node itself lives on.
    const Node* n = s.network().find("n");
    ASSERT_NE(AiNodeGetLocalData(n), nullptr);
    s.network().finish();
    EXPECT_EQ(AiNodeGetLocalData(n), nullptr);
}

TEST(BlackbodyNode, ReadsTemperatureIntensityStrengthExposure) {
    // The digits index the list of names in the order of evaluation: temperature,
    // physicalIntensity, strength, physicalExposure. The order of the list itself does not have to
    // match.
    EXPECT_EQ(colortest::evaluationOrder("qdBlackbody", {"temperature", "strength", "physicalIntensity", "physicalExposure"},
                                         {1000, 1, 1, -20}),
              "0 2 1 3 ");
}

}  // namespace

namespace {

TEST(BlackbodyExample, RampRunsFrom1000To12000KelvinAcrossU) {
    std::ifstream in(QD_SOURCE_DIR "/examples/blackbody-ramp.json");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    qdtest::Shader s(text.str());
    const auto& t = table();
    struct Point {
        float u;
        int kelvin;
    };
    // The middle point checks that the ramp is linear in kelvin: 1000 + 0.5 * 11000 is 6500. Whole
    // temperatures let the result be compared with one table entry.
    for (const Point& p : {Point{0.0f, 1000}, Point{0.5f, 6500}, Point{1.0f, 12000}}) {
        ShaderGlobals sg = qdhost::defaultShaderGlobals();
        sg.u = p.u;
        const RGB got = s.evalRGB(sg);
        const RGB e = t[p.kelvin];
        // The match is exact with the plain factor 2.5, so the example must leave the physical
        // scale out.
        EXPECT_TRUE(sameRGB(got, {e.r * 2.5f, e.g * 2.5f, e.b * 2.5f})) << "u " << p.u << ": " << str(got);
    }
}

}  // namespace
