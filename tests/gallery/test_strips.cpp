// Strips of the node reference: a swatch scene per swept value over the
// type's gallery entry, the laid-out picture, and the errors a malformed
// strips file gets.
#include <functional>

#include "gallery/strips.h"
#include "gallery_testing.h"
#include "testing.h"

namespace {

using namespace qdhost;

// The pointer returned points into the scene passed in, so it stays valid only while that scene
// lives unchanged, which is why the tests keep each scene in a named local. A missing name gives
// null: some checks compare with nullptr, while the ones that go on to read "params" count on the
// node being there.
const Json* findNode(const Json& scene, const std::string& name) {
    // The loop variable must stay a reference, since its address is what gets returned; a copy
    // would leave the caller with a dangling pointer.
    for (const Json& n : scene["nodes"])
        if (n["name"] == name) return &n;
    return nullptr;
}

// Turns an expected failure into a string that can be compared whole. Only InputError is caught,
// so an exception of another type leaves the helper and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const InputError& e) {
        return e.what();
    }
    // A call that does not throw yields a text that matches none of the expected messages, so a
    // missing error shows up as a plain mismatch.
    return "(no error)";
}

// The strip's parameters go over the gallery entry's, each swatch's values
// over both; the strip sets the swatch size, the samples, the wiring and
// the objects.
TEST(Strips, SwatchScenesSetTheSweepOverTheGalleryEntry) {
    // Each strip covers one way of building a scene: fixed parameters beside a sweep, shader
    // wiring, objects given inline with two swept parameters, and objects taken by name from
    // "objectSets". The second argument is the name that error messages start with.
    const Strips strips = parseStrips(Json::parse(R"({"size": 48, "samples": 1, "strips": [
      {"type": "qdRemapFloat", "params": {"RMPcontrast": 1.0}, "sweep": {"RMPbias": [0.2, 0.8]}},
      {"type": "qdsLitSurface", "wiring": "shader", "sweep": {"specularExponent": [5, 50]}},
      {"type": "qdPattern", "objects": [{"name": "box", "type": "box", "shader": "lit"}],
       "sweep": {"shape": ["sine", "saw"], "axis": ["X", "Z"]}},
      {"type": "qdFractal", "objects": "card", "sweep": {"octaves": [1, 2]}}
    ], "objectSets": {"card": [{"name": "card", "type": "plane", "size": 2, "shader": "lit"}]}})"), "s.json");
    const Gallery& gallery = qdtest::repoGallery();
    const Registry& registry = qdtest::pluginRegistry();

    // The step indexes the swept list, so step 0 gives RMPbias 0.2 and step 1 gives 0.8, while
    // everything else must be the same in both scenes.
    for (size_t step = 0; step < 2; ++step) {
        const Json scene = stripScene(strips, gallery, registry, "qdRemapFloat", step);
        // The reference reaches into the scene declared just above, so that scene has to be a
        // local that outlives it.
        const Json& params = findNode(scene, "swatch")->at("params");
        EXPECT_EQ(params.at("input"), Json({{"link", "stripes.g"}})) << "the gallery entry's link stays";
        EXPECT_EQ(params.at("RMPcontrast"), 1.0) << "the strip's value replaces the gallery entry's 2";
        EXPECT_EQ(params.at("RMPbias"), step == 0 ? 0.2 : 0.8);
        // The single "size" of the file becomes both sides of the resolution.
        EXPECT_EQ(scene["options"]["resolution"], Json({48, 48}));
        EXPECT_EQ(scene["options"]["samples"], 1);
        EXPECT_NE(findNode(scene, "stripes"), nullptr) << "the linked gallery helper comes along";
    }

    // Step 1 takes the second exponent, 50. With "shader" wiring the object refers to the swatch
    // node directly, so no node named "lit" may remain between them.
    const Json lit = stripScene(strips, gallery, registry, "qdsLitSurface", 1);
    EXPECT_EQ(findNode(lit, "lit"), nullptr);
    EXPECT_EQ(lit["objects"][0]["shader"], "swatch");
    EXPECT_EQ(findNode(lit, "swatch")->at("params").at("specularExponent"), 50);

    // Swept parameters advance together rather than in every combination: two shapes and two axes
    // make two swatches, and step 1 pairs "saw" with "Z".
    const Json pattern = stripScene(strips, gallery, registry, "qdPattern", 1);
    ASSERT_EQ(pattern["objects"].size(), 1u);
    EXPECT_EQ(pattern["objects"][0]["type"], "box");
    EXPECT_EQ(findNode(pattern, "swatch")->at("params").at("shape"), "saw");
    EXPECT_EQ(findNode(pattern, "swatch")->at("params").at("axis"), "Z");
    // The strip gives no labels, so they are built from each swatch's values. The axis value is
    // expected first even though the document lists the shape first.
    EXPECT_EQ(strips.strips.at("qdPattern").labels, (std::vector<std::string>{"X sine", "Z saw"}));
    // A named object set, shared by strips.
    const Json card = stripScene(strips, gallery, registry, "qdFractal", 0);
    // The strip holds only the name "card"; the scene must hold the objects of that set.
    ASSERT_EQ(card["objects"].size(), 1u);
    EXPECT_EQ(card["objects"][0]["type"], "plane");

    // What the loaded types decide: a parameter the type lacks would leave
    // every swatch alike, so it is an error here.
    const Strips wrong = parseStrips(Json::parse(R"({"strips": [
      {"type": "qdFractal", "sweep": {"octave": [1, 2]}},
      {"type": "qdPattern", "params": {"frequncy": 2}, "sweep": {"shape": ["sine", "saw"]}},
      {"type": "qdNotLoaded", "sweep": {"x": [1, 2]}},
      {"type": "qdFlake", "sweep": {"size": ["small", 0.1]}}
    ]})"), "w.json");
    // Parsing accepted all four strips, because it has no registry to check names against; the
    // errors appear once stripScene is given one.
    EXPECT_EQ(errorOf([&] { stripScene(wrong, gallery, registry, "qdFractal", 0); }),
              "w.json: strip 'qdFractal', sweep 'octave': the node type has no such parameter");
    EXPECT_EQ(errorOf([&] { stripScene(wrong, gallery, registry, "qdPattern", 0); }),
              "w.json: strip 'qdPattern', parameter 'frequncy': the node type has no such parameter");
    EXPECT_EQ(errorOf([&] { stripScene(wrong, gallery, registry, "qdNotLoaded", 0); }),
              "w.json: strip 'qdNotLoaded': the node type is not loaded");
    // A type that is loaded or not makes no difference here: without an entry in the file, asking
    // for its scene is an error.
    EXPECT_EQ(errorOf([&] { stripScene(wrong, gallery, registry, "qdCache", 0); }),
              "w.json: no strip for the node type 'qdCache'");
    // The parameter exists but "small" is a bad value for it, which comes out when the scenes are
    // loaded, hence loadStrip. Swatches are numbered from 1 in messages, so the value at index 0
    // is swatch 1.
    const std::string rejected = errorOf([&] { loadStrip(wrong, gallery, registry, "qdFlake"); });
    // Finding the prefix at position 0 is a starts-with test; the reason after the last colon is
    // left open and printed if the test fails.
    EXPECT_EQ(rejected.rfind("w.json: strip 'qdFlake', swatch 1: node 'swatch', parameter 'size': ", 0), 0u)
        << rejected;
}

// Swatches side by side, each the render of its own scene, with its label
// drawn under it.
TEST(Strips, PictureLaysOutLabelledSwatches) {
    // Size 16 is the smallest the parser accepts, which keeps the renders cheap, and leaves room
    // for only very short labels, hence single letters.
    const Strips strips = parseStrips(Json::parse(R"({"size": 16, "samples": 1, "strips": [
      {"type": "qdPattern", "params": {"frequency": 8.0}, "sweep": {"shape": ["sine", "square", "saw"]},
       "labels": ["a", "b", "c"]}]})"), "s.json");
    const Gallery& gallery = qdtest::repoGallery();
    const Registry& registry = qdtest::pluginRegistry();
    // The loaded scenes are used twice, for the strip and for the separate renders below, so both
    // pictures come from the same input.
    const auto scenes = loadStrip(strips, gallery, registry, "qdPattern");
    ASSERT_EQ(scenes.size(), 3u);
    RenderSettings settings;
    settings.threads = 2;
    const Image strip = renderStrip(strips, "qdPattern", scenes, settings);
    // Each swatch has a 4 pixel gap on its left and one more closes the row: 3 * 20 + 4 = 64
    // pixels. The height is a 4 pixel margin, the swatch and a 14 pixel label band, 34 in all.
    // These are assertions because the pixel indexing below relies on them.
    ASSERT_EQ(strip.width, 3 * (16 + 4) + 4);
    ASSERT_EQ(strip.height, 4 + 16 + 14);
    ASSERT_EQ(strip.channels, (std::vector<std::string>{"R", "G", "B"}));

    // Pixels are stored row by row with the channels interleaved. The fixed stride of 3 holds
    // because the channel list was just asserted to be R, G and B.
    auto at = [&](int x, int y, int c) { return strip.pixels[(static_cast<size_t>(y) * strip.width + x) * 3 + c]; };
    std::vector<std::vector<float>> swatches;
    for (int i = 0; i < 3; ++i) {
        // The same settings are used as for the strip, and the comparison is exact, so laying out
        // a strip may not rescale or otherwise alter a swatch's pixels.
        const Image own = render(*scenes[i], settings);
        // The left edges fall at 4, 24 and 44.
        const int ox = 4 + i * 20;
        std::vector<float> cell;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                for (int c = 0; c < 3; ++c) {
                    cell.push_back(at(ox + x, 4 + y, c));
                    // The separate render is indexed with its own channel count, which need not be
                    // 3; its first three channels are taken as the colour.
                    ASSERT_EQ(cell.back(), own.pixels[(static_cast<size_t>(y) * 16 + x) * own.channels.size() + c])
                        << "swatch " << i << " at " << x << ", " << y;
                }
        swatches.push_back(cell);
        // The label: glyph pixels in the row under the swatch, centred on it.
        int lit = 0;
        // Rows 20 to 33 are searched, only across the swatch's own 16 columns, so a label drawn
        // under the wrong swatch is not counted for this one.
        for (int y = 4 + 16; y < strip.height; ++y)
            for (int x = ox; x < ox + 16; ++x) lit += at(x, y, 0) > 0.9f;
        EXPECT_GT(lit, 5) << "label " << i;
    }
    // Without this, three identical swatches would pass the layout checks even if the sweep never
    // reached the renderer.
    EXPECT_NE(swatches[0], swatches[1]);
    EXPECT_NE(swatches[1], swatches[2]);
}

// Each malformed file gets one message naming the file and the entry.
TEST(Strips, MalformedFilesNameTheFileAndEntry) {
    // Wraps a body in a document with one qdFractal strip, so that a case spells out only the keys
    // that matter to it.
    const auto strip = [](const std::string& body) { return R"({"strips": [{"type": "qdFractal", )" + body + "}]}"; };
    // The messages leave out the path, which is known only once the file is written. The label
    // widths in them fit 6 pixels a character less 1: 25 characters take 149 and 5 take 29. The
    // limit of 96 is the size used when the document gives none.
    const struct {
        std::string doc, message;
    } kCases[] = {
        {"[]", ": expects an object"},
        {"{}", ": needs a \"strips\" array"},
        {R"({"strips": [], "strip": []})", ": unknown key 'strip'"},
        {R"({"size": 8, "strips": []})", ": 'size' expects a whole number from 16 to 256"},
        {R"({"samples": 1.5, "strips": []})", ": 'samples' expects a whole number from 1 to 32"},
        {R"({"strips": [3]})", ": strips[0]: expects an object"},
        {R"({"strips": [{"sweep": {}}]})", ": strips[0]: needs a \"type\" string"},
        {R"({"strips": [{"type": "qdFractal", "sweep": {"octaves": [1, 2]}},
                        {"type": "qdFractal", "sweep": {"octaves": [1, 2]}}]})",
         ": strip 'qdFractal': a second strip for the type"},
        {strip(R"("swep": {"octaves": [1, 2]})"), ": strip 'qdFractal': unknown key 'swep'"},
        {strip(R"("params": {"octaves": 2})"),
         ": strip 'qdFractal': needs a \"sweep\" object: the swept parameters and their values"},
        {strip(R"("sweep": {"octaves": [1]})"),
         ": strip 'qdFractal', sweep 'octaves': expects a list of 2 to 8 values"},
        {strip(R"("sweep": {"octaves": [1, 2, 3, 4, 5, 6, 7, 8, 9]})"),
         ": strip 'qdFractal', sweep 'octaves': expects a list of 2 to 8 values"},
        {strip(R"("sweep": {"gain": [0.2, 0.4], "octaves": [1, 2, 3]})"),
         ": strip 'qdFractal', sweep 'octaves': has 3 values, the other swept parameters 2"},
        {strip(R"("params": {"octaves": 2}, "sweep": {"octaves": [1, 2]})"),
         ": strip 'qdFractal', sweep 'octaves': is also set in \"params\""},
        {strip(R"("sweep": {"octaves": [1, {"link": "noise"}]})"),
         ": strip 'qdFractal', sweep 'octaves', value 2: expects a plain value (a link belongs in \"params\")"},
        {strip(R"("params": {"P": {"link": 3}}, "sweep": {"octaves": [1, 2]})"),
         ": strip 'qdFractal', parameter 'P': expects a value or {\"link\": \"node\", \"else\": value}"},
        {strip(R"("wiring": "surface", "sweep": {"octaves": [1, 2]})"),
         ": strip 'qdFractal': \"wiring\" expects \"diffuse\" or \"shader\""},
        {strip(R"("objects": {}, "sweep": {"octaves": [1, 2]})"),
         ": strip 'qdFractal': \"objects\" must be an array of scene objects or the name of an object set"},
        {strip(R"("objects": "card", "sweep": {"octaves": [1, 2]})"),
         ": strip 'qdFractal': \"objects\": no object set 'card' in the file's \"objectSets\""},
        {R"({"objectSets": {"card": {}}, "strips": []})", ": objectSets 'card': must be an array of scene objects"},
        {strip(R"("sweep": {"octaves": [1, 2]}, "labels": ["one"])"),
         ": strip 'qdFractal': \"labels\" expects 2 strings, one per swatch"},
        {strip(R"("sweep": {"octaves": [1, 2]}, "labels": ["one", "two, three, four and five"])"),
         ": strip 'qdFractal', swatch 2: the label 'two, three, four and five' is wider than the swatch (149 > 96 "
         "pixels); give \"labels\""},
        {strip(R"("sweep": {"octaves": [1, 2]}, "labels": ["one", "50%"])"),
         ": strip 'qdFractal', swatch 2: the label '50%' has a character the label font lacks (%); give \"labels\""},
        {R"({"size": 16, "strips": [{"type": "qdFractal", "sweep": {"lacunarity": [2, 2.121]}}]})",
         ": strip 'qdFractal', swatch 2: the label '2.121' is wider than the swatch (29 > 16 pixels); give \"labels\""},
    };
    for (const auto& c : kCases) {
        const std::string path = qdtest::writeTempFile("strips.json", c.doc);
        // The path is put in front and the whole text compared, so a changed word or a second
        // message fails the case; the document is printed to tell the cases apart.
        EXPECT_EQ(errorOf([&] { readStrips(path); }), path + c.message) << c.doc;
    }
}

}  // namespace
