// Strips for the node reference: per node type, a row of labelled swatches
// that sweeps one or two parameters over the type's gallery swatch.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gallery.h"
#include "pixels/image.h"
#include "render/render.h"
#include "render/scene.h"

namespace qdhost {

// A strips file, checked:
//   {"size": 96, "samples": 2, "strips": [
//      {"type": "qdFractal", "sweep": {"octaves": [1, 2, 4, 8]}},
//      {"type": "qdsLitSurface", "wiring": "shader", "params": {...},
//       "sweep": {"specularExponent": [5, 40]}, "labels": ["exp 5", "exp 40"]}]}
// "size" is the swatch size in pixels, "samples" the n x n camera samples
// per pixel (in place of the gallery scene's). Each strip starts from the
// type's gallery entry (or the type's defaults); "params" and "wiring" are
// set on top of it, "objects" (scene objects, paths relative to the strips
// file, or the name of a list in the file's "objectSets": {"card": [...]})
// replaces the gallery scene's objects, then each swatch sets the
// swept parameters to its values: the lists in "sweep" run side by side,
// one value per swatch.
// "labels" name the swatches; by default a swatch is labelled with its
// values, in the order of the parameter names. "params" may link to the gallery's helper nodes as a gallery entry
// does; swept values are plain.
struct Strip {
    std::string type;
    Json params = Json::object();
    std::optional<bool> shader;       // the wiring, when the strip sets one
    std::optional<Json> objects;      // in place of the gallery scene's objects
    std::vector<std::string> swept;   // the swept parameters, sorted by name
    std::vector<Json> steps;          // per swatch: {parameter: value} of the swept ones
    std::vector<std::string> labels;  // per swatch
};

struct Strips {
    std::string file;  // names the file in messages
    int size = 96;
    int samples = 2;
    std::map<std::string, Strip> strips;  // by node type
};

// Reads and checks a strips file. InputError names the file and the entry at
// fault.
Strips readStrips(const std::string& path);
Strips parseStrips(const Json& doc, const std::string& file);

// What messages name swatch `step` of the strip of `type` by.
std::string stripLabel(const Strips& strips, const std::string& type, size_t step);

// The scene of swatch `step` of the strip of `type`: the type's swatch
// scene from the gallery, with the strip's settings and that swatch's
// values. InputError when the type is not loaded, has no strip, or lacks a
// parameter the strip sets.
Json stripScene(const Strips& strips, const Gallery& gallery, const Registry& registry, const std::string& type,
                size_t step);

// Every swatch scene of the strip of `type`, loaded (values the node type
// rejects are InputErrors naming the strip and the swatch); `textures`
// serves image files (qdsImage) as in loadScene.
std::vector<std::unique_ptr<Scene>> loadStrip(const Strips& strips, const Gallery& gallery, const Registry& registry,
                                              const std::string& type, TextureService* textures = nullptr);

// Renders the loaded swatches of the strip of `type` side by side, each with
// its label under it (RGB).
Image renderStrip(const Strips& strips, const std::string& type, const std::vector<std::unique_ptr<Scene>>& scenes,
                  const RenderSettings& settings);

}  // namespace qdhost
