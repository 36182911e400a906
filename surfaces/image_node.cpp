/*
 * Turns an image file into a colour at the shading point, in two steps that share the node's
 * Binding. update resolves the file name, opens it through the network's texture service and
 * stores the service and the texture's index. evaluate then builds one TextureLookup per sample
 * from the coordinates, wrap and filter and asks that service for the colour. A Binding without a
 * service means black, so update has to succeed before evaluate can show an image.
 */
#include "image_node.h"

#include <filesystem>

#include "host/input_error.h"
#include "host/network.h"
#include "node.h"
#include "nodeapi/shading.h"
#include "pixels/texture_service.h"

namespace qdhost {

namespace {

// The position of a name is cast straight to TextureWrap in evaluate, so the order here has to
// follow that enum; kFilterNames is tied to TextureFilter in the same way.
constexpr const char* kWrapNames[] = {"periodic", "clamp", "black", "mirror", nullptr};
constexpr const char* kFilterNames[] = {"closest", "bilinear", "smartCubic", nullptr};

constexpr auto kParams = qd::paramTable(
    qd::stringParam("filename", "")
        .doc("Image file; a <UDIM> token picks tile 1001 + floor(u) + 10 floor(v).")
        .file(),
    qd::vectorParam("uvCoords", 0.0f, 0.0f, 0.0f)
        .doc("Texture coordinates (x, y) used instead of the shading point's u, v when linked."),
    qd::enumParam("wrap", 0, kWrapNames).doc("Outside 0..1: repeat, clamp to the edge, black or mirror."),
    qd::stringParam("colorSpace", "")
        .doc("Colour space of the file in the image layer's colour configuration; empty: sRGB for 8-bit "
             "files, linear for float files."),
    qd::enumParam("filter", 1, kFilterNames)
        .doc("Texel filter: the closest texel, bilinear, or smart bicubic; mip-mapped by the pixel footprint."));
constexpr int kFilename = qd::indexOf(kParams, "filename");
constexpr int kUvCoords = qd::indexOf(kParams, "uvCoords");
constexpr int kWrap = qd::indexOf(kParams, "wrap");
constexpr int kColorSpace = qd::indexOf(kParams, "colorSpace");
constexpr int kFilter = qd::indexOf(kParams, "filter");

struct Binding {
    const TextureService* service = nullptr;
    // Only used while service is set; evaluate returns before reading it otherwise.
    int texture = -1;
};

using Data = qd::LocalData<Binding>;

// Opens the file through the network's texture service; without textures
// given to the network the node stays black.
void update(Node* node, const ParamValue* params) {
    const NetworkTextures& textures = node->network->textures();
    if (!textures.given) return;
    const std::string where = "node " + quote(node->name) + " parameter 'filename'";
    const std::string file = params[kFilename].STR ? params[kFilename].STR : "";
    if (file.empty()) throw InputError(where + ": names no image file");
    if (!textures.service) throw InputError(where + ": reading " + quotePath(file) + " needs the image layer");
    std::filesystem::path path = file;
    // An absolute name, or an empty folder, leaves the path as written. Folder "/show/tex" with
    // "wood.png" gives "/show/tex/wood.png".
    if (path.is_relative() && !textures.folder.empty()) path = std::filesystem::path(textures.folder) / path;
    Binding& b = Data::of(node);
    try {
        b.texture = textures.service->open(path.string(), params[kColorSpace].STR ? params[kColorSpace].STR : "");
    } catch (const InputError& e) {
        // Rethrown with the node and parameter in front, since the service knows only the file.
        throw InputError(where + ": " + e.what());
    }
    // Set after open has returned: when open throws, neither member of the binding has changed.
    b.service = textures.service;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const Binding& b = Data::of(node);
    // Black goes in first because both a missing service and a failed lookup leave the output as
    // it stands.
    sg->out.rgb = AI_RGB_BLACK;
    if (!b.service) return;
    const qd::Inputs in(node, sg);
    TextureLookup q;
    if (node->links[kUvCoords].source) {
        // Derivatives of a linked coordinate are unknown: the finest level.
        const Vec3 uv = in.vec(kUvCoords);
        q.u = uv.x;
        q.v = uv.y;
    } else {
        q.u = sg->u;
        q.v = sg->v;
        q.dudx = sg->dudx;
        q.dudy = sg->dudy;
        q.dvdx = sg->dvdx;
        q.dvdy = sg->dvdy;
    }
    q.wrap = static_cast<TextureWrap>(in.enumIndex(kWrap));
    q.filter = static_cast<TextureFilter>(in.enumIndex(kFilter));
    RGB c;
    if (b.service->lookup(b.texture, q, c)) sg->out.rgb = c;
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdsImage", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate,
                 Data::initialize, update, Data::finish}
        .doc("An image file (8-bit or float, tiled and mip-mapped or not, UDIM tiles) looked up at u, v "
             "through the renderer's texture cache, filtered by the pixel footprint.")
        .group(qd::NodeGroup::Texture);

}  // namespace

bool imageNodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}

}  // namespace qdhost
