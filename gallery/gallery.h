// The built-in gallery: one labelled swatch (a sphere on a ground plane)
// per loaded node type, with the swatch settings read from a gallery file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "toolkit/json_input.h"
#include "pixels/image.h"
#include "render/render.h"

namespace qdhost {

// A gallery file, checked:
//   {"scene": {...}, "nodes": [...], "swatches": [...]}
// "scene" is the base swatch scene in the scene vocabulary, without a
// resolution (the swatch size sets it); its nodes and objects refer to the
// node under show as "swatch". "nodes" are helper nodes any swatch may link
// to. Each swatch is {"type", "params", "nodes", "wiring", "objects"}: the
// node type, its parameters (a link may be {"link": "node", "else": value},
// the value to use when the linked node's type is not loaded), helper nodes
// of its own, "diffuse" (default: the base scene links the swatch where it
// wants it) or "shader" (the swatch takes the place of the base scene's node
// "lit"), and scene objects in place of the base scene's (a shape that
// shows the node better than the ball).
struct Gallery {
    struct Swatch {
        Json params = Json::object();
        Json nodes = Json::array();
        bool shader = false;  // the "shader" wiring
        Json objects;         // null, or the scene objects in place of the scene's (a shape that shows the node)
    };
    std::string file;  // names the file in messages; relative paths resolve from its folder
    Json scene = Json::object();
    Json nodes = Json::array();
    std::map<std::string, Swatch> swatches;
};

// Reads and checks a gallery file. InputError names the file and the entry
// at fault.
Gallery readGallery(const std::string& path);

// The gallery file the tools read by default: examples/gallery/gallery.json
// in the data folder (host/install_tree.h: $QD_DATA_DIR, else the tree's
// share/qd).
std::string defaultGalleryFile();
Gallery parseGallery(const Json& doc, const std::string& file);

// Checks swatch parameters: an object of values and of links
// {"link": "node"} or {"link": "node", "else": value}. InputError prefixed by `at`.
void checkSwatchParams(const Json& params, const std::string& at);

// The swatch scene of one node type: the base scene with the type's node
// named "swatch", set from its entry (parameters the loaded type lacks, and
// helper nodes whose types are not loaded, are left out; helpers come in only
// when linked), or plain defaults for a type the gallery has no entry for.
Json swatchScene(const Gallery& gallery, const Registry& registry, const std::string& type, int size);

// The name swatch scenes of `type` are loaded under: the file and the entry.
std::string swatchLabel(const Gallery& gallery, const std::string& type);

// The node types shown: every plug-in type of ours whose result is a colour
// or can become one (not a matrix), sorted by name. The standard library's
// hundreds of types are shown by category in the node reference instead.
std::vector<std::string> galleryTypes(const Registry& registry);

// Loads every swatch scene (an InputError names the file and the entry
// before anything is rendered), renders them and lays them out in a
// labelled grid (RGB).
Image renderGallery(const Gallery& gallery, const Registry& registry, const RenderSettings& settings,
                    int swatchSize = 160);

}  // namespace qdhost
