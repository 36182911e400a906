// Rendering: determinism across thread counts, crops and output channels.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "image/image_io.h"
#include "image/textures.h"
#include "render_testing.h"
#include "render/render.h"
#include "testing.h"

namespace {

using namespace qdhost;

using qdtest::renderRegistry;

std::unique_ptr<Scene> scene(const std::string& text) {
    return loadScene(parseJson(text, "scene"), renderRegistry(), "scene");
}

// Lit and shadowed geometry of every kind, an output channel, and a pixel
// count that is not a multiple of the tile size.
const char* kBusyScene = R"({
  "options": {"resolution": [45, 37], "samples": 2, "channels": ["tint"]},
  "camera": {"position": [0, 2, 6], "lookAt": [0, 0.5, 0]},
  "lights": [{"type": "point", "position": [3, 5, 4], "intensity": 40}],
  "background": [0.2, 0.3, 0.4],
  "nodes": [{"name": "lit", "type": "qdsLitSurface", "params": {"indirectSamples": 2}},
            {"name": "aov", "type": "qdTestAov"}],
  "objects": [
    {"name": "s", "type": "sphere", "shader": "lit", "transform": {"translate": [-1, 1, 0]}},
    {"name": "b", "type": "box", "shader": "aov", "transform": {"rotate": [0, 40, 0], "translate": [1.2, 0.5, 0]}},
    {"name": "g", "type": "plane", "shader": "lit"}
  ]})";

// Every new source of randomness: environment, quad and disk lights, two
// diffuse bounces, a thin lens and an image texture.
std::unique_ptr<Scene> lookScene() {
    static const std::unique_ptr<TextureService> textures = makeTextureService();
    Image paint;
    paint.width = paint.height = 8;
    paint.channels = {"R", "G", "B"};
    for (int k = 0; k < 64; ++k) paint.pixels.insert(paint.pixels.end(), {(k % 8) / 8.0f, (k / 8) / 8.0f, 0.5f});
    const std::string file = qdtest::writeTempFile("look-paint.exr", "");
    writeImage(file, paint);
    return loadScene(parseJson(R"({
      "options": {"resolution": [45, 37], "samples": 2, "diffuseDepth": 2},
      "camera": {"position": [0, 2, 6], "lookAt": [0, 0.5, 0], "aperture": 0.08, "focusDistance": 5},
      "lights": [{"type": "environment", "color": [0.3, 0.4, 0.5]},
                 {"type": "quad", "size": [2, 1], "intensity": 4, "transform": {"rotate": [20, 0, 0], "translate": [1, 4, 1]}},
                 {"type": "disk", "radius": 0.5, "intensity": 6, "twoSided": true, "transform": {"translate": [-2, 3, 0]}}],
      "nodes": [{"name": "paint", "type": "qdsImage", "params": {"filename": ")" + file + R"("}},
                {"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": {"link": "paint"}}},
                {"name": "grey", "type": "qdsLitSurface"}],
      "objects": [
        {"name": "s", "type": "sphere", "shader": "lit", "transform": {"translate": [-1, 1, 0]}},
        {"name": "b", "type": "box", "shader": "grey", "transform": {"rotate": [0, 40, 0], "translate": [1.2, 0.5, 0]}},
        {"name": "g", "type": "plane", "shader": "lit"}
      ]})", "look"), renderRegistry(), "look", textures.get());
}

// The look scene sampled adaptively, with its samples per pixel as a channel.
std::unique_ptr<Scene> adaptiveScene() {
    auto s = lookScene();
    s->options.samples = 6;
    s->options.adaptiveThreshold = 0.05f;
    s->options.minSamples = 8;
    s->options.channels = {"samples"};
    return s;
}

using qdtest::samePixels;

TEST(Render, BitIdenticalForAnyThreadCount) {
    for (auto make : {+[] { return scene(kBusyScene); }, lookScene, adaptiveScene}) {
        const auto s = make();
        RenderSettings one;
        one.threads = 1;
        const Image reference = render(*s, one);
        RenderSettings all;  // every core
        EXPECT_TRUE(samePixels(reference, render(*s, all)));
        RenderSettings three;
        three.threads = 3;
        EXPECT_TRUE(samePixels(reference, render(*s, three)));
    }
}

// Each kernel set the processor runs traces the scene; the frame names the
// set (native as the one it resolves to), and QD_KERNEL_SET overrides the
// scene's choice. The run's own QD_KERNEL_SET (ctest's per-set entries, a
// whole run pinned) is set aside meanwhile.
TEST(Render, KernelSetsArePinnedAndNamed) {
    const char* given = std::getenv(kKernelSetVariable);
    const std::string pinnedByRun = given ? given : "";
    unsetenv(kKernelSetVariable);
    struct Restore {
        const std::string& value;
        ~Restore() {
            if (!value.empty()) setenv(kKernelSetVariable, value.c_str(), 1);
        }
    } restore{pinnedByRun};
    auto attribute = [](const Image& img) {
        for (const auto& [key, value] : img.attributes)
            if (key == "qd:kernelSet") return value;
        return std::string();
    };
    const auto s = scene(kBusyScene);
    EXPECT_EQ(attribute(render(*s, RenderSettings{})), kernelSetName(nativeKernelSet()));
    const std::vector<KernelSet> sets = runnableKernelSets();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.front(), KernelSet::Sse42);
    for (KernelSet set : sets) {
        s->options.kernelSet = set;
        const Image img = render(*s, RenderSettings{});
        EXPECT_EQ(attribute(img), kernelSetName(set));
        double sum = 0;
        for (float v : img.pixels) sum += v;
        EXPECT_GT(sum, 0.0) << kernelSetName(set);
    }
    const std::string pinned = R"({"options": {"kernelSet": "sse4.2"}})";
    EXPECT_EQ(scene(pinned)->options.kernelSet, KernelSet::Sse42);
    setenv(kKernelSetVariable, "avx", 1);
    EXPECT_EQ(scene(pinned)->options.kernelSet, KernelSet::Avx);
    if (!processorRuns(KernelSet::Avx512)) {  // the scene's own choice need not run here when overridden
        EXPECT_EQ(scene(R"({"options": {"kernelSet": "avx512"}})")->options.kernelSet, KernelSet::Avx);
    }
    EXPECT_THROW(scene(R"({"options": {"kernelSet": "avx3"}})"), InputError);
    setenv(kKernelSetVariable, "avx3", 1);
    EXPECT_THROW(scene(pinned), InputError);
    unsetenv(kKernelSetVariable);
    if (!processorRuns(KernelSet::Avx512)) {
        try {
            scene(R"({"options": {"kernelSet": "avx512"}})");
            ADD_FAILURE() << "avx512 accepted on a processor without it";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find("this processor cannot run the kernel set 'avx512'"),
                      std::string::npos) << e.what();
        }
    }
}

TEST(Render, AdaptiveSamplingStopsWherePixelsConverge) {
    // The background converges at once (minSamples), the lit, textured and
    // defocused geometry takes more; no pixel exceeds samples x samples, and
    // without a threshold every pixel takes them all.
    auto s = adaptiveScene();
    const Image img = render(*s, RenderSettings{});
    ASSERT_EQ(img.channels.back(), "samples");
    const size_t nc = img.channels.size();
    int atMin = 0, more = 0, atMax = 0;
    for (size_t p = 0; p < img.pixels.size() / nc; ++p) {
        const float n = img.pixels[p * nc + nc - 1];
        ASSERT_GE(n, 8.0f);
        ASSERT_LE(n, 36.0f);
        atMin += n == 8.0f;
        more += n > 8.0f;
        atMax += n == 36.0f;
    }
    EXPECT_GT(atMin, 0);
    EXPECT_GT(more, 0);
    EXPECT_GT(atMax, 0);
    s->options.adaptiveThreshold = 0.0f;
    const Image all = render(*s, RenderSettings{});
    for (size_t p = 0; p < all.pixels.size() / nc; ++p) ASSERT_EQ(all.pixels[p * nc + nc - 1], 36.0f);
}

TEST(Render, BouncesInsideAGreySphereSumTheirSeries) {
    // Inside a sphere of albedo 0.5 with a point light at its centre, every
    // bounce adds half the last: 0.5 (1 + 0.5 + ... + 0.5^depth). Past the
    // first bounce paths go on by Russian roulette (with probability 0.5
    // here), which must leave the mean where it was.
    const std::pair<int, double> cases[] = {{0, 0.5}, {1, 0.75}, {2, 0.875}, {4, 0.96875}};
    for (const auto& [depth, expected] : cases) {
        const auto s = scene(R"({"options": {"resolution": [16, 16], "samples": 8, "diffuseDepth": )" +
                             std::to_string(depth) + R"(},
          "camera": {"position": [0, 0, 0.2], "lookAt": [0, 0, -1], "fov": 90},
          "lights": [{"type": "point", "position": [0, 0, 0], "intensity": 1}],
          "nodes": [{"name": "grey", "type": "qdsLitSurface", "params": {"diffuseColor": [0.5, 0.5, 0.5], "specularWeight": 0}}],
          "objects": [{"name": "room", "type": "sphere", "shader": "grey"}]})");
        const Image img = render(*s, RenderSettings{});
        double sum = 0;
        for (size_t p = 0; p < img.pixels.size(); p += 4) sum += img.pixels[p];
        EXPECT_NEAR(sum / (img.pixels.size() / 4), expected, 0.01 * expected) << "diffuseDepth " << depth;
    }
}

TEST(Render, ChannelsHitsAndBackground) {
    auto s = scene(kBusyScene);
    const Image img = render(*s, RenderSettings{});
    EXPECT_EQ(img.channels, (std::vector<std::string>{"R", "G", "B", "A", "tint.R", "tint.G", "tint.B"}));
    auto px = [&](int x, int y, int c) { return img.pixels[(static_cast<size_t>(y) * img.width + x) * 7 + c]; };
    // Top-left corner looks over the ground into the background: its colour
    // on the opaque film, no channel value.
    EXPECT_FLOAT_EQ(px(0, 0, 0), 0.2f);
    EXPECT_FLOAT_EQ(px(0, 0, 3), 1.0f);
    EXPECT_FLOAT_EQ(px(0, 0, 6), 0.0f);
    // Somewhere the box fills a pixel: the fixture's red with its channel.
    bool sawBox = false;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (px(x, y, 0) == 1.0f && px(x, y, 1) == 0.0f && px(x, y, 3) == 1.0f) {
                sawBox = true;
                EXPECT_FLOAT_EQ(px(x, y, 6), 0.5f);
                EXPECT_GE(px(x, y, 4), 0.0f);
                EXPECT_LE(px(x, y, 4), 1.0f);
            }
    EXPECT_TRUE(sawBox);
}

TEST(Render, RegionIsTheCropOfTheFrame) {
  for (auto make : {+[] { return scene(kBusyScene); }, lookScene, adaptiveScene}) {
    const auto s = make();
    const Image full = render(*s, RenderSettings{});
    RenderSettings crop;
    crop.region = Region{7, 5, 30, 21};
    const Image part = render(*s, crop);
    ASSERT_EQ(part.width, 23);
    ASSERT_EQ(part.height, 16);
    EXPECT_EQ(part.x, 7);
    EXPECT_EQ(part.fullWidth, 45);
    const size_t nc = full.channels.size();
    bool same = true;
    for (int y = 0; y < part.height; ++y)
        same = same && std::memcmp(&part.pixels[static_cast<size_t>(y) * part.width * nc],
                                   &full.pixels[((static_cast<size_t>(y) + 5) * full.width + 7) * nc],
                                   part.width * nc * sizeof(float)) == 0;
    EXPECT_TRUE(same);
    for (Region bad : {Region{0, 0, 46, 37}, Region{5, 5, 5, 9}, Region{-1, 0, 4, 4}})
        EXPECT_THROW(checkedRegion(*s, bad), InputError);
  }
}

TEST(Render, ChannelFilesPerFormat) {
    auto s = scene(kBusyScene);
    const Image img = render(*s, RenderSettings{});
    const std::string png = qdtest::writeTempFile("out.png", "");
    const auto files = writeRender(png, img);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(std::filesystem::path(files[1]).filename(), "out.tint.png");
    for (const auto& f : files) EXPECT_GT(std::filesystem::file_size(f), 0u);
    const std::string exr = qdtest::writeTempFile("out.exr", "");
    EXPECT_EQ(writeRender(exr, img).size(), 1u);
}

}  // namespace
