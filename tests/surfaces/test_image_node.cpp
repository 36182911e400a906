// qdsImage opens its file through the texture service given to its network
// as it updates: relative names from the network's folder, black in a
// network given no textures, and refusals that name the node and the file.
#include <filesystem>
#include <utility>

#include "pixels/texture_service.h"
#include "testing.h"

namespace {

using qdhost::InputError;
using qdhost::NetworkTextures;

// A texture service that keeps what it is asked to open (a name holding
// "missing" it refuses) and answers a lookup with the texture's index and
// the coordinates looked up.
class FakeTextures : public qdhost::TextureService {
public:
    std::vector<std::pair<std::string, std::string>> opened;  // file, colour space
    int open(const std::string& file, const std::string& colorSpace) override {
        if (file.find("missing") != std::string::npos) throw InputError(file + ": no such file");
        opened.emplace_back(file, colorSpace);
        return static_cast<int>(opened.size()) - 1;
    }
    bool lookup(int texture, const qdhost::TextureLookup& q, RGB& out) const override {
        out = {static_cast<float>(texture), q.u, q.v};
        return true;
    }
    qdhost::TexturePixels readRGB(const std::string&) const override { return {}; }
    std::string readFailure() const override { return ""; }
    int openForNodes(const std::string& file, const std::string& colorSpace) override { return open(file, colorSpace); }
    int lookupChannels(int texture, const qdhost::TextureLookup& q, float out[4]) const override {
        out[0] = static_cast<float>(texture);
        out[1] = q.u;
        out[2] = q.v;
        out[3] = 1.0f;
        return 4;
    }
};

std::string imageNetwork(const std::string& filename, const std::string& colorSpace = "") {
    return qdtest::oneNode("qdsImage", R"("filename": ")" + filename + R"(", "colorSpace": ")" + colorSpace + "\"",
                           "paint");
}

ShaderGlobals atUV(float u, float v) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.u = u;
    sg.v = v;
    return sg;
}

TEST(ImageNode, OpensItsFileAsItUpdates) {
    FakeTextures textures;
    qdtest::Shader s(imageNetwork("maps/paint.png", "sRGB"), NetworkTextures{true, &textures, "/scenes"});
    using Opened = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(textures.opened, (Opened{{"/scenes/maps/paint.png", "sRGB"}}));
    const RGB c = s.evalRGB(atUV(0.25f, 0.5f));
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 0.25f);
    EXPECT_EQ(c.b, 0.5f);

    // A new file name is opened at the next Update; an absolute one as it is.
    Node& paint = *s.network().find("paint");
    s.network().setString(paint, paint.entry->paramIndex("filename"), "/maps/other.exr");
    s.network().update(paint);
    EXPECT_EQ(textures.opened, (Opened{{"/scenes/maps/paint.png", "sRGB"}, {"/maps/other.exr", "sRGB"}}));
    EXPECT_EQ(s.evalRGB(atUV(0.0f, 0.0f)).r, 1.0f);
}

TEST(ImageNode, IsBlackInANetworkGivenNoTextures) {
    qdtest::Shader s(imageNetwork("maps/paint.png"));
    const RGB c = s.evalRGB(atUV(0.25f, 0.5f));
    EXPECT_TRUE(c.r == 0.0f && c.g == 0.0f && c.b == 0.0f);
}

TEST(ImageNode, RefusalsNameTheNodeAndTheFile) {
    FakeTextures fake;
    const struct {
        const char* filename;
        qdhost::TextureService* service;
        const char* error;
    } cases[] = {
        {"paint.png", nullptr, "network: node 'paint' parameter 'filename': reading 'paint.png' needs the image layer"},
        {"", &fake, "network: node 'paint' parameter 'filename': names no image file"},
        {"missing.png", &fake, "network: node 'paint' parameter 'filename': /scenes/missing.png: no such file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qdtest::loadError(imageNetwork(c.filename), NetworkTextures{true, c.service, "/scenes"}), c.error)
            << c.filename;
    EXPECT_TRUE(fake.opened.empty());

    // qdshade gives the network its own folder and the image layer.
    const std::string network = qdtest::writeTempFile("missing-paint.json", imageNetwork("no-such-paint.png"));
    const std::string folder = std::filesystem::path(network).parent_path().string();
    const qdtest::ToolRun run = qdtest::runTool("qdshade", {network}, "{}\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("qdshade: " + network + ": node 'paint' parameter 'filename': " + folder +
                                "/no-such-paint.png",
                            0),
              0u)
        << run.err;
}

}  // namespace
