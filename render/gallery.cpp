/*
 * Builds a small test scene as JSON for each node type, renders it and copies the pixels into a
 * sheet of labelled cells. A static table holds chosen parameters and helper nodes as JSON text;
 * swatchScene() parses an entry, drops what the registry cannot satisfy and sets the node among a
 * sphere, a ground plane, a camera and lights. renderGallery() loads these scenes one by one and,
 * when the loader refuses the settings, tries again with the node's parameters emptied. The scene
 * text fixes the image layout that the copying loop reads, so the two must change together.
 */
#include "gallery.h"

#include <algorithm>
#include <cstdio>

#include "font.h"

namespace qdhost {

namespace {

// How a swatch's node meets the sphere.
enum class Wiring {
    Diffuse,  // linked into the diffuse color of a lit surface
    Shader,   // the sphere's shader itself
};

// The pointers own nothing: the text behind them must live as long as the table, so they point at
// literals or at strings with static storage.
struct SwatchSettings {
    const char* type;
    const char* params;   // JSON object: the node's parameters
    const char* helpers;  // JSON array: nodes it links to
    Wiring wiring = Wiring::Diffuse;
};

// Helper sources the settings link to.
constexpr const char* kStripes =
    R"({"name": "stripes", "type": "qdPattern", "params": {"axis": "Y", "frequency": 3.0,
        "color1": [0.1, 0.15, 0.5], "color2": [0.95, 0.85, 0.4]}})";
// Table entries link to this node by the name "noise", so the name here and the link text must
// agree; the same goes for "stripes" above.
constexpr const char* kNoise =
    R"({"name": "noise", "type": "qdFractal", "params": {"frequency": 2.5, "octaves": 5,
        "color1": [0.05, 0.2, 0.15], "color2": [0.9, 0.75, 0.35]}})";

// Joins node objects into the text of a JSON array. The size passes 1 once a node has followed the
// bracket, so the first gets no comma: two nodes give [A,B], an empty list gives [].
std::string helpers(std::initializer_list<const char*> nodes) {
    std::string s = "[";
    for (const char* n : nodes) {
        if (s.size() > 1) s += ',';
        s += n;
    }
    return s + "]";
}

const std::vector<SwatchSettings>& settingsTable() {
    // These strings hold the text behind the table's c_str() pointers. They must be static like
    // the table and stay unmodified, or its entries would dangle after the first call.
    static const std::string stripes = helpers({kStripes}), noise = helpers({kNoise});
    static const std::string both = helpers({kStripes, kNoise});
    static const std::string cel = helpers(
        {R"({"name": "surface", "type": "qdsLitSurface", "params": {"diffuseColor": [0.85, 0.35, 0.25]}})",
         R"({"name": "ramp", "type": "MayaRamp", "params": {"position": [0.0, 0.15, 0.45, 0.8],
             "color": [[0.2, 0.2, 0.3], [0.5, 0.48, 0.58], [0.85, 0.83, 0.85], [1.1, 1.08, 1.02]],
             "interpolation": 0}})"});
    // A link's "else" is the value to use when the helper's type is not loaded; without one, as in
    // qdSwitchColor, the parameter is left out altogether. Entries that end at the helpers take
    // the Diffuse wiring.
    static const std::vector<SwatchSettings> table = {
        {"qdRemapFloat", R"({"input": {"link": "stripes.g", "else": 0.6}, "RMPcontrast": 2.0, "RMPbias": 0.35})", stripes.c_str()},
        {"qdLayerColor",
         R"({"layer1": [0.8, 0.25, 0.15], "layer1a": 1.0, "layer2": {"link": "stripes", "else": [0.2, 0.4, 0.9]}, "layer2a": 0.6})",
         stripes.c_str()},
        {"qdLayerFloat", R"({"layer1": 0.2, "layer1a": 1.0, "layer2": {"link": "stripes.g", "else": 0.9}, "layer2a": 0.8})",
         stripes.c_str()},
        {"qdCombineColor", R"({"input1": [1.0, 0.6, 0.3], "input2": {"link": "noise", "else": [0.5, 0.8, 0.6]}})", noise.c_str()},
        {"qdCombineFloat", R"({"input1": {"link": "stripes.g", "else": 0.7}, "input2": 0.9})", stripes.c_str()},
        {"qdSwitchColor", R"({"inputA": {"link": "noise"}, "inputB": {"link": "stripes"}})", both.c_str()},
        {"qdSwitchFloat", R"({"inputA": {"link": "stripes.g"}, "inputB": 0.8})", stripes.c_str()},
        {"qdCache", R"({"input": {"link": "noise", "else": [0.3, 0.6, 0.8]}})", noise.c_str()},
        {"qdFractal",
         R"({"frequency": 2.5, "octaves": 6, "color1": [0.1, 0.12, 0.35], "color2": [0.95, 0.8, 0.45]})", "[]"},
        {"qdFlowNoise",
         R"({"space": "world", "frequency": 2.0, "color1": [0.05, 0.25, 0.3], "color2": [0.9, 0.95, 0.8]})", "[]"},
        {"qdGaborNoise",
         R"({"frequency": 3.0, "anisotropy": "anisotropic", "color1": [0.25, 0.1, 0.05], "color2": [0.95, 0.7, 0.4]})",
         "[]"},
        {"qdCellNoise", R"({"frequency": 3.0, "mode": "chips"})", "[]"},
        {"qdPattern",
         R"({"axis": "Y", "shape": "square", "frequency": 4.0, "color1": [0.15, 0.15, 0.2], "color2": [0.9, 0.3, 0.2]})",
         "[]"},
        {"qdFlake", R"({"size": 0.08, "space": "world"})", "[]"},
        {"qdInputScalar", R"({"input": "facing-ratio"})", "[]"},
        {"qdInputVector", R"({"input": "N"})", "[]"},
        {"qdCurvature",
         R"({"sampleRadius": 0.3, "color1": [0.1, 0.2, 0.6], "color2": [1.0, 0.6, 0.2]})", "[]"},
        {"qdRemapColor", R"({"input": {"link": "noise", "else": [0.3, 0.6, 0.8]}, "saturation": 1.6, "hueOffset": 0.3})", noise.c_str()},
        {"qdJitterColor", R"({"input": [0.8, 0.35, 0.2], "signal": {"link": "stripes.g", "else": 0.4}})", stripes.c_str()},
        {"qdColorSpace", R"({"input": {"link": "stripes", "else": [0.5, 0.3, 0.7]}, "sourceSpace": "sRGB"})", stripes.c_str()},
        {"qdBlackbody", R"({"temperature": 3200.0, "physicalIntensity": 0.0})", "[]", Wiring::Shader},
        {"qdCel", R"({"surfaceShader": {"link": "surface"}, "diffuseRamp": {"link": "ramp"}, "diffuseDirectStrength": 0.45,
             "diffuseIndirectStrength": 0.6, "diffuseIndirectSaturation": 0.5})", cel.c_str(),
         Wiring::Shader},
    };
    return table;
}

// Keeps the parameters the node type declares, and links only to nodes in `present`.
Json filteredNode(const NodeEntry& entry, const std::string& name, const Json& params,
                  const std::vector<std::string>& present) {
    // Starts with no parameters, so one that is skipped below is absent from the node, not null.
    Json node = {{"name", name}, {"type", entry.name}, {"params", Json::object()}};
    for (const auto& [key, value] : params.items()) {
        // A name the type does not declare is dropped without a message, so an entry still works
        // with a node type that has fewer parameters.
        if (entry.paramIndex(key.c_str()) < 0) continue;
        if (value.is_object() && value.contains("link")) {
            // {"link": "node", "else": value}: the value when the node is not loaded.
            std::string target = value["link"].get<std::string>();
            // A link may pick one component: "stripes.g" is cut to "stripes" for the lookup, while
            // the link passed on below keeps its suffix.
            const size_t dot = target.find('.');
            if (dot != std::string::npos) target.resize(dot);
            if (std::find(present.begin(), present.end(), target) == present.end()) {
                // With the noise helper absent, {"link": "noise", "else": [0.3, 0.6, 0.8]} becomes
                // the plain value [0.3, 0.6, 0.8].
                if (value.contains("else")) node["params"][key] = value["else"];
                continue;
            }
            // Rebuilt with the link alone, so that "else", which has a meaning only in this table,
            // stays out of the scene.
            node["params"][key] = {{"link", value["link"]}};
            continue;
        }
        node["params"][key] = value;
    }
    return node;
}

// The frame is square: a size of 160 gives the resolution [160, 160]. The options ask for no extra
// channels, and renderGallery() counts on that when it steps four values per pixel.
Json baseScene(int size) {
    return Json::parse(R"({
      "options": {"resolution": [)" + std::to_string(size) + ", " + std::to_string(size) + R"(], "samples": 3},
      "camera": {"position": [0, 1.7, 4.4], "lookAt": [0, 0.85, 0], "fov": 34},
      "lights": [{"type": "point", "position": [4, 6, 5], "intensity": 90, "color": [1, 0.97, 0.92]},
                 {"type": "distant", "direction": [0.5, -1, -0.3], "intensity": 0.25}],
      "background": [0.16, 0.18, 0.22]
    })");
}

}  // namespace

// Entries with an empty file name are passed over, so host types such as the swatches' own lit
// surface do not get a cell. The order is that of registry.all().
std::vector<std::string> galleryTypes(const Registry& registry) {
    std::vector<std::string> types;
    for (const NodeEntry* e : registry.all())
        if (!e->file.empty()) types.push_back(e->name);
    return types;
}

// `type` must be one the registry holds, since its entry is dereferenced below. A type without a
// table entry gets no parameters, no helpers and the Diffuse wiring.
Json swatchScene(const Registry& registry, const std::string& type, int size) {
    const SwatchSettings* s = nullptr;
    for (const SwatchSettings& t : settingsTable())
        if (type == t.type) s = &t;
    const Json params = s ? Json::parse(s->params) : Json::object();
    const Json helperNodes = s ? Json::parse(s->helpers) : Json::array();
    const Wiring wiring = s ? s->wiring : Wiring::Diffuse;

    // The names are gathered in full before a node is filtered, so a helper can link to another
    // that comes later in the list.
    std::vector<std::string> present{"swatch"};
    for (const Json& h : helperNodes)
        if (registry.find(h["type"].get<std::string>())) present.push_back(h["name"].get<std::string>());
    Json nodes = Json::array();
    // Uses the same registry test as the loop above, so a helper named in `present` is also added
    // as a node and a kept link finds its target.
    for (const Json& h : helperNodes)
        if (const NodeEntry* e = registry.find(h["type"].get<std::string>()))
            nodes.push_back(filteredNode(*e, h["name"], h.value("params", Json::object()), present));
    nodes.push_back(filteredNode(*registry.find(type), "swatch", params, present));
    std::string shader = "swatch";
    // The extra surface takes the swatch's output as its diffuse color. With the Shader wiring it
    // is not added, and the ball names the swatch itself.
    if (wiring == Wiring::Diffuse) {
        nodes.push_back({{"name", "lit"}, {"type", "qdsLitSurface"},
                         {"params", {{"diffuseColor", {{"link", "swatch"}}}}}});
        shader = "lit";
    }
    nodes.push_back({{"name", "ground"}, {"type", "qdsLitSurface"},
                     {"params", {{"diffuseColor", {0.45, 0.45, 0.45}}, {"specularWeight", 0.0}}}});
    Json scene = baseScene(size);
    scene["nodes"] = nodes;
    // Objects find their shaders by node name, so these strings must match the names pushed above;
    // "ground" names both a node and an object.
    scene["objects"] = Json::array({
        {{"name", "ball"}, {"type", "sphere"}, {"transform", {{"translate", {0, 1, 0}}}}, {"shader", shader}},
        {{"name", "ground"}, {"type", "plane"}, {"size", 12}, {"shader", "ground"}},
    });
    return scene;
}

Image renderGallery(const Registry& registry, const RenderSettings& settings, int size) {
    std::vector<std::string> types = galleryTypes(registry);
    // Without plug-in types the sheet shows the host's lit surface. This also keeps `columns`
    // above zero, which the divisions below need.
    if (types.empty()) types.push_back("qdsLitSurface");
    const int label = 14, pad = 4;
    const int columns = std::min<int>(6, static_cast<int>(types.size()));
    // Rounds up: 14 types in 6 columns make (14 + 5) / 6 = 3 rows.
    const int rows = (static_cast<int>(types.size()) + columns - 1) / columns;
    // A cell carries its padding on the right and at the bottom; the extra `pad` in the sheet's
    // size closes the left and top edges. At size 160 a cell is 164 by 178, so 6 columns and 3
    // rows make a sheet of 988 by 538.
    const int cellW = size + pad, cellH = size + label + pad;
    Image out;
    out.width = columns * cellW + pad;
    out.height = rows * cellH + pad;
    out.channels = {"R", "G", "B"};
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 3, 0.08f);
    RenderSettings swatchSettings = settings;
    // The loop below prints a line per swatch, so the single renders stay quiet.
    swatchSettings.progress = false;
    // A crop meant for another frame would leave fewer than the size by size pixels that the copy
    // reads.
    swatchSettings.region = Region{};
    for (size_t i = 0; i < types.size(); ++i) {
        if (settings.progress)
            std::fprintf(stderr, "qdrender: gallery %zu/%zu %s\n", i + 1, types.size(), types[i].c_str());
        std::unique_ptr<Scene> scene;
        try {
            scene = loadScene(swatchScene(registry, types[i], size), registry, "gallery " + types[i]);
        } catch (const InputError& e) {
            // Settings that no longer fit the node type: show its defaults.
            std::fprintf(stderr, "qdrender: %s; showing its defaults\n", e.what());
            // Built afresh, then only the swatch node loses its parameters; helpers and wiring
            // stay. An InputError from this second load is not caught here and ends the gallery.
            Json plain = swatchScene(registry, types[i], size);
            for (Json& n : plain["nodes"])
                if (n["name"] == "swatch") n["params"] = Json::object();
            scene = loadScene(plain, registry, "gallery " + types[i]);
        }
        const Image swatch = render(*scene, swatchSettings);
        // Cells fill row by row. At size 160 with 6 columns, i = 7 is column 1 of row 1, so its
        // corner is at x = 4 + 164 = 168 and y = 4 + 178 = 182.
        const int ox = pad + static_cast<int>(i % columns) * cellW, oy = pad + static_cast<int>(i / columns) * cellH;
        // The swatch holds four values per pixel and the sheet three, hence the two strides; the
        // fourth value, alpha, is left behind.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (int c = 0; c < 3; ++c)
                    out.pixels[(static_cast<size_t>(oy + y) * out.width + ox + x) * 3 + c] =
                        swatch.pixels[(static_cast<size_t>(y) * size + x) * 4 + c];
        const float white[3] = {0.92f, 0.92f, 0.92f};
        // Centred below the swatch. A name wider than the swatch makes the offset negative, so it
        // sticks out on both sides.
        drawText(out, ox + (size - textWidth(types[i])) / 2, oy + size + 4, types[i], white);
    }
    return out;
}

}  // namespace qdhost
