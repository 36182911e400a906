// What is no radiance: texels of environment maps that are NaN, infinite or
// negative are repaired when the map loads, with one warning; a pixel of
// NaN colour never reaches an image unreported.
#include <cmath>
#include <filesystem>
#include <limits>

#include "image/image_io.h"
#include "image/textures.h"
#include "render/environment.h"
#include "render/render.h"
#include "testing.h"

namespace {

using namespace qdhost;
using qdtest::kInf;
using qdtest::kNaN;

// Each case is repaired in place and compared with the expected values and with one count per kind
// of bad value. The counts don't overlap: -inf counts as infinite and not as negative, so the
// third case gives 2 infinite and 1 negative.
TEST(Radiance, RepairsNanInfinityAndNegativeValues) {
    struct Case {
        std::vector<float> in, out;
        size_t nan, infinite, negative;
    };
    const Case cases[] = {
        {{0.5f, 2.0f, 0.0f}, {0.5f, 2.0f, 0.0f}, 0, 0, 0},
        {{kNaN, 1.0f, 3.0f}, {0.0f, 1.0f, 3.0f}, 1, 0, 0},
        // +inf becomes the largest finite value, -inf and negatives 0.
        {{kInf, 1.0f, 3.0f, -kInf, -0.5f, 7.0f}, {7.0f, 1.0f, 3.0f, 0.0f, 0.0f, 7.0f}, 0, 2, 1},
        {{kInf, kNaN, -1.0f}, {0.0f, 0.0f, 0.0f}, 1, 1, 1},  // nothing finite and positive: 0
        {{std::numeric_limits<float>::max(), kInf, 0.0f},
         {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), 0.0f}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // Repair overwrites its argument, so it works on a copy of the const case. Comparing with
        // == is enough because no expected output holds a NaN, which would never equal itself.
        std::vector<float> v = c.in;
        const RadianceRepairs r = repairRadiance(v);
        EXPECT_EQ(v, c.out);
        EXPECT_EQ(r.nan, c.nan);
        EXPECT_EQ(r.infinite, c.infinite);
        EXPECT_EQ(r.negative, c.negative);
        EXPECT_EQ(r.total(), c.nan + c.infinite + c.negative);
    }
}

// A 64 x 32 sky of 0.5, with NaN in 1 texel of 64 (1.6%), and a few
// infinite and negative ones.
std::string brokenSky() {
    Image img;
    img.width = 64;
    img.height = 32;
    img.channels = {"R", "G", "B"};
    img.pixels.assign(64 * 32 * 3, 0.5f);
    // The step of 192 floats is one row of 64 RGB texels, so the green of the first texel in each
    // of the 32 rows becomes NaN. The indices set below are not of the form 192n + 1, so the
    // counts stay at 32 NaN, 2 infinite and 1 negative: the 35 the warning test expects.
    for (size_t k = 0; k < img.pixels.size(); k += 3 * 64) img.pixels[k + 1] = kNaN;
    img.pixels[300] = kInf;
    img.pixels[301] = -kInf;
    img.pixels[600] = -2.0f;
    // This has to exceed the 0.5 of the sky, as it is the value that replaces the +inf at index
    // 300 and the 4 quoted in the warning.
    img.pixels[900] = 4.0f;  // the largest finite value
    // The empty file is written only to obtain a path; the image then goes to that path.
    const std::string path = qdtest::writeTempFile("broken-sky.exr", "");
    writeImage(path, img);
    return path;
}

TEST(Radiance, AnEnvironmentMapsBrokenTexelsAreRepairedWithOneWarning) {
    // Declared before the scene, so it is destroyed after it; the loader is handed only a raw
    // pointer.
    auto service = makeTextureService();
    const std::string sky = brokenSky();
    const std::string text = R"({
      "options": {"resolution": [48, 32], "samples": 2, "diffuseDepth": 1},
      "lights": [{"type": "environment", "file": ")" + sky + R"("}],
      "nodes": [{"name": "lit", "type": "qdsLitSurface"}],
      "objects": [{"name": "ball", "type": "sphere", "shader": "lit", "transform": {"translate": [0, 0, -3]}}]})";
    // Has to exist before the load, since that is when the repair warning is raised.
    qdtest::Warnings warnings;
    const auto scene = loadScene(parseJson(text, "scene"), qdtest::pluginRegistry(), "scene", service.get());
    ASSERT_EQ(warnings.items.size(), 1u);
    EXPECT_EQ(warnings.items[0],
              "scene: lights[0], key 'file': 35 texel values are no radiance (32 NaN, 2 infinite, 1 negative): "
              "NaN and negative values read as 0, infinity as the image's largest value, 4");
    // Emptied so that the last check covers warnings from rendering alone.
    warnings.items.clear();
    const Image img = render(*scene, RenderSettings{});
    for (const float v : img.pixels) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f) << v;
    // The streamed message is evaluated only on failure, so items[0] is not read while the list is
    // empty.
    EXPECT_TRUE(warnings.items.empty()) << warnings.items[0];
}

// A sphere shaded NaN (the remap of a NaN input) in the middle of the frame.
const char* kNanBall = R"({
      "options": {"resolution": [24, 16], "samples": 1},
      "nodes": [{"name": "nan", "type": "qdRemapFloat", "params": {"input": "nan"}}],
      "objects": [{"name": "wall", "type": "plane", "size": 100, "transform": {"rotate": [90, 0, 0], "translate": [0, 0, -20]}},
                  {"name": "ball", "type": "sphere", "shader": "nan", "transform": {"translate": [0, 0, -4]}}]})";

TEST(Radiance, PixelsOfNanColourAreCountedAndTheFirstNamed) {
    const auto scene = loadScene(parseJson(kNanBall, "scene"), qdtest::pluginRegistry(), "scene");
    // The whole frame, then a crop whose left edge is just right of the centre column 12, so it
    // still cuts through the ball.
    for (const Region region : {Region{}, Region{13, 5, 24, 16}}) {
        // A fresh collector for each render, so exactly one warning is expected each time.
        qdtest::Warnings warnings;
        RenderSettings settings;
        settings.region = region;
        const Image img = render(*scene, settings);
        // The count and the first pixel in the frame, from the image itself.
        size_t count = 0;
        int firstX = -1, firstY = -1;
        // Row by row from the top, left to right: this order defines which pixel is the first.
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (std::isnan(img.pixels[(static_cast<size_t>(y) * img.width + x) * 4])) {
                    if (count++ == 0) {
                        // The image's own coordinates start at the crop's corner while the warning
                        // uses those of the frame: a crop pixel (0, 3) is reported as x 13, y 8.
                        firstX = x + region.x0;
                        firstY = y + region.y0;
                    }
                }
        // Without a NaN pixel in view the comparison below would prove nothing.
        ASSERT_GT(count, 0u);
        ASSERT_EQ(warnings.items.size(), 1u);
        EXPECT_EQ(warnings.items[0], std::to_string(count) + " pixels of NaN colour (not a number), the first at x " +
                                         std::to_string(firstX) + ", y " + std::to_string(firstY) +
                                         ", where a camera ray met object 'ball'");
    }
}

TEST(Radiance, NanNeverReachesAFileSilently) {
    // The file is made only to learn the temporary directory, where the tool's output will go.
    const std::string dir = std::filesystem::path(qdtest::writeTempFile("x", "")).parent_path().string();
    // EXR can store a NaN in its float channels and PNG cannot, yet both have to give the warning.
    for (const std::string out : {"nan.exr", "nan.png"}) {
        const std::string scene = qdtest::writeTempFile("nan-ball.json", kNanBall);
        const qdtest::ToolRun run = qdtest::runTool("qdrender", {"--quiet", "--output", dir + "/" + out, scene});
        // NaN pixels are reported but don't fail the run, and --quiet doesn't silence the warning.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("warning: "), std::string::npos) << out;
        EXPECT_NE(run.err.find(" pixels of NaN colour (not a number), the first at x "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("object 'ball'"), std::string::npos) << run.err;
    }
}

}  // namespace
