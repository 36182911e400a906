// The gallery file: the picture it gives, how swatch scenes are wired and
// fall back, and the errors a malformed file gets.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "gallery_testing.h"
#include "image/image_io.h"
#include "references.h"
#include "surfaces/host_types.h"
#include "render/scene.h"
#include "testing.h"

namespace {

using namespace qdhost;

const char* const kReference = "tests/gallery/reference/gallery.exr";

// RGB of the w x h block of `img` at (x0, y0).
std::vector<float> block(const Image& img, int x0, int y0, int w, int h) {
    const size_t nc = img.channels.size();
    std::vector<float> v;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (size_t c = 0; c < 3; ++c) v.push_back(img.pixels[(static_cast<size_t>(y) * img.width + x) * nc + c]);
    return v;
}

// Where `swatch`'s RGB sits bit for bit in `picture`, at a corner no swatch
// found before has `taken` (two swatches may look alike), or {-1, -1}.
std::pair<int, int> find(const Image& picture, const Image& swatch, const std::vector<bool>& taken) {
    const std::vector<float> want = block(swatch, 0, 0, swatch.width, swatch.height);
    for (int y = 0; y + swatch.height <= picture.height; ++y)
        for (int x = 0; x + swatch.width <= picture.width; ++x)
            if (!taken[static_cast<size_t>(y) * picture.width + x] &&
                std::memcmp(&picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 3], want.data(),
                            3 * sizeof(float)) == 0 &&
                std::memcmp(block(picture, x, y, swatch.width, swatch.height).data(), want.data(),
                            want.size() * sizeof(float)) == 0)
                return {x, y};
    return {-1, -1};
}

// "" when `out` is within the limits of `name`'s entry of `ref`, else why.
std::string compared(const std::string& name, const std::vector<float>& out, const std::vector<float>& ref) {
    const qdtest::Tolerance t = qdtest::toleranceFor(name);
    const qdtest::Difference d = qdtest::difference(out.data(), ref.data(), ref.size(), 3, t);
    qdtest::report(name, d, t);
    const std::string v = qdtest::verdict(d, t);
    return v.empty() ? "" : v + " (" + qdtest::figures(d, t) + "), beyond " + qdtest::limitsOf(t);
}

// The gallery of exactly these node types with 32-pixel swatches, against
// the stored picture: each swatch within the limits of its entry in the
// tolerance table ("...gallery.exr#<type>", else the picture's), the labels
// and background within those of "...gallery.exr#labels". Each swatch
// rendered on its own is, bit for bit, the gallery's (rendered on another
// thread count). A node whose look changes on purpose, or a changed entry of
// the gallery file: `make references` stores the new picture.
TEST(Gallery, PictureMatchesTheReference) {
    if (const std::string why = qdtest::kernelSetUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const char* const kTypes[] = {
        "qdBlackbody",  "qdCache",       "qdCel",          "qdCellNoise",    "qdColorSpace",  "qdCombineColor",
        "qdCombineFloat", "qdCurvature", "qdFlake",        "qdFlowNoise",    "qdFractal",     "qdGaborNoise",
        "qdInputScalar", "qdInputVector", "qdJitterColor", "qdLayerColor",   "qdLayerFloat",  "qdPattern",
        "qdRemapColor", "qdRemapFloat",  "qdSwitchColor",  "qdSwitchFloat",
    };
    // These plug-ins alone, so that a new node type leaves the layout alone.
    Registry registry;
    addHostTypes(registry);
    std::vector<std::string> problems;
    for (const char* type : kTypes)
        ASSERT_TRUE(registry.loadLibrary(std::string(QD_TEST_PLUGIN_DIR) + "/" + type + ".so", problems)) << type;
    const Gallery& gallery = qdtest::repoGallery();
    RenderSettings settings;
    settings.progress = false;
    settings.threads = 3;
    const Image g = renderGallery(gallery, registry, settings, 32);
    ASSERT_EQ(g.width, 220);
    ASSERT_EQ(g.height, 204);

    const std::string file = std::string(QD_SOURCE_DIR) + "/" + kReference;
    if (qdtest::updatingReferences()) {
        if (!std::filesystem::exists(file) || !qdtest::samePixels(readImage(file), g)) {
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            writeImage(file, g);
            std::printf("stored %s\n", kReference);
        }
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << kReference << " is missing: run `make references`";
    const Image ref = readImage(file);
    ASSERT_EQ(ref.width, g.width);
    ASSERT_EQ(ref.height, g.height);
    ASSERT_EQ(ref.channels, g.channels);

    std::vector<bool> inSwatch(static_cast<size_t>(g.width) * g.height, false);
    for (const char* type : kTypes) {
        const auto scene = loadScene(swatchScene(gallery, registry, type, 32), registry, swatchLabel(gallery, type));
        const Image swatch = render(*scene, RenderSettings{});
        const auto [x0, y0] = find(g, swatch, inSwatch);
        if (x0 < 0) {
            ADD_FAILURE() << type << ": the swatch rendered on its own is not in the gallery bit for bit";
            continue;
        }
        for (int y = y0; y < y0 + 32; ++y)
            for (int x = x0; x < x0 + 32; ++x) inSwatch[static_cast<size_t>(y) * g.width + x] = true;
        const std::string why =
            compared(std::string(kReference) + "#" + type, block(g, x0, y0, 32, 32), block(ref, x0, y0, 32, 32));
        EXPECT_EQ(why, "") << type << "'s swatch at (" << x0 << ", " << y0 << ") differs from " << kReference
                           << "; if the change is meant, run `make references`";
    }
    std::vector<float> out, stored;
    for (size_t p = 0; p < inSwatch.size(); ++p)
        if (!inSwatch[p])
            for (size_t c = 0; c < 3; ++c) {
                out.push_back(g.pixels[p * 3 + c]);
                stored.push_back(ref.pixels[p * 3 + c]);
            }
    EXPECT_EQ(compared(std::string(kReference) + "#labels", out, stored), "")
        << "the gallery's labels and background differ from " << kReference
        << "; if the change is meant, run `make references`";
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
      {"type": "qdCurvature", "wiring": "shader",
       "objects": [{"name": "card", "type": "plane", "size": 2, "shader": "lit"}]},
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
    // Objects of its own replace the ball and ground, the wiring applying to them.
    const Json card = swatchScene(gallery, registry, "qdCurvature", 16);
    ASSERT_EQ(card["objects"].size(), 1u);
    EXPECT_EQ(card["objects"][0]["name"], "card");
    EXPECT_EQ(card["objects"][0]["shader"], "swatch");
    EXPECT_EQ(plain["objects"].size(), 2u);
    const Json cel = swatchScene(gallery, registry, "qdCel", 16);
    EXPECT_EQ(nodeNames(cel), (std::vector<std::string>{"surface", "swatch", "ground"}));
    EXPECT_EQ(findNode(cel, "swatch")->at("params"), Json::parse(R"({"surfaceShader": {"link": "surface"}})"));

    for (const char* type : {"qdFractal", "qdLayerFloat", "qdBlackbody", "qdCurvature", "qdCel"})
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
        {"{" + scene + R"(, "swatches": [{"type": "qdCel", "objects": {"name": "card"}}]})",
         ": swatch 'qdCel': \"objects\" must be an array of scene objects"},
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

// qdrender reads --gallery FILE, else examples/gallery/gallery.json in the
// data folder: $QD_DATA_DIR, else share/qd beside its own folder; a bad file
// is one line, status 2, no image.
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

    // A tree elsewhere (installed, moved): bin/qdrender reads the gallery of
    // the share/qd beside bin/, or with QD_DATA_DIR that folder's.
    namespace fs = std::filesystem;
    const fs::path root = fs::path(dir) / "copy";
    const fs::path data = fs::path(dir) / "data";
    const fs::path gallery = fs::path("examples") / "gallery" / "gallery.json";
    // Each data folder also holds MaterialX's library, which the tools read.
    const fs::path materialx = fs::path(QD_TEST_BIN_DIR) / ".." / "share" / "qd" / "materialx";
    for (const fs::path& folder : {root / "share" / "qd", data}) {
        fs::create_directories((folder / gallery).parent_path());
        fs::copy_file(bad, folder / gallery, fs::copy_options::overwrite_existing);
        if (!fs::exists(folder / "materialx")) fs::create_directory_symlink(fs::canonical(materialx), folder / "materialx");
    }
    fs::create_directories(root / "bin");
    fs::copy_file(std::string(QD_TEST_BIN_DIR) + "/qdrender", root / "bin" / "qdrender",
                  fs::copy_options::overwrite_existing);
    const std::string copy = fs::relative(root / "bin" / "qdrender", QD_TEST_BIN_DIR).string();
    const std::string refusal = ": swatch 'qdFractal': \"wiring\" expects \"diffuse\" or \"shader\"\n";
    run = qdtest::runTool(copy, {"--quiet", "--output", image});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qdrender: " + (fs::canonical(root) / "share" / "qd" / gallery).string() + refusal);
    setenv("QD_DATA_DIR", data.c_str(), 1);
    run = qdtest::runTool(copy, {"--quiet", "--output", image});
    unsetenv("QD_DATA_DIR");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qdrender: " + (data / gallery).string() + refusal);
    EXPECT_FALSE(fs::exists(image));
}

}  // namespace
