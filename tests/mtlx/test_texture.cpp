// The texture family and the library's texture nodegraphs, through the
// image layer's texture service (OpenImageIO): texels read as stored, the
// output's channels from the file's, address modes, UDIM tiles, missing
// files and networks without a service as warnings and the node's default.
#include <filesystem>

#include "image/image_io.h"
#include "image/textures.h"
#include "mtlx_testing.h"
#include "pixels/texture_service.h"

namespace {

using mxtest::Json;
namespace fs = std::filesystem;

// A 2 x 2 float image, texel (i, j) from the top left holding `channels`
// values base + 10 i + 20 j + channel.
std::string writeTexels(const std::string& name, const std::vector<std::string>& channels, float base = 0.0f) {
    qdhost::Image img;
    img.width = img.height = 2;
    img.channels = channels;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            for (size_t c = 0; c < channels.size(); ++c) img.pixels.push_back(base + 10.0f * i + 20.0f * j + float(c));
    const std::string path = (fs::path(qdtest::writeTempFile(name + ".stamp", "")).parent_path() / name).string();
    qdhost::writeImage(path, img);
    return path;
}

class Textured {
public:
    Textured() : service_(qdhost::makeTextureService()) {}
    qdhost::NetworkTextures textures() { return {true, service_.get(), "", service_.get()}; }
    std::vector<float> eval(const std::string& type, const Json& params, ShaderGlobals sg = qdhost::defaultShaderGlobals(),
                            const Json& helpers = Json::array()) {
        qdtest::Shader s(mxtest::network(type, params, helpers), textures());
        return s.evalValues(sg);
    }

private:
    std::unique_ptr<qdhost::TextureService> service_;
};

ShaderGlobals at(float u, float v) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.u = u;
    sg.v = v;
    return sg;
}

// Texel centres with the closest filter: the bottom-left texel at (0.25,
// 0.25) is texel (0, 1) of the file's rows.
TEST(TextureNodes, ImageChannelsAsTheOutputTakesThem) {
    Textured t;
    const std::string rgba = writeTexels("rgba.exr", {"R", "G", "B", "A"});
    const std::string rgb = writeTexels("rgb.exr", {"R", "G", "B"});
    const std::string grey = writeTexels("grey.exr", {"Y"});
    auto image = [&](const std::string& type, const std::string& file) {
        return t.eval(type, {{"file", file}, {"filtertype", "closest"}}, at(0.25f, 0.25f));
    };
    EXPECT_EQ(image("ND_image_color4", rgba), (std::vector<float>{20, 21, 22, 23}));
    EXPECT_EQ(image("ND_image_color3", rgba), (std::vector<float>{20, 21, 22}));
    EXPECT_EQ(image("ND_image_float", rgba), std::vector<float>{20});
    EXPECT_EQ(image("ND_image_vector2", rgb), (std::vector<float>{20, 21}));
    // More output channels than the file has: 0, but a fourth, which is 1.
    EXPECT_EQ(image("ND_image_color4", rgb), (std::vector<float>{20, 21, 22, 1}));
    EXPECT_EQ(image("ND_image_vector3", grey), (std::vector<float>{20, 0, 0}));
    EXPECT_EQ(image("ND_image_vector4", grey), (std::vector<float>{20, 0, 0, 1}));
    // Another texel, and a set texcoord in place of the shading point's.
    EXPECT_EQ(t.eval("ND_image_float", {{"file", rgba}, {"filtertype", "closest"}}, at(0.75f, 0.75f)), std::vector<float>{10});
    EXPECT_EQ(t.eval("ND_image_float", {{"file", rgba}, {"filtertype", "closest"}, {"texcoord", {0.75, 0.25}}}, at(0.1f, 0.9f)),
              std::vector<float>{30});
}

TEST(TextureNodes, AddressModesOutsideTheImage) {
    Textured t;
    const std::string rgba = writeTexels("modes.exr", {"R", "G", "B", "A"});
    auto first = [&](const char* mode, float u) {
        return t.eval("ND_image_float",
                      {{"file", rgba}, {"filtertype", "closest"}, {"uaddressmode", mode}, {"default", -1}}, at(u, 0.25f))[0];
    };
    EXPECT_EQ(first("constant", 1.25f), -1.0f);  // the default
    EXPECT_EQ(first("constant", 0.25f), 20.0f);
    EXPECT_EQ(first("periodic", 1.25f), 20.0f);
    EXPECT_EQ(first("clamp", 1.25f), 30.0f);
    EXPECT_EQ(first("mirror", 1.25f), 30.0f);
    EXPECT_EQ(first("mirror", -0.25f), 20.0f);
}

// A <UDIM> file name picks the tile by the integer parts of u and v; a tile
// that does not exist gives the default.
TEST(TextureNodes, UdimTiles) {
    Textured t;
    const std::string a = writeTexels("paint.1001.exr", {"R", "G", "B"}, 100);
    writeTexels("paint.1002.exr", {"R", "G", "B"}, 200);
    writeTexels("paint.1011.exr", {"R", "G", "B"}, 300);
    const std::string udim = (fs::path(a).parent_path() / "paint.<UDIM>.exr").string();
    auto red = [&](float u, float v) {
        return t.eval("ND_image_float", {{"file", udim}, {"filtertype", "closest"}, {"default", -1}}, at(u, v))[0];
    };
    EXPECT_EQ(red(0.25f, 0.25f), 120.0f);
    EXPECT_EQ(red(1.25f, 0.25f), 220.0f);
    EXPECT_EQ(red(0.25f, 1.25f), 320.0f);
    EXPECT_EQ(red(2.25f, 0.25f), -1.0f);
}

// A file that cannot be read, no file, or a network given no texture
// service: one warning naming the node, and the default.
TEST(TextureNodes, WithoutAnImageTheDefaultAndOneWarning) {
    Textured t;
    const std::string rgb = writeTexels("there.exr", {"R", "G", "B"});
    qdtest::Warnings warnings;
    EXPECT_EQ(t.eval("ND_image_color3", {{"file", "/nowhere/missing.exr"}, {"default", {1, 2, 3}}}), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(t.eval("ND_image_color3", {{"default", {4, 5, 6}}}), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(mxtest::eval("ND_image_float", {{"file", rgb}, {"default", 7}}), std::vector<float>{7});
    ASSERT_EQ(warnings.items.size(), 3u);
    EXPECT_EQ(warnings.items[0], "node 'n': /nowhere/missing.exr: no such file: it gives its default");
    EXPECT_EQ(warnings.items[1], "node 'n' names no image file: it gives its default");
    EXPECT_EQ(warnings.items[2], "node 'n': no texture service reads '" + rgb + "' here: it gives its default");
}

// What the node cannot honour it says once, and reads the file as named.
TEST(TextureNodes, LayersAndFrameRangesAreNamedInWarnings) {
    Textured t;
    const std::string rgb = writeTexels("layers.exr", {"R", "G", "B"});
    qdtest::Warnings warnings;
    const std::vector<float> plain = t.eval("ND_image_color3", {{"file", rgb}});
    EXPECT_EQ(t.eval("ND_image_color3", {{"file", rgb}, {"layer", "diffuse"}, {"framerange", "1-10"}}), plain);
    ASSERT_EQ(warnings.items.size(), 2u);
    EXPECT_EQ(warnings.items[0], "node 'n': layer 'diffuse' is not read: the file's first channels are");
    EXPECT_EQ(warnings.items[1],
              "node 'n': framerange '1-10' is not read: scenes have no frame number, the file is read as named");
}

// The library's nodegraphs over image: tiling and offset, a latitude and
// longitude map, three projections blended by the normal.
TEST(TextureNodes, TextureNodegraphs) {
    Textured t;
    const std::string rgba = writeTexels("graphs.exr", {"R", "G", "B", "A"});
    // uv * tiling - offset: (0.3, 0.3) tiled twice reads (0.6, 0.6), texel (1, 0).
    EXPECT_EQ(t.eval("ND_tiledimage_float", {{"file", rgba}, {"filtertype", "closest"}, {"uvtiling", {2, 2}}}, at(0.3f, 0.3f)),
              std::vector<float>{10});
    // Straight down -z the map's centre row, at its middle: texels of the
    // bottom row and the top meet there; a sampled value of the file.
    const std::vector<float> ll = t.eval("ND_latlongimage", {{"file", rgba}, {"viewdir", {0, 0, 1}}});
    ASSERT_EQ(ll.size(), 3u);
    EXPECT_TRUE(ll[0] >= 0 && ll[0] <= 30) << ll[0];
    // A normal along +z reads the z projection at the position's (x, y).
    ShaderGlobals sg = at(0, 0);
    sg.Po = sg.P = {0.25f, 0.25f, 0.5f};
    sg.N = {0, 0, 1};
    EXPECT_EQ(t.eval("ND_triplanarprojection_float", {{"filez", rgba}, {"filtertype", "closest"}}, sg), std::vector<float>{20});
}

// Hex tiles of a plain image are that image's colour, whatever their
// rotations and scales; of a flat normal map, the surface normal.
TEST(TextureNodes, HexTilesOfPlainImages) {
    Textured t;
    qdhost::Image plain;
    plain.width = plain.height = 4;
    plain.channels = {"R", "G", "B"};
    plain.pixels.assign(48, 0.0f);
    for (size_t k = 0; k < 16; ++k) plain.pixels[3 * k] = 0.25f, plain.pixels[3 * k + 1] = 0.5f, plain.pixels[3 * k + 2] = 1.0f;
    const std::string path = (fs::path(qdtest::writeTempFile("flat.stamp", "")).parent_path() / "flat.exr").string();
    qdhost::writeImage(path, plain);
    for (float u : {0.1f, 0.37f, 0.8f}) {
        EXPECT_TRUE(mxtest::near(t.eval("ND_hextiledimage_color3", {{"file", path}, {"tiling", {3, 3}}}, at(u, 0.6f)),
                                 {0.25f, 0.5f, 1.0f}, 1e-5f));
        ShaderGlobals sg = at(u, 0.6f);
        sg.N = {0, 0, 1};
        sg.dPdu = {1, 0, 0};
        sg.dPdv = {0, 1, 0};
        // (0.25, 0.5, 1) encodes a normal leaning to -x: flat it is not, but
        // with strength 0 the tangents vanish and the normal is N.
        EXPECT_TRUE(mxtest::near(t.eval("ND_hextilednormalmap_vector3", {{"file", path}, {"strength", 0}}, sg), {0, 0, 1}, 1e-5f));
    }
}

}  // namespace
