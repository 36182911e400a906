/*
 * Gives each qdsImage node of a network its texture before sampling starts. bindTextures walks the
 * nodes, opens each image through the service and stores the service and the returned index on the
 * node; the first failure ends the walk with an InputError.
 */
#include "texture_service.h"

#include <filesystem>

#include "host/input_error.h"
#include "host/instance.h"
#include "host/network.h"
#include "image_node.h"

namespace qdhost {

namespace {

// Both tests count: a node called qdsImage whose entry has a file is not taken for the image node.
bool isImageNode(const Node& n) {
    return n.entry->file.empty() && n.entry->name == "qdsImage";
}

}  // namespace

bool usesTextures(const Network& network) {
    for (const auto& n : network.nodes())
        if (isImageNode(*n)) return true;
    return false;
}

void bindTextures(Network& network, TextureService* service, const std::string& folder) {
    for (const auto& n : network.nodes()) {
        if (!isImageNode(*n)) continue;
        const std::string where = "node '" + n->name + "' parameter 'filename'";
        const std::string file = imageFileName(n.get());
        if (file.empty()) throw InputError(where + ": names no image file");
        if (!service) throw InputError(where + ": reading '" + file + "' needs the image layer");
        std::filesystem::path path = file;
        // With folder 'maps', 'a.tif' becomes 'maps/a.tif'; absolute names, and any name when the
        // folder is empty, stay as written.
        if (path.is_relative() && !folder.empty()) path = std::filesystem::path(folder) / path;
        int texture;
        try {
            texture = service->open(path.string(), imageColorSpace(n.get()));
        } catch (const InputError& e) {
            throw InputError(where + ": " + e.what());
        }
        setImageTexture(n.get(), service, texture);
    }
}

}  // namespace qdhost
