// Colour management of the image layer: the built-in configuration's views
// against OpenColorIO's own transforms, the choice of configuration, and
// errors naming what is missing.
#include <OpenColorIO/OpenColorIO.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "host/input_error.h"
#include "image/color_management.h"
#include "testing.h"

namespace {

namespace OCIO = OCIO_NAMESPACE;
using qdhost::DisplayTransform;
using qdhost::ImageEncoding;
using qdhost::InputError;

// Tests pick the configuration themselves.
class ColorManagement : public ::testing::Test {
protected:
    // An OCIO variable inherited from the shell would select another configuration, and the
    // expectations on the built-in one would then fail.
    void SetUp() override { unsetenv("OCIO"); }
    // One test sets OCIO itself, so it is removed again before later tests in the same process.
    void TearDown() override { unsetenv("OCIO"); }
};

// Gives 601 RGB triples whose red runs from -0.1 to 1.2. Green is half of red and blue a quarter,
// so swapped or mixed channels would show up as wrong values.
std::vector<float> ramp() {
    std::vector<float> rgb;
    for (int k = 0; k <= 600; ++k) {
        const float v = -0.1f + 1.3f * static_cast<float>(k) / 600.0f;  // through both segments, past 1
        rgb.insert(rgb.end(), {v, v * 0.5f, v * 0.25f});
    }
    return rgb;
}

TEST_F(ColorManagement, StandardViewIsOpenColorIOsSrgbCurve) {
    const DisplayTransform standard(ImageEncoding{});
    EXPECT_EQ(standard.display(), "sRGB");
    EXPECT_EQ(standard.view(), "Standard");
    EXPECT_EQ(standard.viewSpace(), "sRGB");
    EXPECT_EQ(standard.sceneLinearSpace(), "lin_rec709");
    std::vector<float> ours = ramp();
    // apply counts pixels, not floats: the ramp's 1803 floats are 601 pixels.
    standard.apply(ours.data(), ours.size() / 3);

    // The sRGB encoding as OpenColorIO defines it, outside any configuration.
    auto curve = OCIO::ExponentWithLinearTransform::Create();
    curve->setGamma({2.4, 2.4, 2.4, 1.0});
    curve->setOffset({0.055, 0.055, 0.055, 0.0});
    // The transform's forward direction decodes to linear, so the inverse is the one that encodes.
    // Gamma 1 and offset 0 in the fourth place leave alpha as it is.
    curve->setDirection(OCIO::TRANSFORM_DIR_INVERSE);
    auto cpu = OCIO::Config::CreateRaw()->getProcessor(curve)->getDefaultCPUProcessor();
    std::vector<float> reference = ramp();
    // The descriptor only points at the vector's memory, laid out as one row of 601 three-channel
    // pixels. The processor overwrites it in place, so reference must outlive the apply call.
    OCIO::PackedImageDesc desc(reference.data(), static_cast<long>(reference.size() / 3), 1, 3);
    cpu->apply(desc);
    for (size_t k = 0; k < ours.size(); ++k) EXPECT_NEAR(ours[k], reference[k], 1e-6f) << k;

    // Scene-linear 0.5 is the familiar 188 of 255; 0.18 is 118.
    float grey[6] = {0.5f, 0.5f, 0.5f, 0.18f, 0.18f, 0.18f};
    standard.apply(grey, 2);
    EXPECT_NEAR(grey[0] * 255.0f, 187.5f, 0.5f);
    EXPECT_NEAR(grey[3] * 255.0f, 117.9f, 0.5f);
}

// The tone-mapping view is OpenColorIO's ACES 1.0 SDR-video output transform:
// it rises monotonically, keeps black, puts mid grey a little darker than
// the standard view and rolls highlights off below white where the standard
// view clips. Exposure scales the scene-linear values before any view.
TEST_F(ColorManagement, ToneMappingViewAndExposure) {
    ImageEncoding e;
    e.view = "ACES 1.0 SDR-video";
    const DisplayTransform aces(e);
    EXPECT_EQ(aces.view(), "ACES 1.0 SDR-video");
    EXPECT_EQ(aces.viewSpace(), "sRGB - Display");
    std::vector<float> grey;
    for (float v : {0.0f, 0.01f, 0.18f, 1.0f, 4.0f, 16.0f, 64.0f}) grey.insert(grey.end(), {v, v, v});
    aces.apply(grey.data(), grey.size() / 3);
    EXPECT_NEAR(grey[0], 0.0f, 2e-3f);
    for (size_t k = 3; k < grey.size(); k += 3) EXPECT_GT(grey[k], grey[k - 3]) << k / 3;
    EXPECT_GT(grey[6], 0.3f);   // mid grey
    EXPECT_LT(grey[6], 0.46f);  // the standard view's 0.46
    EXPECT_LT(grey[15], 1.0f);  // 16 is not yet white
    EXPECT_GT(grey[15], 0.9f);

    ImageEncoding brighter;
    brighter.exposure = 1.0f;
    float once[3] = {0.1f, 0.2f, 0.3f}, doubled[3] = {0.2f, 0.4f, 0.6f};
    DisplayTransform(brighter).apply(once, 1);
    DisplayTransform(ImageEncoding{}).apply(doubled, 1);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(once[c], doubled[c]);
}

TEST_F(ColorManagement, RawViewLeavesValues) {
    ImageEncoding e;
    e.view = "raw";  // names compare without case
    const DisplayTransform raw(e);
    EXPECT_EQ(raw.view(), "Raw");
    EXPECT_EQ(raw.viewSpace(), "raw");
    std::vector<float> values = ramp();
    raw.apply(values.data(), values.size() / 3);
    // Exact equality is meant: the ramp holds values below 0 and above 1, so a clamp would be
    // caught as well as a curve.
    EXPECT_EQ(values, ramp());
}

// The input spaces of the built-in configuration decode as the colour
// nodes do (sRGB, Cineon, LogC): checked at a few code values.
TEST_F(ColorManagement, InputSpacesDecodeTheNodesCurves) {
    // The built-in configuration's text is handed straight to OpenColorIO, so its colour spaces
    // are checked without going through DisplayTransform.
    std::istringstream text(qdhost::builtinColorConfig());
    auto config = OCIO::Config::CreateFromStream(text);
    struct Case {
        const char* space;
        float code, linear;
    };
    const Case cases[] = {
        {"sRGB", 0.735356f, 0.5f},
        {"Cineon", 685.0f / 1023.0f, 1.0f},  // white
        {"Cineon", 95.0f / 1023.0f, 0.0f},   // black
        {"Cineon", 0.05f, 0.0f},             // below black: clamped
        {"LogC", 0.391007f, 0.18f},          // mid grey at EI 800
    };
    for (const Case& c : cases) {
        auto cpu = config->getProcessor(c.space, "lin_rec709")->getDefaultCPUProcessor();
        // All three channels get the same code value and only red is compared. For example, sRGB
        // 0.735356 must come back as 0.5 within 0.0002.
        float rgb[3] = {c.code, c.code, c.code};
        cpu->applyRGB(rgb);
        EXPECT_NEAR(rgb[0], c.linear, 2e-4f) << c.space << " at " << c.code;
    }
}

TEST_F(ColorManagement, ConfigurationFromOptionOrEnvironment) {
    // A configuration whose only display encodes with gamma 2.2 by its
    // default view.
    const std::string file = qdtest::writeTempFile("other.ocio", R"(ocio_profile_version: 2
roles: {default: linear, scene_linear: linear, data: raw}
file_rules: [!<Rule> {name: Default, colorspace: default}]
displays:
  TV:
    - !<View> {name: Video, colorspace: video}
colorspaces:
  - !<ColorSpace> {name: linear, isdata: false}
  - !<ColorSpace> {name: raw, isdata: true}
  - !<ColorSpace>
    name: video
    to_scene_reference: !<ExponentTransform> {value: 2.2}
)");
    // Both ways of choosing the file must lead to the same configuration, display and view. The
    // video space declares its decoding as a power of 2.2, so the view applies the inverse: 0.5
    // becomes 0.5^(1/2.2), about 0.730.
    auto check = [&](const DisplayTransform& t) {
        EXPECT_EQ(t.config(), file);
        EXPECT_EQ(t.display(), "TV");
        EXPECT_EQ(t.view(), "Video");
        float rgb[3] = {0.5f, 0.5f, 0.5f};
        t.apply(rgb, 1);
        EXPECT_NEAR(rgb[0], std::pow(0.5f, 1.0f / 2.2f), 1e-5f);
    };
    ImageEncoding byOption;
    byOption.colorConfig = file;
    check(DisplayTransform(byOption));
    // The last argument lets setenv replace an existing value. The variable stays set for the rest
    // of this test, until TearDown removes it.
    setenv("OCIO", file.c_str(), 1);
    check(DisplayTransform(ImageEncoding{}));
    // The option wins over the environment.
    ImageEncoding builtin;
    builtin.colorConfig = "";
    EXPECT_EQ(DisplayTransform(builtin).config(), file);
}

TEST_F(ColorManagement, ErrorsNameWhatIsMissing) {
    struct Case {
        ImageEncoding encoding;
        std::string message;
    };
    const std::string garbage = qdtest::writeTempFile("garbage.ocio", "this: [is not\n");
    const Case cases[] = {
        {{"", "P3", "", 0}, "display 'P3': colour configuration qd-default (built in) has 'sRGB'"},
        {{"", "", "Filmic", 0}, "view 'Filmic': display 'sRGB' of colour configuration qd-default (built in) has "
                                "'Standard', 'ACES 1.0 SDR-video', 'Raw'"},
        {{"/no/such.ocio", "", "", 0}, "colorConfig '/no/such.ocio': not a usable OpenColorIO configuration"},
        {{garbage, "", "", 0}, "colorConfig '" + garbage + "': not a usable OpenColorIO configuration"},
    };
    for (const Case& c : cases) {
        try {
            DisplayTransform t(c.encoding);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

}  // namespace
