/*
 * Turns a JSON gallery description into one small scene per node type and assembles the rendered
 * swatches, with labels, into a single image. Parsing checks the document first and reports faults
 * as InputError with the place in the file; the scene building after it reads names, types and
 * links without testing them again, so it depends on those checks. Each scene is then fitted to
 * the registry: helpers of types that are not loaded drop out, and links to them fall back to
 * their "else" value or vanish. All scenes are loaded before the first is rendered, so a bad entry
 * stops the run early.
 */
#include "gallery.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "font.h"
#include "host/install_tree.h"
#include "host/output_slot.h"
#include "toolkit/suggest.h"
#include "render/scene.h"

namespace qdhost {

namespace {

// The node under show, and the base-scene node the "shader" wiring replaces.
constexpr const char* kSwatch = "swatch";
constexpr const char* kLit = "lit";

// Whether the link text `target` ("node" or "node.c") names node `name`.
bool refersTo(const std::string& target, const std::string& name) {
    // The dot form allows exactly one character after the dot: "lit.r" names "lit", "lit.rgb" does
    // not. The size test comes first, so target[name.size()] is in range.
    return target == name ||
           (target.size() == name.size() + 2 && target.compare(0, name.size(), name) == 0 && target[name.size()] == '.');
}

// A scan rather than a set lookup, because a target may carry a channel suffix that the names
// lack.
bool refersToAny(const std::string& target, const std::set<std::string>& names) {
    for (const std::string& n : names)
        if (refersTo(target, n)) return true;
    return false;
}

// Rejects non-objects too, so callers can look up keys in j right after this returns.
void checkKeys(const Json& j, std::initializer_list<const char*> allowed, const std::string& at) {
    if (!j.is_object()) throw InputError(at + ": expects an object");
    for (const auto& [key, value] : j.items())
        // An init-capture: clang before 16 cannot capture a structured binding.
        if (std::none_of(allowed.begin(), allowed.end(), [&k = key](const char* a) { return k == a; }))
            throw InputError(at + ": unknown key " + quote(key) +
                             didYouMean(key, std::vector<std::string>(allowed.begin(), allowed.end())));
}

// Parameters: an object whose links are {"link": "node"} or {"link": "node", "else": value}.
void checkParams(const Json& params, const std::string& at) {
    if (!params.is_object()) throw InputError(at + ": \"params\" must be an object");
    for (const auto& [name, value] : params.items()) {
        // Only objects are treated as links. Numbers, strings, booleans and arrays pass here
        // without a check against the node type.
        if (!value.is_object()) continue;
        const std::string p = at + ", parameter " + quote(name);
        checkKeys(value, {"link", "else"}, p);
        if (!value.contains("link") || !value["link"].is_string())
            throw InputError(p + ": expects a value or {\"link\": \"node\", \"else\": value}");
    }
}

// A helper node {"name", "type", "params"}; returns its name.
std::string checkNode(const Json& n, const std::string& at) {
    checkKeys(n, {"name", "type", "params"}, at);
    if (!n.contains("name") || !n["name"].is_string() || n["name"].get<std::string>().empty())
        throw InputError(at + ": needs a \"name\" string");
    if (!n.contains("type") || !n["type"].is_string()) throw InputError(at + ": needs a \"type\" string");
    if (n.contains("params")) checkParams(n["params"], at);
    return n["name"].get<std::string>();
}

// Helper nodes: checked, with names unique among themselves and `taken`.
void checkNodes(const Json& nodes, std::set<std::string> taken, const std::string& at) {
    // `taken` is a copy, so names added here do not reach the caller: two swatches may use the
    // same helper name, but neither may reuse one the caller passed in.
    if (!nodes.is_array()) throw InputError(at + ": \"nodes\" must be an array");
    for (size_t k = 0; k < nodes.size(); ++k) {
        const std::string name = checkNode(nodes[k], at + ": nodes[" + std::to_string(k) + "]");
        if (name == kSwatch)
            throw InputError(at + ": the node name " + quote(kSwatch) + " is reserved for the node on show");
        if (!taken.insert(name).second)
            throw InputError(at + ": node " + quote(name) + ": the name is used twice");
    }
}

// Keeps the parameters the node type declares, and links only to nodes in `present`.
Json filteredNode(const NodeEntry& entry, const std::string& name, const Json& params,
                  const std::set<std::string>& present) {
    // The result holds plain values and bare links only; the "else" key is resolved here and never
    // reaches the scene.
    Json node = {{"name", name}, {"type", entry.name}, {"params", Json::object()}};
    for (const auto& [key, value] : params.items()) {
        // A parameter the type does not declare is dropped silently, not reported.
        if (entry.paramIndex(key.c_str()) < 0) continue;
        // With {"link": "noise", "else": 0.5} the result is {"link": "noise"} if noise is in
        // `present`, otherwise 0.5. Without an "else" the parameter is left out. Reading "link"
        // untested relies on checkParams having passed.
        if (value.is_object()) {
            // {"link": "node", "else": value}: the value when the node is not loaded.
            if (refersToAny(value["link"].get<std::string>(), present))
                node["params"][key] = {{"link", value["link"]}};
            else if (value.contains("else"))
                node["params"][key] = value["else"];
            continue;
        }
        node["params"][key] = value;
    }
    return node;
}

// Adds the link targets among `params` to `targets`.
void addLinks(const Json& params, std::vector<std::string>& targets) {
    // Targets keep their channel suffix and may repeat; the search in swatchScene only asks
    // whether some target matches.
    for (const auto& [key, value] : params.items())
        if (value.is_object()) targets.push_back(value["link"].get<std::string>());
}

const Json& paramsOf(const Json& node) {
    // Static because a reference is returned; a local empty object would be gone when the caller
    // reads it.
    static const Json none = Json::object();
    return node.contains("params") ? node["params"] : none;
}

}  // namespace

Gallery parseGallery(const Json& doc, const std::string& file) {
    Gallery g;
    g.file = file;
    checkKeys(doc, {"scene", "nodes", "swatches"}, file);
    if (!doc.contains("scene") || !doc["scene"].is_object()) throw InputError(file + ": needs a \"scene\" object");
    g.scene = doc["scene"];
    const std::string sceneAt = file + ": scene";
    if (g.scene.contains("options") && !g.scene["options"].is_object())
        throw InputError(sceneAt + ": key 'options': expects an object");
    // swatchScene writes the resolution itself and would overwrite a value given here.
    if (g.scene.contains("options") && g.scene["options"].contains("resolution"))
        throw InputError(sceneAt + ", options: \"resolution\" is the swatch size; leave it out");
    // For base nodes only the names are checked, as swatchScene compares them and links are
    // resolved against them. Their other keys are carried over unchanged.
    std::set<std::string> baseNames;
    if (g.scene.contains("nodes")) {
        const Json& nodes = g.scene["nodes"];
        if (!nodes.is_array()) throw InputError(sceneAt + ": \"nodes\" must be an array");
        for (size_t k = 0; k < nodes.size(); ++k) {
            const Json& n = nodes[k];
            if (!n.is_object() || !n.contains("name") || !n["name"].is_string())
                throw InputError(sceneAt + ": nodes[" + std::to_string(k) + "]: needs a \"name\" string");
            const std::string name = n["name"].get<std::string>();
            if (name == kSwatch)
                throw InputError(sceneAt + ": the node name " + quote(kSwatch) + " is reserved for the node on show");
            if (!baseNames.insert(name).second)
                throw InputError(sceneAt + ": node " + quote(name) + ": the name is used twice");
        }
    }
    // Grows to the base and shared names, which every swatch's own helpers must avoid.
    std::set<std::string> taken = baseNames;
    if (doc.contains("nodes")) {
        g.nodes = doc["nodes"];
        checkNodes(g.nodes, taken, file);
        for (const Json& n : g.nodes) taken.insert(n["name"].get<std::string>());
    }
    if (doc.contains("swatches")) {
        const Json& swatches = doc["swatches"];
        if (!swatches.is_array()) throw InputError(file + ": \"swatches\" must be an array");
        for (size_t k = 0; k < swatches.size(); ++k) {
            const Json& s = swatches[k];
            std::string at = file + ": swatches[" + std::to_string(k) + "]";
            if (!s.is_object()) throw InputError(at + ": expects an object");
            if (!s.contains("type") || !s["type"].is_string() || s["type"].get<std::string>().empty())
                throw InputError(at + ": needs a \"type\" string");
            const std::string type = s["type"].get<std::string>();
            // From here on messages name the swatch by its type, which is easier to find than the
            // array index.
            at = file + ": swatch " + quote(type);
            checkKeys(s, {"type", "params", "nodes", "wiring", "objects"}, at);
            // Tested explicitly because emplace keeps the existing entry, so a second one would be
            // lost without a message.
            if (g.swatches.count(type)) throw InputError(at + ": a second entry for the type");
            Gallery::Swatch sw;
            if (s.contains("params")) {
                checkParams(s["params"], at);
                sw.params = s["params"];
            }
            if (s.contains("nodes")) {
                checkNodes(s["nodes"], taken, at);
                sw.nodes = s["nodes"];
            }
            if (s.contains("wiring")) {
                const Json& w = s["wiring"];
                // A value that is not a string equals neither name and is refused here as well.
                if (w != "diffuse" && w != "shader")
                    throw InputError(at + ": \"wiring\" expects \"diffuse\" or \"shader\"");
                sw.shader = w == "shader";
                if (sw.shader && !baseNames.count(kLit))
                    throw InputError(at + ": the \"shader\" wiring replaces the scene's node " + quote(kLit) +
                                     ", which it lacks");
            }
            if (s.contains("objects")) {
                // An empty array is an error. Leaving the key out keeps sw.objects null, which
                // swatchScene takes as "use the scene's objects".
                if (!s["objects"].is_array() || s["objects"].empty())
                    throw InputError(at + ": \"objects\" must be an array of scene objects");
                sw.objects = s["objects"];
            }
            g.swatches.emplace(type, std::move(sw));
        }
    }
    return g;
}

// Makes the file-local parameter check callable from elsewhere, for parameters that do not come
// through parseGallery.
void checkSwatchParams(const Json& params, const std::string& at) {
    checkParams(params, at);
}

std::string defaultGalleryFile() {
    return dataFile("examples/gallery/gallery.json");
}

Gallery readGallery(const std::string& path) {
    return parseGallery(readJsonFile(path), path);
}

std::string swatchLabel(const Gallery& gallery, const std::string& type) {
    return gallery.file + ": swatch " + quote(type);
}

std::vector<std::string> galleryTypes(const Registry& registry) {
    std::vector<std::string> types;
    // Keeps the registry's order, which becomes the order of the cells in the image.
    for (const NodeEntry* e : registry.all())
        if (!e->file.empty() && e->category.empty() && colorOutput(e->outputType)) types.push_back(e->name);
    return types;
}

Json swatchScene(const Gallery& gallery, const Registry& registry, const std::string& type, int size) {
    const NodeEntry* entry = registry.find(type);
    if (!entry) throw InputError(swatchLabel(gallery, type) + ": the node type is not loaded");
    // A type without an entry uses this empty swatch, so its node is shown with no parameters set
    // and no helpers. Both branches below are lvalues, so s refers to a swatch without copying it.
    static const Gallery::Swatch plain;
    const auto it = gallery.swatches.find(type);
    const Gallery::Swatch& s = it == gallery.swatches.end() ? plain : it->second;

    // The nodes links may reach: the swatch, the base scene's, the entry's own
    // helpers whose types are loaded, and the shared helpers they link to.
    std::set<std::string> present{kSwatch};
    const Json baseNodes = gallery.scene.value("nodes", Json::array());
    // With the "shader" wiring the lit node is left out of the scene, so it must not count as
    // present either; links to it then take their "else".
    for (const Json& n : baseNodes)
        if (!(s.shader && n["name"] == kLit)) present.insert(n["name"].get<std::string>());
    std::vector<std::string> links;
    addLinks(s.params, links);
    // Seeds the search with the links of the swatch and of its own helpers. A helper whose type is
    // not loaded adds neither its name nor its links.
    for (const Json& n : s.nodes)
        if (registry.find(n["type"].get<std::string>())) {
            present.insert(n["name"].get<std::string>());
            addLinks(paramsOf(n), links);
        }
    std::vector<bool> shared(gallery.nodes.size(), false);
    // Repeats until a pass adds nothing, since a helper may link to one listed before it. With
    // shared nodes [a, b], the swatch linking to b and b to a, the first pass adds b, the second
    // a, and the third ends the loop. Each node is added at most once, so cycles end too.
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t k = 0; k < gallery.nodes.size(); ++k) {
            const Json& n = gallery.nodes[k];
            const std::string name = n["name"].get<std::string>();
            if (shared[k] || !registry.find(n["type"].get<std::string>())) continue;
            if (std::none_of(links.begin(), links.end(), [&](const std::string& t) { return refersTo(t, name); }))
                continue;
            shared[k] = grew = true;
            present.insert(name);
            addLinks(paramsOf(n), links);
        }
    }

    // Starts only once `present` is complete: filteredNode decides each link from it, and a link
    // to a helper added later would wrongly fall back to its "else".
    Json nodes = Json::array();
    auto addHelper = [&](const Json& n) {
        if (const NodeEntry* e = registry.find(n["type"].get<std::string>()))
            nodes.push_back(filteredNode(*e, n["name"], paramsOf(n), present));
    };
    for (size_t k = 0; k < gallery.nodes.size(); ++k)
        if (shared[k]) addHelper(gallery.nodes[k]);
    for (const Json& n : s.nodes) addHelper(n);
    nodes.push_back(filteredNode(*entry, kSwatch, s.params, present));
    // Base nodes are copied as they stand, without the filtering that helpers get.
    for (const Json& n : baseNodes)
        if (!(s.shader && n["name"] == kLit)) nodes.push_back(n);

    // A copy, so the gallery's scene stays unchanged for the next swatch.
    Json scene = gallery.scene;
    scene["options"]["resolution"] = {size, size};
    scene["nodes"] = nodes;
    if (!s.objects.is_null()) scene["objects"] = s.objects;
    // Runs after the objects were replaced, so a swatch's own objects that use the lit node are
    // switched to the swatch as well.
    if (s.shader && scene.contains("objects") && scene["objects"].is_array())
        for (Json& o : scene["objects"])
            if (o.is_object() && o.value("shader", Json()) == kLit) o["shader"] = kSwatch;
    return scene;
}

Image renderGallery(const Gallery& gallery, const Registry& registry, const RenderSettings& settings, int size) {
    std::vector<std::string> types = galleryTypes(registry);
    // The fallback also keeps `columns` above zero, which the divisions below need.
    if (types.empty()) types.push_back("qdsLitSurface");
    std::vector<std::unique_ptr<Scene>> scenes;
    for (const std::string& type : types)
        scenes.push_back(loadScene(swatchScene(gallery, registry, type, size), registry, swatchLabel(gallery, type)));

    const int label = 14, pad = 4;
    const int columns = std::min<int>(6, static_cast<int>(types.size()));
    // Rounds up: 8 types in 6 columns give (8 + 5) / 6 = 2 rows. At size 128 a cell is 132 by 146
    // and the image 796 by 296 pixels.
    const int rows = (static_cast<int>(types.size()) + columns - 1) / columns;
    const int cellW = size + pad, cellH = size + label + pad;
    Image out;
    out.width = columns * cellW + pad;
    out.height = rows * cellH + pad;
    out.channels = {"R", "G", "B"};
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 3, 0.08f);
    RenderSettings swatchSettings = settings;
    // The gallery prints its own progress line per swatch. The region is reset because the copy
    // below reads the full size x size square.
    swatchSettings.progress = false;
    swatchSettings.region = Region{};
    for (size_t i = 0; i < types.size(); ++i) {
        if (settings.progress)
            std::fprintf(stderr, "qdrender: gallery %zu/%zu %s\n", i + 1, types.size(), types[i].c_str());
        const Image swatch = render(*scenes[i], swatchSettings);
        // Frees each scene once rendered, so memory use falls as the sheet fills.
        scenes[i].reset();
        const int ox = pad + static_cast<int>(i % columns) * cellW, oy = pad + static_cast<int>(i / columns) * cellH;
        // The swatch has four floats per pixel and the sheet three, hence the two strides; the
        // fourth channel is skipped.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (int c = 0; c < 3; ++c)
                    out.pixels[(static_cast<size_t>(oy + y) * out.width + ox + x) * 3 + c] =
                        swatch.pixels[(static_cast<size_t>(y) * size + x) * 4 + c];
        // The label is centred under its swatch, and a name wider than the swatch spills over
        // equally on both sides. Starting 4 pixels down, the 7-pixel font fits the 14-pixel label
        // strip.
        const float white[3] = {0.92f, 0.92f, 0.92f};
        drawText(out, ox + (size - textWidth(types[i])) / 2, oy + size + 4, types[i], white);
    }
    return out;
}

}  // namespace qdhost
