// Image textures through the image layer's texture service: exact texels
// with closest filtering, UDIM tiles, colour spaces, the footprint's mip
// level, and missing files as load-time errors.
#include <filesystem>

#include "image/image_io.h"
#include "image/textures.h"
#include "pixels/texture_service.h"
#include "render/render.h"
#include "testing.h"

namespace {

using namespace qdhost;

// A float RGB image of `w` x `h` texels, texel (i, j) from the top left
// set to f(i, j).
template <class F>
std::string writeTexture(const std::string& name, int w, int h, F f) {
    Image img;
    img.width = w;
    img.height = h;
    img.channels = {"R", "G", "B"};
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const RGB c = f(i, j);
            img.pixels.insert(img.pixels.end(), {c.r, c.g, c.b});
        }
    const std::string path = qdtest::writeTempFile(name, "");
    writeImage(path, img);
    return path;
}

TEST(Textures, ClosestTexelCentresAreExact) {
    auto service = makeTextureService();
    const int w = 5, h = 3;
    auto value = [](int i, int j) { return RGB{0.1f * i + 0.013f, 1.5f * j, 7.25f - i - j}; };
    const int tex = service->open(writeTexture("texels.exr", w, h, value), "");
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            TextureLookup q;
            q.filter = TextureFilter::Closest;
            q.u = (i + 0.5f) / w;
            q.v = 1.0f - (j + 0.5f) / h;  // v up, rows down
            RGB c;
            ASSERT_TRUE(service->lookup(tex, q, c));
            const RGB e = value(i, j);
            EXPECT_EQ(c.r, e.r) << i << "," << j;
            EXPECT_EQ(c.g, e.g) << i << "," << j;
            EXPECT_EQ(c.b, e.b) << i << "," << j;
        }
    // Wrap modes beyond the right edge: periodic, clamp, black, mirror.
    const struct {
        TextureWrap wrap;
        int texel;  // the column seen at u = 1 + 0.5 / w, -1 for black
    } wraps[] = {{TextureWrap::Periodic, 0}, {TextureWrap::Clamp, 4}, {TextureWrap::Black, -1}, {TextureWrap::Mirror, 4}};
    for (const auto& c : wraps) {
        TextureLookup q;
        q.filter = TextureFilter::Closest;
        q.wrap = c.wrap;
        q.u = 1.0f + 0.5f / w;
        q.v = 1.0f - 0.5f / h;
        RGB got;
        service->lookup(tex, q, got);
        EXPECT_EQ(got.b, c.texel < 0 ? 0.0f : value(c.texel, 0).b) << static_cast<int>(c.wrap);
    }
}

TEST(Textures, UdimTilesArePickedByU) {
    auto service = makeTextureService();
    const std::string a = writeTexture("tiles.1001.exr", 4, 4, [](int, int) { return RGB{1, 0, 0}; });
    writeTexture("tiles.1002.exr", 4, 4, [](int, int) { return RGB{0, 0, 1}; });
    const std::string pattern = std::filesystem::path(a).parent_path() / "tiles.<UDIM>.exr";
    const int tex = service->open(pattern, "");
    for (float u : {0.25f, 1.75f}) {
        TextureLookup q;
        q.u = u;
        q.v = 0.5f;
        RGB c;
        ASSERT_TRUE(service->lookup(tex, q, c));
        EXPECT_EQ(c.r, u < 1.0f ? 1.0f : 0.0f) << "u " << u;
        EXPECT_EQ(c.b, u < 1.0f ? 0.0f : 1.0f) << "u " << u;
    }
    // A tile that does not exist reads black.
    TextureLookup q;
    q.u = 2.5f;
    q.v = 0.5f;
    RGB c{1, 1, 1};
    EXPECT_FALSE(service->lookup(tex, q, c));
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(service->readFailure(), "");  // no file failed: there is none
}

TEST(Textures, EightBitFilesAreSRGBUnlessTold) {
    // A PNG of code 128 everywhere: sRGB decodes it to 0.2158; as "raw" or
    // "lin_rec709" it is 128 / 255.
    Image img;
    img.width = img.height = 2;
    img.channels = {"R", "G", "B"};
    img.pixels.assign(12, 128.0f / 255.0f);
    const std::string png = qdtest::writeTempFile("grey.png", "");
    ImageEncoding raw;
    raw.view = "Raw";
    writeImage(png, img, raw);
    auto service = makeTextureService();
    const struct {
        const char* space;
        float expected;
    } cases[] = {{"", 0.21586f}, {"sRGB", 0.21586f}, {"raw", 128.0f / 255.0f}, {"lin_rec709", 128.0f / 255.0f}};
    for (const auto& c : cases) {
        const int tex = service->open(png, c.space);
        TextureLookup q;
        q.u = q.v = 0.5f;
        RGB got;
        ASSERT_TRUE(service->lookup(tex, q, got));
        EXPECT_NEAR(got.g, c.expected, 2e-4f) << "colour space '" << c.space << "'";
    }
    try {
        service->open(png, "Rec2020-ish");
        ADD_FAILURE() << "an unknown colour space opened";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("colour space 'Rec2020-ish' is not in the colour configuration"),
                  std::string::npos)
            << e.what();
    }
}

TEST(Textures, TheFootprintPicksTheMipLevel) {
    // A texel-sized checker: a point lookup sees one texel, a footprint of
    // many texels their average.
    auto service = makeTextureService();
    const int tex = service->open(writeTexture("checker.exr", 64, 64, [](int i, int j) {
                                      const float v = (i + j) % 2 ? 1.0f : 0.0f;
                                      return RGB{v, v, v};
                                  }),
                                  "");
    TextureLookup q;
    q.u = q.v = (10.5f) / 64.0f;
    RGB sharp, wide;
    ASSERT_TRUE(service->lookup(tex, q, sharp));
    q.dudx = q.dvdy = 16.0f / 64.0f;
    ASSERT_TRUE(service->lookup(tex, q, wide));
    EXPECT_EQ(sharp.r, 1.0f);  // texel (10, 53) from the top left
    EXPECT_NEAR(wide.r, 0.5f, 0.05f);
}

TEST(Textures, AMissingFileIsALoadErrorNamingIt) {
    auto service = makeTextureService();
    const std::string dir = std::filesystem::path(qdtest::writeTempFile("x", "")).parent_path().string();
    for (const std::string name : {"nowhere.exr", "nowhere.<UDIM>.exr"}) {
        try {
            service->open(dir + "/" + name, "");
            ADD_FAILURE() << name << " opened";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    // Through a scene: the node, its parameter and the file; qdrender exits 2 writing nothing.
    const std::string scene = qdtest::writeTempFile("missing-texture.json", R"({
      "options": {"resolution": [4, 4], "output": "missing-texture.exr"},
      "nodes": [{"name": "paint", "type": "qdsImage", "params": {"filename": "no-such-paint.png"}}],
      "objects": [{"name": "g", "type": "plane", "shader": "paint"}]})");
    try {
        loadSceneFile(scene, qdtest::pluginRegistry(), service.get());
        ADD_FAILURE() << "the scene loaded";
    } catch (const InputError& e) {
        EXPECT_NE(std::string(e.what()).find("node 'paint' parameter 'filename': " + dir + "/no-such-paint.png: no such file"),
                  std::string::npos)
            << e.what();
    }
    const qdtest::ToolRun run = qdtest::runTool("qdrender", {"--quiet", scene});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("no-such-paint.png"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing-texture.exr"));
}

TEST(Textures, ASceneShadesWithTheImageAtUV) {
    // An image of two columns on a plane under an orthographic camera: the
    // left half of the frame shows the left column.
    auto service = makeTextureService();
    const std::string file = writeTexture("halves.exr", 2, 1, [](int i, int) {
        return i ? RGB{0.0f, 0.0f, 3.0f} : RGB{2.0f, 0.0f, 0.0f};
    });
    const std::string scene = R"({
      "options": {"resolution": [8, 8], "samples": 1},
      "camera": {"projection": "orthographic", "orthoWidth": 2, "position": [0, 5, 0], "lookAt": [0, 0, 0], "up": [0, 0, -1]},
      "nodes": [{"name": "paint", "type": "qdsImage", "params": {"filename": ")" + file + R"(", "filter": "closest"}}],
      "objects": [{"name": "g", "type": "plane", "size": 2, "shader": "paint"}]})";
    const auto s = loadScene(parseJson(scene, "scene"), qdtest::pluginRegistry(), "scene", service.get());
    const Image img = render(*s, RenderSettings{});
    EXPECT_FLOAT_EQ(img.pixels[(3 * 8 + 1) * 4 + 0], 2.0f);
    EXPECT_FLOAT_EQ(img.pixels[(3 * 8 + 6) * 4 + 2], 3.0f);
    EXPECT_FLOAT_EQ(img.pixels[(3 * 8 + 6) * 4 + 0], 0.0f);
}

}  // namespace
