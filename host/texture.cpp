// Image textures for nodes (nodeapi/texture.h), forwarded to the texture
// service of the node's network.
#include "nodeapi/texture.h"

#include <filesystem>

#include "input_error.h"
#include "messages.h"
#include "network.h"
#include "textures.h"

// Holds the service by plain pointer, not owned: the service has to outlive the handle. `texture`
// is the index openForNodes returned, meaningful only to that service.
struct TextureHandle {
    const qdhost::NodeTextures* service;
    int texture;
};

namespace {

// Values not listed, whatever their number, wrap periodically, so a bad mode from a node never
// fails a lookup.
qdhost::TextureWrap wrapOf(uint8_t w) {
    switch (w) {
    case AI_WRAP_CLAMP: return qdhost::TextureWrap::Clamp;
    case AI_WRAP_BLACK: return qdhost::TextureWrap::Black;
    case AI_WRAP_MIRROR: return qdhost::TextureWrap::Mirror;
    default: return qdhost::TextureWrap::Periodic;
    }
}

// Anything but the two listed filters falls back to bilinear.
qdhost::TextureFilter filterOf(uint8_t f) {
    switch (f) {
    case AI_FILTER_CLOSEST: return qdhost::TextureFilter::Closest;
    case AI_FILTER_SMART_BICUBIC: return qdhost::TextureFilter::SmartCubic;
    default: return qdhost::TextureFilter::Bilinear;
    }
}

}  // namespace

extern "C" {

// Returns null for each failure instead of throwing, as the caller is a node behind a C interface;
// AiTextureHandleLookup then answers 0 for the null handle.
TextureHandle* AiTextureHandleCreate(const Node* node, const char* file, const char* colorSpace) {
    if (!node) return nullptr;
    const std::string name = node->name;
    if (!file || !*file) {
        AiMsgWarning("node '%s' names no image file: it gives its default", name.c_str());
        return nullptr;
    }
    const qdhost::NetworkTextures* textures = node->network ? &node->network->textures() : nullptr;
    if (!textures || !textures->nodes) {
        AiMsgWarning("node '%s': no texture service reads '%s' here: it gives its default", name.c_str(), file);
        return nullptr;
    }
    std::filesystem::path path = file;
    // Relative names are taken from the network's texture folder; with no folder set they stay
    // relative to the working directory.
    if (path.is_relative() && !textures->folder.empty()) path = std::filesystem::path(textures->folder) / path;
    try {
        const int k = textures->nodes->openForNodes(path.string(), colorSpace ? colorSpace : "");
        return new TextureHandle{textures->nodes, k};
    } catch (const qdhost::MissingTexture& e) {
        AiMsgWarning("node '%s': %s: it gives its default", name.c_str(), e.what());
        return nullptr;
    } catch (const qdhost::InputError&) {
        return nullptr;  // a file there that cannot be read: the service fails the run with it
    }
}

int AiTextureHandleLookup(const TextureHandle* handle, const TextureQuery* query, float* rgba) {
    if (!handle || !query || !rgba) return 0;
    qdhost::TextureLookup q;
    q.u = query->u;
    q.v = query->v;
    q.dudx = query->dudx;
    q.dudy = query->dudy;
    q.dvdx = query->dvdx;
    q.dvdy = query->dvdy;
    q.wrap = wrapOf(query->uwrap);
    // Set on each lookup, so the service's rule that v follows `wrap` when `vwrap` is empty does
    // not come into play here.
    q.vwrap = wrapOf(query->vwrap);
    q.filter = filterOf(query->filter);
    return handle->service->lookupChannels(handle->texture, q, rgba);
}

void AiTextureHandleDestroy(TextureHandle* handle) {
    delete handle;
}

}  // extern "C"
