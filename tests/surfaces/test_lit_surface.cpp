// The lit surface against closed forms: Lambert shading with shadows and
// its messages, the white furnace, indirect bounces, disk and quad lights
// over a plane, cosine and highlight rays alone converging to light
// sampling's result, and bounces keeping their own sample context.
#include <cmath>

#include "host/vecmath.h"
#include "image/textures.h"
#include "render/render.h"
#include "testing.h"

namespace {

using namespace qdhost;

std::unique_ptr<Scene> scene(const std::string& text) {
    return loadScene(parseJson(text, "scene"), qdtest::pluginRegistry(), "scene");
}

float meanRed(const Image& img) {
    double sum = 0.0;
    const size_t nc = img.channels.size();
    for (size_t k = 0; k < static_cast<size_t>(img.width) * img.height; ++k) sum += img.pixels[k * nc];
    return static_cast<float>(sum / (static_cast<double>(img.width) * img.height));
}

// The lit surface at chosen points of a sphere over a plane, lit from above.
class LitSurface : public ::testing::Test {
protected:
    void SetUp() override {
        scene_ = scene(R"({
          "lights": [{"type": "point", "position": [0, 10, 0], "intensity": 100}],
          "nodes": [{"name": "lit", "type": "qdsLitSurface",
                     "params": {"diffuseColor": [0.5, 0.25, 1], "specularWeight": 0, "indirectWeight": 0}}],
          "objects": [{"name": "s", "type": "sphere", "transform": {"translate": [0, 2, 0]}, "shader": "lit"},
                      {"name": "g", "type": "plane", "size": 20, "shader": "lit"}]})");
        thread_ = std::make_unique<ShadingThread>(*scene_, 0);
    }
    // Shades the camera sample of a ray straight down from (x, y, z); returns the color.
    RGB shadeDown(float x, float z, float y = 5.0f) {
        ShaderGlobals sg;
        RGB c{-1, -1, -1};
        EXPECT_TRUE(thread_->shadeCamera({x, y, z}, {0.0f, -1.0f, 0.0f}, sg, c));
        return c;
    }
    RGB message(const char* name) {
        const RGB* v = thread_->sample().messages.find(name);
        EXPECT_TRUE(v) << name;
        return v ? *v : RGB{-1, -1, -1};
    }
    std::unique_ptr<Scene> scene_;
    std::unique_ptr<ShadingThread> thread_;
};

TEST_F(LitSurface, LambertWithShadowsAndMessages) {
    // On the ground away from the sphere: irradiance 100 / 10^2 at normal incidence.
    const RGB open = shadeDown(5.0f, 0.0f);
    const float e = 100.0f / (std::pow(std::hypot(5.0f, 10.0f), 2.0f)) * (10.0f / std::hypot(5.0f, 10.0f));
    EXPECT_NEAR(open.r, 0.5f * e, 1e-5f);
    EXPECT_NEAR(open.b, 1.0f * e, 1e-5f);
    EXPECT_NEAR(message("qds_direct_diffuse_raw").g, e, 1e-5f);
    EXPECT_FLOAT_EQ(message("qds_diffuse_color").g, 0.25f);
    EXPECT_FLOAT_EQ(message("qds_direct_specular").r, 0.0f);
    EXPECT_FLOAT_EQ(message("qds_indirect_diffuse").r, 0.0f);
    // On the ground right under the sphere: in its shadow.
    EXPECT_FLOAT_EQ(shadeDown(0.0f, 0.0f, 0.5f).r, 0.0f);
    EXPECT_FLOAT_EQ(message("qds_direct_diffuse_raw").r, 0.0f);
}

TEST(Lighting, WhiteFurnaceReflectsTheAlbedo) {
    // An orthographic frame inside the sphere's outline: every pixel is the sphere.
    for (int depth : {1, 4}) {
        auto s = scene(R"({
          "options": {"resolution": [48, 48], "samples": 2, "filter": "box", "filterWidth": 1, "diffuseDepth": )" +
                       std::to_string(depth) + R"(},
          "camera": {"projection": "orthographic", "orthoWidth": 1.3, "position": [0, 0, 5]},
          "lights": [{"type": "environment", "color": [1, 1, 1]}],
          "nodes": [{"name": "lit", "type": "qdsLitSurface",
                     "params": {"diffuseColor": [0.8, 0.8, 0.8], "specularWeight": 0}}],
          "objects": [{"name": "s", "type": "sphere", "shader": "lit"}]})");
        EXPECT_NEAR(meanRed(render(*s, RenderSettings{})), 0.8f, 0.008f) << "diffuseDepth " << depth;
    }
}

TEST(Lighting, IndirectLightBouncesBetweenObjects) {
    // A sphere under a ceiling of white Lambert, lit from below by a disk:
    // with no bounce, the top of the sphere sees no light; with one, the
    // ceiling's light.
    const std::string text = R"({
      "options": {"resolution": [8, 8], "samples": 8, "diffuseDepth": %d},
      "camera": {"projection": "orthographic", "orthoWidth": 0.2, "position": [0, 3, 0], "lookAt": [0, 0, 0],
                 "up": [0, 0, -1]},
      "lights": [{"type": "disk", "radius": 2, "intensity": 1, "transform": {"rotate": [180, 0, 0], "translate": [0, -2, 0]}}],
      "nodes": [{"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": [1, 1, 1], "specularWeight": 0}},
                {"name": "ceiling", "type": "qdsLitSurface", "params": {"diffuseColor": [1, 1, 1], "specularWeight": 0}}],
      "objects": [{"name": "s", "type": "sphere", "radius": 0.5, "shader": "lit"},
                  {"name": "c", "type": "plane", "size": 40, "flipNormals": true, "shader": "ceiling",
                   "transform": {"translate": [0, 4, 0]}}]})";
    char buf[2048];
    std::snprintf(buf, sizeof buf, text.c_str(), 0);
    EXPECT_EQ(meanRed(render(*scene(buf), RenderSettings{})), 0.0f);
    std::snprintf(buf, sizeof buf, text.c_str(), 1);
    EXPECT_GT(meanRed(render(*scene(buf), RenderSettings{})), 0.02f);
}

TEST(Lighting, DiskOverAPlaneMatchesTheClosedForm) {
    // At the point under the centre of a disk of radius r at height h, a
    // Lambert plane of albedo rho shows rho L r^2 / (h^2 + r^2).
    struct Case {
        float r, h, rho, intensity;
        bool twoSided;
        float flipX;  // rotation about x: 180 turns the lit side up
    } cases[] = {
        {1.0f, 2.0f, 0.5f, 2.0f, false, 0.0f},
        {0.5f, 1.0f, 0.8f, 5.0f, false, 0.0f},
        {2.0f, 0.7f, 0.3f, 1.0f, false, 0.0f},
        {1.0f, 1.5f, 0.6f, 3.0f, true, 180.0f},   // two-sided: lit from its back too
        {1.0f, 1.5f, 0.6f, 3.0f, false, 180.0f},  // one-sided, facing away: dark
    };
    for (const Case& c : cases) {
        char text[1536];
        std::snprintf(text, sizeof text, R"({
          "options": {"resolution": [3, 3], "samples": 24, "diffuseDepth": 1},
          "camera": {"projection": "orthographic", "orthoWidth": 0.003, "position": [0, 5, 0], "lookAt": [0, 0, 0],
                     "up": [0, 0, -1]},
          "lights": [{"type": "disk", "radius": %g, "intensity": %g, "twoSided": %s, "visibleToCamera": false,
                      "transform": {"rotate": [%g, 0, 0], "translate": [0, %g, 0]}}],
          "nodes": [{"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": [%g, %g, %g], "specularWeight": 0}}],
          "objects": [{"name": "g", "type": "plane", "size": 100, "shader": "lit"}]})",
                      c.r, c.intensity, c.twoSided ? "true" : "false", c.flipX, c.h, c.rho, c.rho, c.rho);
        const float expected =
            c.flipX != 0.0f && !c.twoSided ? 0.0f : c.rho * c.intensity * c.r * c.r / (c.h * c.h + c.r * c.r);
        const float got = meanRed(render(*scene(text), RenderSettings{}));
        if (expected == 0.0f) EXPECT_EQ(got, 0.0f) << "r " << c.r << " h " << c.h;
        else EXPECT_NEAR(got, expected, 0.02f * expected) << "r " << c.r << " h " << c.h;
    }
}

TEST(Lighting, QuadOverAPlaneMatchesTheClosedForm) {
    // A square of side 2a at height h: the irradiance under its centre is
    // L * 4 * (a / sqrt(a^2 + h^2)) * atan(a / sqrt(a^2 + h^2)) (four corner
    // patches), and the plane shows rho / pi of it.
    const float a = 1.0f, h = 1.0f, rho = 0.5f, L = 2.0f;
    const float k = a / std::sqrt(a * a + h * h);
    const float expected = rho / 3.14159265f * L * 4.0f * k * std::atan(k);
    auto s = scene(R"({
      "options": {"resolution": [3, 3], "samples": 24},
      "camera": {"projection": "orthographic", "orthoWidth": 0.003, "position": [0, 5, 0], "lookAt": [0, 0, 0],
                 "up": [0, 0, -1]},
      "lights": [{"type": "quad", "size": 2, "intensity": 2, "transform": {"rotate": [0, 30, 0], "translate": [0, 1, 0]}}],
      "nodes": [{"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": [0.5, 0.5, 0.5], "specularWeight": 0}}],
      "objects": [{"name": "g", "type": "plane", "size": 100, "shader": "lit"}]})");
    EXPECT_NEAR(meanRed(render(*s, RenderSettings{})), expected, 0.02f * expected);
}

TEST(Lighting, CosineRaysAloneConvergeToLightSampling) {
    // Without light samples (sampleAreaLights false) the cosine and
    // highlight rays carry every area light and the environment at full
    // weight: the same mean at many samples. A weight kept, or a light
    // sample kept beside full-weight rays, is off by far more than the
    // noise at 32 x 32 samples per pixel.
    struct Case {
        const char* what;
        std::string text;
        Region crop;
    } cases[] = {
        {"the lookdev sky (a small sun) on a diffuse sphere", R"({
          "options": {"resolution": [128, 128], "samples": 32, "filter": "box", "filterWidth": 1, "diffuseDepth": 0},
          "camera": {"position": [0, 1, 4], "lookAt": [0, 1, 0], "fov": 32},
          "lights": [{"type": "environment", "file": ")" QD_SOURCE_DIR R"(/examples/scenes/lookdev/sky.exr"}],
          "nodes": [{"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": [0.7, 0.7, 0.7], "specularWeight": 0}}],
          "objects": [{"name": "ball", "type": "sphere", "transform": {"translate": [0, 1, 0]}, "shader": "lit"},
                      {"name": "ground", "type": "plane", "size": 20, "shader": "lit"}]})",
         {76, 32, 100, 56}},
        {"a disk light over a plane, diffuse and highlight", R"({
          "options": {"resolution": [64, 64], "samples": 32, "filter": "box", "filterWidth": 1},
          "camera": {"projection": "orthographic", "orthoWidth": 1, "position": [0, 3, 3], "lookAt": [0, 0, 0]},
          "lights": [{"type": "disk", "radius": 1, "intensity": 2, "visibleToCamera": false,
                      "transform": {"translate": [0, 1.5, -1.5]}}],
          "nodes": [{"name": "lit", "type": "qdsLitSurface",
                     "params": {"diffuseColor": [0.5, 0.5, 0.5], "specularWeight": 0.5, "specularExponent": 10}}],
          "objects": [{"name": "ground", "type": "plane", "size": 20, "shader": "lit"}]})",
         {20, 20, 44, 44}},
    };
    auto textures = makeTextureService();
    for (const Case& c : cases) {
        auto s = loadScene(parseJson(c.text, "scene"), qdtest::pluginRegistry(), "scene", textures.get());
        RenderSettings settings;
        settings.region = c.crop;
        const Image mis = render(*s, settings);
        s->options.sampleAreaLights = false;
        const Image cosine = render(*s, settings);
        const size_t nc = mis.channels.size(), count = static_cast<size_t>(mis.width) * mis.height;
        for (size_t ch = 0; ch < 3; ++ch) {
            double a = 0.0, b = 0.0;
            for (size_t k = 0; k < count; ++k) {
                a += mis.pixels[k * nc + ch];
                b += cosine.pixels[k * nc + ch];
            }
            ASSERT_GT(a, 0.0) << c.what;
            EXPECT_NEAR(b / a, 1.0, 0.04) << c.what << ", channel " << mis.channels[ch];
        }
    }
}

TEST(Lighting, ABounceKeepsTheMessagesOfTheSampleThatTracedIt) {
    // A red lit sphere over a yellow-green lit plane: the bounce from the
    // sphere shades the plane, whose lit surface publishes its own diffuse
    // color in its own context.
    auto s = scene(R"({
      "options": {"diffuseDepth": 1},
      "lights": [{"type": "environment", "color": [1, 1, 1]}],
      "nodes": [{"name": "red", "type": "qdsLitSurface", "params": {"diffuseColor": [1, 0, 0]}},
                {"name": "green", "type": "qdsLitSurface", "params": {"diffuseColor": [0.5, 1, 0]}}],
      "objects": [{"name": "s", "type": "sphere", "shader": "red", "transform": {"translate": [0, 1.01, 0]}},
                  {"name": "g", "type": "plane", "size": 20, "shader": "green"}]})");
    ShadingThread thread(*s, 0);
    float indirect = 0.0f;
    for (int k = 0; k < 64; ++k) {
        thread.beginPath(0, 0, k);
        ShaderGlobals sg;
        RGB c;
        ASSERT_TRUE(thread.shadeCamera({0.0f, 0.005f, 0.0f}, {0.0f, 1.0f, 0.0f}, sg, c));  // the sphere's bottom
        const RGB* diffuse = thread.sample().messages.find("qds_diffuse_color");
        ASSERT_TRUE(diffuse);
        EXPECT_EQ(diffuse->r, 1.0f);
        EXPECT_EQ(diffuse->g, 0.0f);
        indirect += thread.sample().messages.find("qds_indirect_diffuse")->r;
    }
    EXPECT_GT(indirect, 0.0f);  // the bottom sees the plane's light
}

}  // namespace
