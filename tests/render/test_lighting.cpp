// Lighting and the camera against closed forms: the white furnace, a disk
// light over a plane, the environment's sampling distribution, depth of
// field, the orthographic frame, bounces keeping their own sample context,
// and cosine and highlight rays alone converging to light sampling's result.
#include <cmath>
#include <random>

#include "host/vecmath.h"
#include "image/textures.h"
#include "render/environment.h"
#include "render/host_types.h"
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

TEST(Lighting, CameraSeesLightsAndTheEnvironmentAsAsked) {
    auto s = scene(R"({
      "options": {"resolution": [4, 4], "samples": 1},
      "camera": {"projection": "orthographic", "orthoWidth": 0.1},
      "background": [0.25, 0.5, 0.75],
      "lights": [{"type": "environment", "color": [2, 2, 2], "visibleToCamera": false},
                 {"type": "quad", "size": 1, "color": [1, 0.5, 0], "intensity": 3,
                  "transform": {"rotate": [-90, 0, 0], "translate": [0, 0, -1]}}],
      "objects": []})");
    const Image img = render(*s, RenderSettings{});
    EXPECT_FLOAT_EQ(img.pixels[0], 3.0f);  // the quad's lit side faces the camera (+z)
    EXPECT_FLOAT_EQ(img.pixels[1], 1.5f);
    EXPECT_FLOAT_EQ(img.pixels[3], 1.0f);
    // From behind, the one-sided quad is not seen; the environment is hidden: the background.
    auto back = scene(R"({
      "options": {"resolution": [4, 4], "samples": 1},
      "camera": {"projection": "orthographic", "orthoWidth": 0.1, "position": [0, 0, -5]},
      "background": [0.25, 0.5, 0.75],
      "lights": [{"type": "environment", "color": [2, 2, 2], "visibleToCamera": false},
                 {"type": "quad", "size": 1, "transform": {"rotate": [-90, 0, 0], "translate": [0, 0, -1]}}],
      "objects": []})");
    const Image b = render(*back, RenderSettings{});
    EXPECT_FLOAT_EQ(b.pixels[0], 0.25f);
    EXPECT_FLOAT_EQ(b.pixels[2], 0.75f);
}

// The environment's distribution: its samples' densities are those pdf()
// reports, and weighting by them integrates the map's radiance times a
// cosine to the sum over its texels.
TEST(Environment, SamplingDensityIntegratesTheMap) {
    const int w = 64, h = 32;
    std::vector<float> rgb(static_cast<size_t>(w) * h * 3, 0.05f);
    for (int j = 4; j < 7; ++j)  // a bright patch high in the sky
        for (int i = 40; i < 43; ++i)
            for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(j) * w + i) * 3 + c] = 200.0f;
    const EnvironmentMap map(w, h, rgb);
    // The cosine-weighted integral over the upper hemisphere, texel by
    // texel (fine sub-steps of each texel's solid angle).
    const float kPi = 3.14159265f;
    double exact = 0.0;
    const int sub = 8;
    for (int j = 0; j < h * sub; ++j) {
        const double theta = kPi * (j + 0.5) / (h * sub);
        for (int i = 0; i < w * sub; ++i) {
            const double phi = 2.0 * kPi * ((i + 0.5) / (w * sub) - 0.5);
            const Vec3 d{static_cast<float>(std::sin(theta) * std::sin(phi)), static_cast<float>(std::cos(theta)),
                         static_cast<float>(-std::sin(theta) * std::cos(phi))};
            if (d.y > 0.0f)
                exact += map.radiance(d).r * d.y * std::sin(theta) * (kPi / (h * sub)) * (2.0 * kPi / (w * sub));
        }
    }
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> uni(0.0f, 0x1.fffffep-1f);
    double estimate = 0.0;
    const int n = 400000;
    int mismatched = 0;
    for (int k = 0; k < n; ++k) {
        Vec3 d;
        float pdf;
        ASSERT_TRUE(map.sample(uni(gen), uni(gen), d, pdf));
        if (std::fabs(map.pdf(d) - pdf) > 1e-3f * pdf) ++mismatched;
        if (d.y > 0.0f) estimate += map.radiance(d).r * d.y / pdf;
    }
    EXPECT_LT(mismatched, n / 1000);  // texel edges may round either way
    EXPECT_NEAR(estimate / n, exact, 0.01 * exact);
    // A black map has nothing to sample.
    const EnvironmentMap black(4, 2, std::vector<float>(24, 0.0f));
    Vec3 d;
    float pdf;
    EXPECT_FALSE(black.sample(0.5f, 0.5f, d, pdf));
}

// The second moment of the red channel about its centroid along x, in pixels^2.
double varianceX(const Image& img) {
    const size_t nc = img.channels.size();
    double sum = 0.0, mx = 0.0, mxx = 0.0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double v = img.pixels[(static_cast<size_t>(y) * img.width + x) * nc];
            const double px = x + 0.5;
            sum += v;
            mx += v * px;
            mxx += v * px * px;
        }
    mx /= sum;
    return mxx / sum - mx * mx;
}

TEST(Camera, DepthOfFieldSpreadsByTheCircleOfConfusion) {
    // A small disk light facing the camera on black, its size in pixels the
    // same at every depth. Blurs add variances, and a uniform disk of
    // diameter c has variance c^2 / 16 along x: the blur's diameter is
    // 4 sqrt(var(lens) - var(pinhole)).
    const int size = 64;
    const float fov = 30.0f, aperture = 0.6f, focus = 10.0f;
    const float tanHalf = std::tan(fov * 0.5f * 3.14159265f / 180.0f);
    auto frame = [&](float z, float lens) {
        char text[1536];
        std::snprintf(text, sizeof text, R"({
          "options": {"resolution": [%d, %d], "samples": 24, "filter": "box", "filterWidth": 1},
          "camera": {"position": [0, 0, 0], "lookAt": [0, 0, -1], "fov": %g, "aperture": %g, "focusDistance": %g},
          "lights": [{"type": "disk", "radius": %g, "transform": {"rotate": [-90, 0, 0], "translate": [0, 0, %g]}}],
          "objects": []})",
                      size, size, fov, lens, focus, 0.005f * z, -z);
        return varianceX(render(*scene(text), RenderSettings{}));
    };
    for (float z : {10.0f, 6.0f, 16.0f}) {
        const double blur = 4.0 * std::sqrt(std::max(0.0, frame(z, aperture) - frame(z, 0.0f)));
        // The lens radius times |1 - F / z| on the focus plane, in pixels, twice.
        const double expected = 2.0 * aperture * std::fabs(1.0 - focus / z) * size / (2.0 * focus * tanHalf);
        EXPECT_NEAR(blur, expected, 1.0) << "disk at depth " << z;
        if (z == focus) EXPECT_LT(blur, 1.0) << "in focus";
        else EXPECT_GT(blur, 4.0) << "out of focus";
    }
}

TEST(Camera, OrthographicFrameIsTheSameAtAnyDistance) {
    // A unit sphere in a frame 4 wide and 3 high covers pi / 12 of it, near or far.
    for (float distance : {3.0f, 50.0f}) {
        char text[512];
        std::snprintf(text, sizeof text, R"({
          "options": {"resolution": [160, 120], "samples": 2, "transparent": true},
          "camera": {"projection": "orthographic", "orthoWidth": 4, "position": [0, 0, %g]},
          "objects": [{"name": "s", "type": "sphere"}]})",
                      distance);
        const Image img = render(*scene(text), RenderSettings{});
        double alpha = 0.0;
        for (size_t k = 0; k < static_cast<size_t>(img.width) * img.height; ++k) alpha += img.pixels[k * 4 + 3];
        EXPECT_NEAR(alpha / (img.width * img.height), 3.14159265 / 12.0, 0.003) << "at distance " << distance;
    }
}

TEST(Camera, HitsCarryTheirTextureFootprint) {
    // A plane of size 8 (u across x, v along -z) under an orthographic
    // camera 2 wide at 100 pixels: each pixel steps u by 2 / 100 / 8.
    auto s = scene(R"({
      "options": {"resolution": [100, 100]},
      "camera": {"projection": "orthographic", "orthoWidth": 2, "position": [0, 5, 0], "lookAt": [0, 0, 0],
                 "up": [0, 0, -1]},
      "objects": [{"name": "g", "type": "plane", "size": 8}]})");
    const CameraRays camera(s->camera, 100, 100);
    ShadingThread thread(*s, 0);
    ShaderGlobals sg;
    ASSERT_TRUE(thread.traceCamera(camera.ray(30.5f, 60.5f, 0.5f, 0.5f), sg));
    EXPECT_NEAR(sg.dudx, 0.0025f, 1e-6f);
    EXPECT_NEAR(sg.dvdy, -0.0025f, 1e-6f);  // raster y runs down the frame, towards +z, v decreases
    EXPECT_NEAR(sg.dudy, 0.0f, 1e-6f);
    EXPECT_NEAR(sg.dvdx, 0.0f, 1e-6f);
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
