// The toon example scene and the gallery's cel swatch, rendered: the cel
// node's three output channels reach the EXR, the direct diffuse is banded
// by the ramp, and nothing but the cel objects carries a cel channel value.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "gallery_testing.h"
#include "render/render.h"
#include "testing.h"

namespace {

using namespace qdhost;

const std::vector<std::string> kCelChannels = {"direct_diffuse_cel", "direct_diffuse_raw_cel",
                                               "indirect_diffuse_cel"};

const Json* findNode(const Json& scene, const std::string& name) {
    for (const Json& n : scene["nodes"])
        if (n["name"] == name) return &n;
    return nullptr;
}

std::vector<RGB> rampColors(const Json& ramp) {
    std::vector<RGB> keys;
    for (const Json& c : ramp["params"]["color"])
        keys.push_back({c[0].get<float>(), c[1].get<float>(), c[2].get<float>()});
    return keys;
}

// The index of the key `c` is exactly, or -1.
int keyIndex(const std::vector<RGB>& keys, RGB c) {
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k].r == c.r && keys[k].g == c.g && keys[k].b == c.b) return static_cast<int>(k);
    return -1;
}

struct ExrImage {
    int width = 0, height = 0;
    std::vector<std::string> channels;
    std::vector<float> pixels;
    float at(int x, int y, size_t c) const {
        return pixels[(static_cast<size_t>(y) * width + x) * channels.size() + c];
    }
};

ExrImage readExr(const std::string& path) {
    ExrImage img;
    auto in = OIIO::ImageInput::open(path);
    if (!in) return img;
    const OIIO::ImageSpec& spec = in->spec();
    img.width = spec.width;
    img.height = spec.height;
    img.channels = spec.channelnames;
    img.pixels.resize(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, img.pixels.data())) img.pixels.clear();
    return img;
}

// One sample per pixel, so that no pixel mixes two bands.
TEST(ToonScene, QdrenderWritesBandedCelChannelsOnlyWhereTheCelObjectsAre) {
    const std::string dir = QD_SOURCE_DIR "/examples/scenes";
    Json scene = readJsonFile(dir + "/toon.json");
    scene["options"]["resolution"] = {64, 36};
    scene["options"]["samples"] = 1;
    scene["options"]["transparent"] = true;  // the background shows as alpha 0
    for (Json& n : scene["nodes"])
        if (n["type"] == "qdsLitSurface") n["params"]["indirectSamples"] = 1;
    for (Json& o : scene["objects"])
        if (o.contains("file")) o["file"] = dir + "/" + o["file"].get<std::string>();
    const std::string scenePath = qdtest::writeTempFile("toon-small.json", scene.dump());
    const std::string exr = qdtest::writeTempFile("toon-small.exr", "");
    const qdtest::ToolRun run = qdtest::runTool("qdrender", {"--quiet", "--output", exr, scenePath});
    ASSERT_EQ(run.status, 0) << run.err;

    const ExrImage img = readExr(exr);
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 36);
    ASSERT_FALSE(img.pixels.empty());
    std::vector<std::string> expected = {"R", "G", "B", "A"};
    for (const std::string& c : kCelChannels)
        for (const char* s : {".R", ".G", ".B"}) expected.push_back(c + s);
    ASSERT_EQ(img.channels, expected);

    const std::vector<RGB> keys = rampColors(*findNode(scene, "bands"));
    ASSERT_EQ(findNode(scene, "bands")->at("params").at("interpolation"), 0);
    std::vector<RGB> albedos;
    for (const char* lit : {"redLit", "tealLit"}) {
        const Json& c = findNode(scene, lit)->at("params").at("diffuseColor");
        albedos.push_back({c[0].get<float>(), c[1].get<float>(), c[2].get<float>()});
    }

    auto rgb = [&](int x, int y, size_t first) {
        return RGB{img.at(x, y, first), img.at(x, y, first + 1), img.at(x, y, first + 2)};
    };
    auto celIsZero = [&](int x, int y) {
        for (size_t c = 4; c < 13; ++c)
            if (img.at(x, y, c) != 0.0f) return false;
        return true;
    };
    int background = 0, ground = 0, cel = 0;
    std::set<int> bandsSeen;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const RGB beauty = rgb(x, y, 0);
            if (img.at(x, y, 3) == 0.0f) {  // the background: transparent black, no channel value
                ++background;
                EXPECT_FLOAT_EQ(beauty.r, 0.0f) << x << "," << y;
                EXPECT_FLOAT_EQ(beauty.b, 0.0f) << x << "," << y;
                EXPECT_TRUE(celIsZero(x, y)) << x << "," << y;
                continue;
            }
            ASSERT_EQ(img.at(x, y, 3), 1.0f);
            if (celIsZero(x, y)) {  // the ground's plain lit surface
                ++ground;
                continue;
            }
            ++cel;
            const RGB raw = rgb(x, y, 7), direct = rgb(x, y, 4), indirect = rgb(x, y, 10);
            const int k = keyIndex(keys, raw);
            ASSERT_GE(k, 0) << "raw cel " << raw.r << " " << raw.g << " " << raw.b << " at " << x << "," << y;
            bandsSeen.insert(k);
            // The banded direct diffuse is the albedo of one of the two surfaces times the key.
            const bool fromAlbedo = std::any_of(albedos.begin(), albedos.end(), [&](RGB a) {
                return direct.r == a.r * raw.r && direct.g == a.g * raw.g && direct.b == a.b * raw.b;
            });
            EXPECT_TRUE(fromAlbedo) << x << "," << y;
            // The beauty rebuilt from the channels, plus a non-negative specular.
            EXPECT_GE(beauty.r, direct.r + indirect.r - 1e-5f) << x << "," << y;
            EXPECT_GE(beauty.g, direct.g + indirect.g - 1e-5f) << x << "," << y;
        }
    // The top row looks past the horizon, the bottom row at the ground in front.
    for (int x = 0; x < img.width; x += 9) {
        EXPECT_EQ(img.at(x, 0, 3), 0.0f);
        EXPECT_EQ(img.at(x, img.height - 1, 3), 1.0f);
        EXPECT_TRUE(celIsZero(x, img.height - 1));
    }
    EXPECT_GT(background, 0);
    EXPECT_GT(ground, 0);
    EXPECT_GT(cel, 100);
    EXPECT_GE(bandsSeen.size(), 3u);  // lit, terminator and shadowed bands at least
}

// The gallery's cel swatch links the cel node to the lit surface and to a
// host ramp, so that it shows bands rather than the plain surface color.
TEST(ToonScene, GallerySwatchIsBanded) {
    const Registry& registry = qdtest::registry();
    Json scene = swatchScene(qdtest::repoGallery(), registry, "qdCel", 32);
    const Json* swatch = findNode(scene, "swatch");
    const Json* ramp = findNode(scene, "ramp");
    ASSERT_TRUE(swatch && ramp && findNode(scene, "surface"));
    EXPECT_EQ(ramp->at("type"), "MayaRamp");
    EXPECT_EQ(swatch->at("params").at("diffuseRamp"), Json({{"link", "ramp"}}));
    EXPECT_EQ(swatch->at("params").at("surfaceShader"), Json({{"link", "surface"}}));
    scene["options"]["samples"] = 1;
    scene["options"]["channels"] = {"direct_diffuse_raw_cel"};
    const auto s = loadScene(scene, registry, "cel swatch");
    const Image img = render(*s, RenderSettings{});
    ASSERT_EQ(img.channels.size(), 7u);

    const std::vector<RGB> keys = rampColors(*ramp);
    std::set<int> bandsSeen;
    for (size_t p = 0; p < img.pixels.size(); p += 7) {
        const RGB raw{img.pixels[p + 4], img.pixels[p + 5], img.pixels[p + 6]};
        if (raw.r == 0.0f && raw.g == 0.0f && raw.b == 0.0f) continue;  // not the ball
        const int k = keyIndex(keys, raw);
        ASSERT_GE(k, 0);
        bandsSeen.insert(k);
    }
    EXPECT_GE(bandsSeen.size(), 3u);
}

}  // namespace
