// The gallery file: the picture it gives, how swatch scenes are wired and
// fall back, and the errors a malformed file gets.
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "gallery_testing.h"
#include "surfaces/host_types.h"
#include "render/scene.h"
#include "testing.h"

namespace {

using namespace qdhost;

// FNV-1a over the float bits, in pixel order.
uint64_t digest(const std::vector<float>& pixels) {
    uint64_t h = 1469598103934665603ull;
    for (float f : pixels) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int k = 0; k < 4; ++k) {
            h ^= (bits >> (8 * k)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

std::string hex(uint64_t v) {
    char s[19];
    std::snprintf(s, sizeof s, "0x%016llx", static_cast<unsigned long long>(v));
    return s;
}

// Each node type's 32-pixel swatch, and the gallery of exactly these types,
// as the gallery rendered them when its settings were still compiled in. A
// node whose look changes on purpose, or a changed entry of the gallery file,
// updates its row (the failure prints the new digest).
TEST(Gallery, PictureMatchesTheReference) {
    const struct {
        const char* type;
        uint64_t swatch;
    } kReference[] = {
        {"qdBlackbody", 0x9a5eef6343a3ded3ull},    {"qdCache", 0x430e9b7ce0e3bbccull},
        {"qdCel", 0x61800ccfde57b6b7ull},          {"qdCellNoise", 0x8a64e99a08d7c1e4ull},
        {"qdColorSpace", 0xb17144e118a0e992ull},   {"qdCombineColor", 0xa1948d4079eca998ull},
        {"qdCombineFloat", 0x2a276f4f9430f69cull}, {"qdCurvature", 0xfd1143fb329337ebull},
        {"qdFlake", 0x232fef5f3ae35dc4ull},        {"qdFlowNoise", 0x2ebf3c0c226a0a90ull},
        {"qdFractal", 0x2b1c80caa12eb92full},      {"qdGaborNoise", 0x87b85d3e51d0aef6ull},
        {"qdInputScalar", 0x4fd9650b5249445cull},  {"qdInputVector", 0x1b368491439764c8ull},
        {"qdJitterColor", 0xbdf9b0d45085969cull},  {"qdLayerColor", 0xba57e5b62b351074ull},
        {"qdLayerFloat", 0x9f0440f8d34fcd98ull},   {"qdPattern", 0x8ff186543a497885ull},
        {"qdRemapColor", 0xce8f151d05d66199ull},   {"qdRemapFloat", 0x9a1a6e4e6f9e88c8ull},
        {"qdSwitchColor", 0x0f71c3c1fb9dec5full},  {"qdSwitchFloat", 0x52d2ca655b668f6full},
    };
    const uint64_t kGallery = 0x0c96699d12853b27ull;  // 220 x 204

    // These plug-ins alone, so that a new node type leaves the layout alone.
    Registry registry;
    addHostTypes(registry);
    std::vector<std::string> problems;
    for (const auto& r : kReference)
        ASSERT_TRUE(registry.loadLibrary(std::string(QD_TEST_PLUGIN_DIR) + "/" + r.type + ".so", problems)) << r.type;
    const Gallery& gallery = qdtest::repoGallery();
    for (const auto& r : kReference) {
        const auto scene = loadScene(swatchScene(gallery, registry, r.type, 32), registry, r.type);
        EXPECT_EQ(hex(digest(render(*scene, RenderSettings{}).pixels)), hex(r.swatch)) << r.type;
    }
    RenderSettings settings;
    settings.progress = false;
    settings.threads = 3;  // the picture does not depend on the thread count
    const Image g = renderGallery(gallery, registry, settings, 32);
    EXPECT_EQ(g.width, 220);
    EXPECT_EQ(g.height, 204);
    EXPECT_EQ(hex(digest(g.pixels)), hex(kGallery));
}

const Json* findNode(const Json& scene, const std::string& name) {
    for (const Json& n : scene["nodes"])
        if (n["name"] == name) return &n;
    return nullptr;
}

std::vector<std::string> nodeNames(const Json& scene) {
    std::vector<std::string> names;
    for (const Json& n : scene["nodes"]) names.push_back(n["name"]);
    return names;
}

// Wiring, defaults, and what is left out when the loaded types do not fit.
TEST(Gallery, SwatchScenesWireAndFallBack) {
    Json doc = {{"scene", qdtest::repoGallery().scene}};
    doc["nodes"] = Json::parse(R"([
      {"name": "stripes", "type": "qdPattern"},
      {"name": "ghost", "type": "qdNotLoaded", "params": {"anything": 1}},
      {"name": "inner", "type": "qdPattern", "params": {"frequency": 2.0}},
      {"name": "outer", "type": "qdRemapFloat", "params": {"input": {"link": "inner.g"}, "noSuchParam": 1}}
    ])");
    doc["swatches"] = Json::parse(R"([
      {"type": "qdLayerFloat", "params": {
         "layer1": {"link": "ghost", "else": 0.3}, "layer2": {"link": "ghost.r"},
         "layer1a": {"link": "outer"}, "layer2a": 0.5, "notAParam": 1}},
      {"type": "qdBlackbody", "wiring": "shader", "params": {"temperature": 3000.0}},
      {"type": "qdCel", "wiring": "shader",
       "nodes": [{"name": "surface", "type": "qdsLitSurface"}, {"name": "lost", "type": "qdNotLoaded"}],
       "params": {"surfaceShader": {"link": "surface"}, "diffuseRamp": {"link": "lost"}}}
    ])");
    const Gallery gallery = parseGallery(doc, "g.json");
    const Registry& registry = qdtest::pluginRegistry();

    // No entry: the type's defaults, linked into the lit surface.
    const Json plain = swatchScene(gallery, registry, "qdFractal", 16);
    EXPECT_EQ(nodeNames(plain), (std::vector<std::string>{"swatch", "lit", "ground"}));
    EXPECT_EQ(findNode(plain, "swatch")->at("params"), Json::object());
    EXPECT_EQ(findNode(plain, "lit")->at("params").at("diffuseColor"), Json({{"link", "swatch"}}));
    EXPECT_EQ(plain["objects"][0]["shader"], "lit");
    EXPECT_EQ(plain["options"]["resolution"], Json({16, 16}));

    // Shared helpers come in when linked, through other helpers too; links to
    // types not loaded take their "else" or are left out, as are parameters
    // the type lacks.
    const Json layer = swatchScene(gallery, registry, "qdLayerFloat", 16);
    EXPECT_EQ(nodeNames(layer), (std::vector<std::string>{"inner", "outer", "swatch", "lit", "ground"}));
    EXPECT_EQ(findNode(layer, "swatch")->at("params"),
              Json::parse(R"({"layer1": 0.3, "layer1a": {"link": "outer"}, "layer2a": 0.5})"));
    EXPECT_EQ(findNode(layer, "outer")->at("params"), Json::parse(R"({"input": {"link": "inner.g"}})"));

    // The "shader" wiring: the swatch shades the ball in place of the lit surface.
    const Json blackbody = swatchScene(gallery, registry, "qdBlackbody", 16);
    EXPECT_EQ(nodeNames(blackbody), (std::vector<std::string>{"swatch", "ground"}));
    EXPECT_EQ(blackbody["objects"][0]["shader"], "swatch");
    EXPECT_EQ(blackbody["objects"][1]["shader"], "ground");
    const Json cel = swatchScene(gallery, registry, "qdCel", 16);
    EXPECT_EQ(nodeNames(cel), (std::vector<std::string>{"surface", "swatch", "ground"}));
    EXPECT_EQ(findNode(cel, "swatch")->at("params"), Json::parse(R"({"surfaceShader": {"link": "surface"}})"));

    for (const char* type : {"qdFractal", "qdLayerFloat", "qdBlackbody", "qdCel"})
        EXPECT_NO_THROW(loadScene(swatchScene(gallery, registry, type, 16), registry, swatchLabel(gallery, type)))
            << type;
}

// Each malformed file gets one message naming the file and the entry.
TEST(Gallery, MalformedFilesNameTheFileAndEntry) {
    const std::string scene = R"("scene": {"nodes": [{"name": "lit", "type": "qdsLitSurface"}]})";
    const struct {
        std::string doc, message;
    } kCases[] = {
        {"[]", ": expects an object"},
        {R"({"swatches": []})", ": needs a \"scene\" object"},
        {"{" + scene + R"(, "swatch": []})", ": unknown key 'swatch' (did you mean 'swatches'?)"},
        {R"({"scene": {"options": {"resolution": [8, 8]}}})",
         ": scene, options: \"resolution\" is the swatch size; leave it out"},
        {R"({"scene": {"nodes": [{"name": "swatch", "type": "qdsLitSurface"}]}})",
         ": scene: the node name 'swatch' is reserved for the node on show"},
        {"{" + scene + R"(, "swatches": [{"params": {}}]})", ": swatches[0]: needs a \"type\" string"},
        {"{" + scene + R"(, "swatches": [{"type": "qdFractal", "param": {}}]})",
         ": swatch 'qdFractal': unknown key 'param' (did you mean 'params'?)"},
        {"{" + scene + R"(, "swatches": [{"type": "qdFractal", "params": [1]}]})",
         ": swatch 'qdFractal': \"params\" must be an object"},
        {"{" + scene + R"(, "swatches": [{"type": "qdFractal"}, {"type": "qdFractal"}]})",
         ": swatch 'qdFractal': a second entry for the type"},
        {"{" + scene + R"(, "swatches": [{"type": "qdCel", "wiring": "surface"}]})",
         ": swatch 'qdCel': \"wiring\" expects \"diffuse\" or \"shader\""},
        {R"({"scene": {}, "swatches": [{"type": "qdCel", "wiring": "shader"}]})",
         ": swatch 'qdCel': the \"shader\" wiring replaces the scene's node 'lit', which it lacks"},
        {"{" + scene + R"(, "swatches": [{"type": "qdFractal", "params": {"frequency": {"link": 3}}}]})",
         ": swatch 'qdFractal', parameter 'frequency': expects a value or {\"link\": \"node\", \"else\": value}"},
        {"{" + scene + R"(, "swatches": [{"type": "qdFractal", "params": {"frequency": {"link": "n", "otherwise": 1}}}]})",
         ": swatch 'qdFractal', parameter 'frequency': unknown key 'otherwise'"},
        {"{" + scene + R"(, "swatches": [{"type": "qdCel", "nodes": [{"name": "ramp"}]}]})",
         ": swatch 'qdCel': nodes[0]: needs a \"type\" string"},
        {"{" + scene + R"(, "nodes": [{"name": "n", "type": "qdPattern"}],
                           "swatches": [{"type": "qdCel", "nodes": [{"name": "n", "type": "qdPattern"}]}]})",
         ": swatch 'qdCel': node 'n': the name is used twice"},
        {"{" + scene + R"(, "nodes": [{"name": "lit", "type": "qdPattern"}]})", ": node 'lit': the name is used twice"},
        {"{" + scene + R"(, "nodes": {}})", ": \"nodes\" must be an array"},
    };
    for (const auto& c : kCases) {
        const std::string path = qdtest::writeTempFile("gallery.json", c.doc);
        try {
            readGallery(path);
            ADD_FAILURE() << "no error for " << c.doc;
        } catch (const InputError& e) {
            EXPECT_EQ(e.what(), path + c.message) << c.doc;
        }
    }

    // Values are checked against the loaded node types when the gallery loads
    // its swatch scenes, before it renders any.
    const std::string path = qdtest::writeTempFile(
        "gallery.json", "{" + scene + R"(, "swatches": [{"type": "qdFractal", "params": {"frequency": "fast"}}]})");
    try {
        renderGallery(readGallery(path), qdtest::pluginRegistry(), RenderSettings{}, 8);
        ADD_FAILURE() << "no error for a text frequency";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": swatch 'qdFractal': node 'swatch', parameter 'frequency': ", 0), 0u)
            << e.what();
    }
}

// qdrender reads --gallery FILE, else share/qd/gallery.json beside its own
// folder, else the source tree's; a bad file is one line, status 2, no image.
TEST(Gallery, ToolReadsTheGivenOrInstalledFile) {
    const std::string bad = qdtest::writeTempFile("bad.json", R"({"scene": {}, "swatches": [{"type": "qdFractal", "wiring": 1}]})");
    const std::string dir = std::filesystem::path(bad).parent_path().string();
    const std::string image = dir + "/out.png";
    qdtest::ToolRun run = qdtest::runTool("qdrender", {"--quiet", "--gallery", bad, "--output", image});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qdrender: " + bad + ": swatch 'qdFractal': \"wiring\" expects \"diffuse\" or \"shader\"\n");
    EXPECT_FALSE(std::filesystem::exists(image));

    run = qdtest::runTool("qdrender", {"--gallery", bad + ".missing"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qdrender: " + bad + ".missing: cannot read the file: No such file or directory\n");

    const std::string syntax = qdtest::writeTempFile("syntax.json", "{\"scene\": {},\n  \"swatches\": [}\n");
    run = qdtest::runTool("qdrender", {"--gallery", syntax});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("qdrender: " + syntax + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("line 2"), std::string::npos) << run.err;

    run = qdtest::runTool("qdrender", {"--gallery", bad, QD_SOURCE_DIR "/examples/scenes/simple.json"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--gallery is for the gallery"), std::string::npos) << run.err;

    // A copied build: bin/qdrender finds share/qd/gallery.json beside bin/.
    const std::filesystem::path root = std::filesystem::path(dir) / "copy";
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "share" / "qd");
    std::filesystem::copy_file(std::string(QD_TEST_BIN_DIR) + "/qdrender", root / "bin" / "qdrender",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(bad, root / "share" / "qd" / "gallery.json",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string copy = std::filesystem::relative(root / "bin" / "qdrender", QD_TEST_BIN_DIR).string();
    run = qdtest::runTool(copy, {"--quiet", "--output", image});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qdrender: " + std::filesystem::canonical(root / "share" / "qd" / "gallery.json").string() +
                           ": swatch 'qdFractal': \"wiring\" expects \"diffuse\" or \"shader\"\n");
    EXPECT_FALSE(std::filesystem::exists(image));
}

}  // namespace
