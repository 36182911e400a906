// Lights and the camera: lights seen by the camera as asked, the
// environment's sampling distribution, depth of field, the orthographic
// frame and the texture footprint of camera hits.
#include <cmath>
#include <random>

#include "host/vecmath.h"
#include "render/environment.h"
#include "render/render.h"
#include "testing.h"

namespace {

using namespace qdhost;

std::unique_ptr<Scene> scene(const std::string& text) {
    return loadScene(parseJson(text, "scene"), qdtest::pluginRegistry(), "scene");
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

// An area light aimed with lookAt is the light its equivalent transform
// gives: the same centre, lit side, extents and area; bad aims are errors.
TEST(Lighting, AreaLightsAimWithLookAt) {
    const Light aimed = scene(R"({"lights": [{"type": "quad", "size": [2, 1],
        "position": [0, 4, 3], "lookAt": [0, 0, 3]}]})")->lights[0];
    const Light moved = scene(R"({"lights": [{"type": "quad", "size": [2, 1],
        "transform": {"translate": [0, 4, 3]}}]})")->lights[0];
    qdtest::expectVec(aimed.center, moved.center);
    qdtest::expectVec(aimed.normal, {0.0f, -1.0f, 0.0f}, "lit side", 1e-6f);
    EXPECT_FLOAT_EQ(aimed.area, moved.area);
    // Aimed straight down, the untransformed light's own frame.
    qdtest::expectVec(aimed.axisU, moved.axisU, "width", 1e-6f);
    qdtest::expectVec(aimed.axisV, moved.axisV, "depth", 1e-6f);
    const Light side = scene(R"({"lights": [{"type": "disk", "radius": 0.5,
        "position": [3, 1, 0], "lookAt": [0, 1, 0], "twoSided": true}]})")->lights[0];
    qdtest::expectVec(side.normal, {-1.0f, 0.0f, 0.0f}, "lit side", 1e-6f);
    EXPECT_NEAR(side.axisU.y, 0.0f, 1e-6f);  // horizontal
    EXPECT_NEAR(side.area, 3.14159265f * 0.25f, 1e-5f);
    const std::pair<const char*, const char*> bad[] = {
        {R"({"type": "quad", "lookAt": [0, 0, 0]})", "position and lookAt are the same point"},
        {R"({"type": "quad", "position": [0, 3, 0], "lookAt": [0, 0, 0], "up": [0, 2, 0]})",
         "key 'up': must not be parallel"},
        {R"({"type": "quad", "lookAt": [0, 0, 0], "transform": {"translate": [0, 1, 0]}})",
         "give a transform or lookAt, not both"},
        {R"({"type": "disk", "position": [0, 3, 0]})", "key 'position': goes with lookAt"},
    };
    for (const auto& [light, message] : bad) {
        try {
            scene(std::string(R"({"lights": [)") + light + "]}");
            ADD_FAILURE() << light;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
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

}  // namespace
