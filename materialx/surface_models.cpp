/*
 * Replaces each node of a listed surface shader by two siblings: a nodegraph filled with copies of
 * the translation's nodes, and an open_pbr_surface of the old name that reads the graph's outputs.
 * translateSurfaceModels finds the nodes in a scope and its nested nodegraphs by the surfaceModels
 * table and hands each to translate, which gets the nodedefs and the translation graph from
 * loaded. The parsed documents sit in a process-wide cache behind a mutex. An input of the node
 * ends up on the shader, on the graph's interface, read past, or refused with InputError unless it
 * holds the model's default.
 */
#include "surface_models.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/input_error.h"
#include "host/install_tree.h"
#include "toolkit/input_text.h"
#include "values.h"

namespace qdmtlx {

using qdhost::InputError;

namespace {

// A surface model read through a translation to open_pbr_surface: its
// nodedef (in the library's file), the translation's file (a nodedef and
// its nodegraph, whose outputs are open_pbr_surface's inputs plus "_out"),
// and the model's inputs that go to open_pbr_surface unchanged.
struct SurfaceModel {
    const char* category;
    const char* modelFile;
    const char* modelNodeDef;
    const char* translationFile;
    const char* translationNodeDef;
    std::vector<std::pair<const char*, const char*>> direct;  // model input -> open_pbr_surface input
    // Inputs read past, whatever they hold: what the renderer computes
    // itself (ambient occlusion).
    std::vector<const char*> readPast;
};

const std::vector<SurfaceModel>& surfaceModels() {
    static const std::vector<SurfaceModel> models = {
        {"standard_surface", "standard_surface.mtlx", "ND_standard_surface_surfaceshader",
         "standard_surface_to_open_pbr.mtlx", "ND_standard_surface_to_open_pbr_surface",
         {{"normal", "geometry_normal"}, {"tangent", "geometry_tangent"}, {"coat_normal", "geometry_coat_normal"}},
         {}},
        {"gltf_pbr", "gltf_pbr.mtlx", "ND_gltf_pbr_surfaceshader", "gltf_pbr_to_open_pbr.mtlx",
         "ND_gltf_pbr_to_open_pbr_surface",
         {{"normal", "geometry_normal"}, {"tangent", "geometry_tangent"}, {"clearcoat_normal", "geometry_coat_normal"}},
         {"occlusion"}},
        // specularColor shades only the specular workflow, which is refused
        // (useSpecularWorkflow is accepted at its default, 0).
        {"UsdPreviewSurface", "usd_preview_surface.mtlx", "ND_UsdPreviewSurface_surfaceshader",
         "usd_preview_surface_to_open_pbr.mtlx", "ND_UsdPreviewSurface_to_open_pbr_surface", {},
         {"occlusion", "specularColor"}},
    };
    return models;
}

// The three nodes are handles into the two documents beside them, so they are valid only while the
// entry and its documents exist.
struct LoadedModel {
    pugi::xml_document model, translation;
    pugi::xml_node modelDef, translationDef, graph;
};

// Parses a model's two files at the first request and returns the cached entry afterwards. The
// lock is held through the loading, so a second thread asking meanwhile waits for the finished
// entry. The reference may be used after the lock is released, because a std::map does not move
// its elements when others are added.
const LoadedModel& loaded(const SurfaceModel& m) {
    static std::mutex lock;
    static std::map<std::string, LoadedModel> cache;
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = cache.find(m.category);
    if (found != cache.end()) return found->second;
    LoadedModel& l = cache[m.category];
    try {
        const auto load = [](pugi::xml_document& doc, const char* file) {
            const std::string path = (std::filesystem::path(qdhost::dataFile("materialx")) / file).string();
            const std::string text = qdhost::readTextFile(path);
            if (!doc.load_buffer(text.data(), text.size()) || std::strcmp(doc.document_element().name(), "materialx") != 0)
                throw InputError(path + ": not a MaterialX document");
            return path;
        };
        const std::string modelPath = load(l.model, m.modelFile);
        const std::string translationPath = load(l.translation, m.translationFile);
        const pugi::xml_node model = l.model.document_element(), translation = l.translation.document_element();
        l.modelDef = model.find_child_by_attribute("nodedef", "name", m.modelNodeDef);
        l.translationDef = translation.find_child_by_attribute("nodedef", "name", m.translationNodeDef);
        l.graph = translation.find_child_by_attribute("nodegraph", "nodedef", m.translationNodeDef);
        if (!l.modelDef) throw InputError(modelPath + ": no nodedef " + m.modelNodeDef);
        if (!l.translationDef || !l.graph)
            throw InputError(translationPath + ": no nodedef and nodegraph " + m.translationNodeDef);
    } catch (...) {
        // The entry is in the map before it is filled. Left there after a failure, it would be
        // returned as loaded by the next call; erased, the files are read again.
        cache.erase(m.category);
        throw;
    }
    return l;
}

// The model's declaration of an input, through the nodedefs it inherits
// (standard_surface 1.0.1 changes only two defaults of 1.0.0).
pugi::xml_node declaredInput(pugi::xml_node def, const std::string& input) {
    // The nearest declaration wins, so a derived nodedef's default hides the inherited one.
    // Without an `inherit` attribute the lookup is for an empty name and ends the loop; the bound
    // of 8 nodedefs stops a chain that leads back to itself.
    for (int depth = 0; def && depth < 8; ++depth) {
        if (const pugi::xml_node in = def.find_child_by_attribute("input", "name", input.c_str())) return in;
        def = def.parent().find_child_by_attribute("nodedef", "name", def.attribute("inherit").value());
    }
    return {};
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

// Equal text settles strings and booleans; otherwise both are compared as float lists, so "1, 1,
// 1" equals "1.0,1.0,1.0". Lists of different lengths differ, and so do unequal texts that are not
// numbers.
bool sameValue(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto x = parseFloats(a), y = parseFloats(b);
    return x && y && *x == *y;
}

// One node of a model: a nodegraph "<name>_to_open_pbr" of the translation's
// nodes, its interface inputs set from the node's inputs (or the model's
// defaults), and an open_pbr_surface of the node's name reading its outputs.
void translate(pugi::xml_node scope, pugi::xml_node node, const SurfaceModel& m, const Source& source) {
    const LoadedModel& l = loaded(m);
    const std::string name = node.attribute("name").value();
    for (pugi::xml_attribute a : node.attributes()) {
        const std::string k = a.name();
        if (k == "type" && std::string(a.value()) != "surfaceshader")
            throw InputError(source.at(node) + ": type " + quote(a.value()) + ": " + m.category + " outputs surfaceshader");
    }
    for (pugi::xml_node c : node.children())
        if (c.type() == pugi::node_element && std::strcmp(c.name(), "input") != 0)
            throw InputError(source.at(c) + ": unsupported element inside " + quote(name) + ": a node holds inputs only");

    pugi::xml_node graph = scope.insert_child_before("nodegraph", node);
    source.remember(graph, node);
    graph.append_attribute("name") = (name + "_to_open_pbr").c_str();
    // The node's inputs move into the graph and the node itself is removed at the end, so the
    // graph has to carry these attributes for file names and colours to be read as before.
    for (const char* a : {"colorspace", "fileprefix"})
        if (node.attribute(a)) graph.append_attribute(a) = node.attribute(a).value();
    pugi::xml_node shader = scope.insert_child_before("open_pbr_surface", node);
    source.remember(shader, node);
    shader.append_attribute("name") = name.c_str();
    shader.append_attribute("type") = "surfaceshader";
    for (const char* a : {"xpos", "ypos"})
        if (node.attribute(a)) shader.append_attribute(a) = node.attribute(a).value();

    // The node's inputs, each by the model's nodedef.
    std::map<std::string, pugi::xml_node> given;
    // Names and types are checked against the model's nodedef, not the translation's. From here on
    // `given` shrinks: each step below takes out the inputs it has dealt with, and whatever
    // remains is held against the model's defaults.
    for (pugi::xml_node in : node.children("input")) {
        const std::string input = in.attribute("name").value();
        const pugi::xml_node declared = declaredInput(l.modelDef, input);
        if (!declared)
            throw InputError(source.atInput(in) + ": " + m.modelNodeDef + " has no such input");
        if (std::string(in.attribute("type").value()) != declared.attribute("type").value())
            throw InputError(source.atInput(in) + ": type " + quote(in.attribute("type").value()) + ": the input is " +
                             declared.attribute("type").value());
        given[input] = in;
    }
    // Erased only after the checks above, so a wrongly typed input is an error even here. Where
    // the translation's interface has an input of such a name, it receives the default and not the
    // node's value.
    for (const char* input : m.readPast) given.erase(input);
    // Inputs that go to open_pbr_surface as they are.
    for (const auto& [from, to] : m.direct) {
        const auto it = given.find(from);
        if (it == given.end()) continue;
        // The copy keeps its value or connection. The shader stands in the same scope as the old
        // node, so a `nodename` still refers to the same sibling.
        pugi::xml_node copy = shader.append_copy(it->second);
        source.remember(copy, it->second);
        copy.attribute("name").set_value(to);
        given.erase(it);
    }
    // The translation's interface, from the node or the model's defaults.
    for (pugi::xml_node def : l.translationDef.children("input")) {
        const std::string input = def.attribute("name").value();
        pugi::xml_node in = graph.append_child("input");
        const auto it = given.find(input);
        if (it != given.end()) {
            for (pugi::xml_attribute a : it->second.attributes()) in.append_attribute(a.name()) = a.value();
            source.remember(in, it->second);
            given.erase(it);
            continue;
        }
        in.append_attribute("name") = input.c_str();
        in.append_attribute("type") = def.attribute("type").value();
        const pugi::xml_node declared = declaredInput(l.modelDef, input);
        // An unset input has to act as the model defines it, so the model's default goes before
        // the translation's. The latter serves where the model has no such input or declares it
        // without a value.
        const pugi::xml_node from = declared && declared.attribute("value") ? declared : def;
        in.append_attribute("value") = from.attribute("value").value();
        source.remember(in, node);
    }
    // What the translation cannot carry is refused unless it holds the
    // model's default.
    for (const auto& [input, in] : given) {
        // The declaration exists, as unknown names were refused above. An input without a `value`,
        // such as a connected one, cannot be compared and is refused.
        const pugi::xml_node declared = declaredInput(l.modelDef, input);
        if (!in.attribute("value") || !declared.attribute("value") ||
            !sameValue(in.attribute("value").value(), declared.attribute("value").value()))
            throw InputError(source.atInput(in) + ": not rendered (" + m.category +
                             " is read as open_pbr_surface, which has nothing for it); only its default " +
                             quote(declared.attribute("value").value()) + " is accepted");
    }
    // The copied nodes keep their names: these are local to the new nodegraph, so two translated
    // nodes in one scope do not clash.
    for (pugi::xml_node c : l.graph.children()) {
        if (c.type() != pugi::node_element) continue;
        pugi::xml_node copy = graph.append_copy(c);
        source.remember(copy, node);
        for (pugi::xml_node d : copy.children()) source.remember(d, node);
        if (std::strcmp(c.name(), "output") != 0) continue;
        // base_color_out -> base_color
        std::string out = c.attribute("name").value();
        pugi::xml_node link = shader.append_child("input");
        source.remember(link, node);
        // Cuts the last four characters unchecked, so each output of a translation graph has to
        // end in "_out".
        link.append_attribute("name") = out.substr(0, out.size() - 4).c_str();
        link.append_attribute("type") = c.attribute("type").value();
        link.append_attribute("nodegraph") = graph.attribute("name").value();
        link.append_attribute("output") = out.c_str();
    }
    scope.remove_child(node);
}

}  // namespace

void translateSurfaceModels(pugi::xml_node scope, const Source& source) {
    // Matches are collected first, because translate inserts and removes children of `scope`,
    // which would disturb the loop walking them. The nodegraphs it creates are therefore not
    // searched in this call.
    std::vector<std::pair<pugi::xml_node, const SurfaceModel*>> found;
    for (pugi::xml_node c : scope.children()) {
        if (c.type() != pugi::node_element) continue;
        if (std::strcmp(c.name(), "nodegraph") == 0) translateSurfaceModels(c, source);
        for (const SurfaceModel& m : surfaceModels())
            if (std::strcmp(c.name(), m.category) == 0) found.emplace_back(c, &m);
    }
    for (const auto& [node, model] : found) translate(scope, node, *model, source);
}

}  // namespace qdmtlx
