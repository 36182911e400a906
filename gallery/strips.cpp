/*
 * Turns a JSON strips document into rows of labelled swatches. parseStrips checks the document and
 * expands each sweep into one set of values and one label per swatch. stripScene lays these over a
 * copy of the type's gallery entry and passes it to swatchScene; loadStrip loads the resulting
 * scenes, and renderStrip draws them into one image. One index picks the same swatch in a strip's
 * steps, its labels and the loaded scenes, so the three must keep the same length and order.
 */
#include "strips.h"

#include <algorithm>
#include <cstdio>

#include "font.h"
#include "toolkit/json_output.h"

namespace qdhost {

namespace {

// Bounds on the length of a sweep list. As a list has at least two values, parseStrip can use a
// count of 0 to mean that no list has been read yet.
constexpr int kMinSwatches = 2, kMaxSwatches = 8;
constexpr int kLabelHeight = 14, kPad = 4;

// An unknown key is an error, so a misspelt setting is reported instead of ignored. parseStrips
// also relies on this to stop a document that is not an object before it looks up keys.
void checkKeys(const Json& j, std::initializer_list<const char*> allowed, const std::string& at) {
    if (!j.is_object()) throw InputError(at + ": expects an object");
    for (const auto& item : j.items()) {
        const std::string& key = item.key();
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }))
            throw InputError(at + ": unknown key " + quote(key));
    }
}

// A missing key gives the fallback without a range check. A value written 2.0 is refused, since
// JSON parsing stores it as a floating-point number.
int wholeNumber(const Json& doc, const char* key, int lo, int hi, int fallback, const std::string& at) {
    if (!doc.contains(key)) return fallback;
    const Json& v = doc[key];
    if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi)
        throw InputError(at + ": " + quote(key) + " expects a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi));
    return v.get<int>();
}

// Swept values are plain: a swatch differs from the next by values alone.
void checkValue(const Json& value, const std::string& at) {
    if (value.is_object()) throw InputError(at + ": expects a plain value (a link belongs in \"params\")");
    if (value.is_null()) throw InputError(at + ": expects a value");
}

// Appends `item` to `s`, after `separator` when `s` is not empty.
void join(std::string& s, const char* separator, const std::string& item) {
    if (!s.empty()) s += separator;
    s += item;
}

// A value as a swatch label shows it: numbers in their shortest form, lists
// spaced.
std::string valueText(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Must come before the general number test, which integers pass too: through a float, 16777217
    // would show as 16777216.
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return formatFloat(v.get<float>());
    std::string s;
    for (const Json& e : v) join(s, " ", valueText(e));
    return s;
}

void checkLabel(const std::string& label, int size, const std::string& at) {
    for (char c : label)
        if (!hasGlyph(c))
            throw InputError(at + ": the label " + quote(label) + " has a character the label font lacks (" +
                             std::string(1, c) + "); give \"labels\"");
    // A label exactly as wide as the swatch passes. With this limit the centring offset in
    // renderStrip, (size - width) / 2, cannot go below 0.
    if (textWidth(label) > size)
        throw InputError(at + ": the label " + quote(label) + " is wider than the swatch (" +
                         std::to_string(textWidth(label)) + " > " + std::to_string(size) + " pixels); give \"labels\"");
}

// The caller must have checked that s is an object with a string "type", which is read before the
// key check. Labels are measured against size, so it must be the final swatch size.
Strip parseStrip(const Json& s, const std::string& at, int size, const std::map<std::string, Json>& objectSets) {
    Strip strip;
    strip.type = s["type"].get<std::string>();
    checkKeys(s, {"type", "params", "wiring", "objects", "sweep", "labels"}, at);
    if (s.contains("params")) {
        checkSwatchParams(s["params"], at);
        strip.params = s["params"];
    }
    // Without the key, shader stays unset and the gallery entry's wiring holds; "diffuse" stores
    // false, which overrides a gallery entry with the shader wiring.
    if (s.contains("wiring")) {
        const Json& w = s["wiring"];
        if (w != "diffuse" && w != "shader") throw InputError(at + ": \"wiring\" expects \"diffuse\" or \"shader\"");
        strip.shader = w == "shader";
    }
    if (s.contains("objects")) {
        const Json& o = s["objects"];
        if (o.is_string()) {
            const auto set = objectSets.find(o.get<std::string>());
            if (set == objectSets.end())
                throw InputError(at + ": \"objects\": no object set " + quote(o.get<std::string>()) +
                                 " in the file's \"objectSets\"");
            // Copied, because the map of sets lives only as long as the parseStrips call.
            strip.objects = set->second;
        } else if (!o.is_array()) {
            throw InputError(at + ": \"objects\" must be an array of scene objects or the name of an object set");
        } else {
            strip.objects = o;
        }
    }
    if (!s.contains("sweep") || !s["sweep"].is_object() || s["sweep"].empty())
        throw InputError(at + ": needs a \"sweep\" object: the swept parameters and their values");
    size_t count = 0;
    for (const auto& [name, values] : s["sweep"].items()) {
        const std::string p = at + ", sweep " + quote(name);
        if (!values.is_array() || values.size() < kMinSwatches || values.size() > kMaxSwatches)
            throw InputError(p + ": expects a list of " + std::to_string(kMinSwatches) + " to " +
                             std::to_string(kMaxSwatches) + " values");
        if (count != 0 && values.size() != count)
            throw InputError(p + ": has " + std::to_string(values.size()) + " values, the other swept parameters " +
                             std::to_string(count));
        // stripScene applies the sweep after the params, so the fixed value would be silently
        // overwritten.
        if (strip.params.contains(name)) throw InputError(p + ": is also set in \"params\"");
        count = values.size();
        for (size_t k = 0; k < values.size(); ++k) checkValue(values[k], p + ", value " + std::to_string(k + 1));
        strip.swept.push_back(name);
    }
    // Turns lists per parameter into one object per swatch: {"a": [1, 2], "b": [5, 6]} gives {a:
    // 1, b: 5} and {a: 2, b: 6}, labelled "1 5" and "2 6" by default.
    strip.steps.assign(count, Json::object());
    for (const std::string& name : strip.swept)
        for (size_t k = 0; k < count; ++k) strip.steps[k][name] = s["sweep"][name][k];
    if (s.contains("labels")) {
        const Json& labels = s["labels"];
        if (!labels.is_array() || labels.size() != count ||
            !std::all_of(labels.begin(), labels.end(), [](const Json& l) { return l.is_string(); }))
            throw InputError(at + ": \"labels\" expects " + std::to_string(count) + " strings, one per swatch");
        for (const Json& l : labels) strip.labels.push_back(l.get<std::string>());
    } else {
        for (const Json& step : strip.steps) {
            std::string label;
            for (const std::string& name : strip.swept) join(label, " ", valueText(step[name]));
            strip.labels.push_back(label);
        }
    }
    // Given and default labels pass the same check, so a swept value whose text is too long fails
    // here, before anything is rendered.
    for (size_t k = 0; k < count; ++k) checkLabel(strip.labels[k], size, at + ", swatch " + std::to_string(k + 1));
    return strip;
}

bool hasNode(const Json& scene, const std::string& name) {
    if (!scene.contains("nodes") || !scene["nodes"].is_array()) return false;
    return std::any_of(scene["nodes"].begin(), scene["nodes"].end(),
                       [&](const Json& n) { return n.is_object() && n.value("name", "") == name; });
}

}  // namespace

Strips parseStrips(const Json& doc, const std::string& file) {
    Strips out;
    out.file = file;
    checkKeys(doc, {"size", "samples", "objectSets", "strips"}, file);
    // Read before the strips, since parseStrip checks label widths against the size. The object
    // sets are gathered early too, so that a strip can name one wherever it stands in the
    // document.
    out.size = wholeNumber(doc, "size", 16, 256, out.size, file);
    out.samples = wholeNumber(doc, "samples", 1, 32, out.samples, file);
    // Object lists that several strips share, by name.
    std::map<std::string, Json> objectSets;
    if (doc.contains("objectSets")) {
        const Json& sets = doc["objectSets"];
        if (!sets.is_object()) throw InputError(file + ": \"objectSets\" expects an object of named object lists");
        for (const auto& [name, objects] : sets.items()) {
            if (!objects.is_array())
                throw InputError(file + ": objectSets " + quote(name) + ": must be an array of scene objects");
            objectSets[name] = objects;
        }
    }
    if (!doc.contains("strips") || !doc["strips"].is_array()) throw InputError(file + ": needs a \"strips\" array");
    const Json& strips = doc["strips"];
    for (size_t k = 0; k < strips.size(); ++k) {
        const Json& s = strips[k];
        const std::string at = file + ": strips[" + std::to_string(k) + "]";
        if (!s.is_object()) throw InputError(at + ": expects an object");
        if (!s.contains("type") || !s["type"].is_string() || s["type"].get<std::string>().empty())
            throw InputError(at + ": needs a \"type\" string");
        const std::string type = s["type"].get<std::string>();
        const std::string named = file + ": strip " + quote(type);
        // Without this test, std::map::emplace would keep the first strip and drop the second
        // without a word.
        if (out.strips.count(type)) throw InputError(named + ": a second strip for the type");
        out.strips.emplace(type, parseStrip(s, named, out.size, objectSets));
    }
    return out;
}

Strips readStrips(const std::string& path) {
    return parseStrips(readJsonFile(path), path);
}

std::string stripLabel(const Strips& strips, const std::string& type, size_t step) {
    return strips.file + ": strip " + quote(type) + ", swatch " + std::to_string(step + 1);
}

// Parameters are laid down in layers, a later one replacing an earlier one of the same name: the
// gallery entry, the strip's params, then the values of this step.
Json stripScene(const Strips& strips, const Gallery& gallery, const Registry& registry, const std::string& type,
                size_t step) {
    const std::string at = strips.file + ": strip " + quote(type);
    const NodeEntry* entry = registry.find(type);
    if (!entry) throw InputError(at + ": the node type is not loaded");
    const auto it = strips.strips.find(type);
    if (it == strips.strips.end()) throw InputError(strips.file + ": no strip for the node type " + quote(type));
    const Strip& strip = it->second;
    if (step >= strip.steps.size()) throw InputError(at + ": has no swatch " + std::to_string(step + 1));

    // A parameter the type lacks would leave every swatch alike: an error here,
    // where the gallery leaves it out.
    auto set = [&](Json& params, const Json& values, const char* what) {
        for (const auto& [name, value] : values.items()) {
            if (entry->paramIndex(name.c_str()) < 0)
                throw InputError(at + ", " + what + " " + quote(name) + ": the node type has no such parameter");
            params[name] = value;
        }
    };
    // A copy, so that one swatch's values reach neither the next swatch nor the caller's gallery.
    Gallery g = gallery;
    // Creates an entry with default settings when the gallery has none for the type. This is a
    // reference into the copy, so the changes below reach swatchScene.
    Gallery::Swatch& swatch = g.swatches[type];
    set(swatch.params, strip.params, "parameter");
    set(swatch.params, strip.steps[step], "sweep");
    if (strip.shader) swatch.shader = *strip.shader;
    if (strip.objects) g.scene["objects"] = *strip.objects;
    // Tested after the strip's wiring is applied, so it also covers shader wiring that comes from
    // the gallery entry.
    if (swatch.shader && !hasNode(g.scene, "lit"))
        throw InputError(at + ": the \"shader\" wiring replaces the gallery scene's node 'lit', which it lacks");
    Json scene = swatchScene(g, registry, type, strips.size);
    scene["options"]["samples"] = strips.samples;
    return scene;
}

std::vector<std::unique_ptr<Scene>> loadStrip(const Strips& strips, const Gallery& gallery, const Registry& registry,
                                              const std::string& type, TextureService* textures) {
    std::vector<std::unique_ptr<Scene>> scenes;
    const auto it = strips.strips.find(type);
    // Without a strip the count is 1, not 0, so that stripScene runs once and throws its
    // InputError instead of an empty list being returned.
    const size_t count = it == strips.strips.end() ? 1 : it->second.steps.size();
    for (size_t k = 0; k < count; ++k)
        scenes.push_back(
            loadScene(stripScene(strips, gallery, registry, type, k), registry, stripLabel(strips, type, k), textures));
    return scenes;
}

// Expects the scenes loadStrip made from the same strips and type: labels are taken by scene
// index, and each render is read as size by size pixels. For a type without a strip, at throws
// std::out_of_range, not an InputError.
Image renderStrip(const Strips& strips, const std::string& type, const std::vector<std::unique_ptr<Scene>>& scenes,
                  const RenderSettings& settings) {
    const Strip& strip = strips.strips.at(type);
    const int size = strips.size, n = static_cast<int>(scenes.size());
    Image out;
    // Four swatches of 96 pixels give 4 * (96 + 4) + 4 = 404 wide and 4 + 96 + 14 = 114 high.
    out.width = n * (size + kPad) + kPad;
    out.height = kPad + size + kLabelHeight;
    out.channels = {"R", "G", "B"};
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 3, 0.08f);
    RenderSettings swatchSettings = settings;
    swatchSettings.progress = false;
    // The caller's region is not passed on, because the loop below copies a full swatch from each
    // render.
    swatchSettings.region = Region{};
    for (int i = 0; i < n; ++i) {
        const Image swatch = render(*scenes[i], swatchSettings);
        const int ox = kPad + i * (size + kPad), oy = kPad;
        // The render's channel count is the stride for reading; the first three channels are
        // copied. With four channels and size 96, the pixel at x = 2, y = 1 starts at (96 + 2) * 4
        // = 392.
        const int nc = static_cast<int>(swatch.channels.size());
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (int c = 0; c < 3; ++c)
                    out.pixels[(static_cast<size_t>(oy + y) * out.width + ox + x) * 3 + c] =
                        swatch.pixels[(static_cast<size_t>(y) * size + x) * nc + c];
        const float white[3] = {0.92f, 0.92f, 0.92f};
        const std::string& label = strip.labels[i];
        // A label 30 pixels wide under a 96-pixel swatch starts 33 pixels in.
        drawText(out, ox + (size - textWidth(label)) / 2, oy + size + 4, label, white);
    }
    return out;
}

}  // namespace qdhost
