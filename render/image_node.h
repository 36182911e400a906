// qdsImage: the host's image texture node.
#pragma once

#include "nodeapi/api.h"

namespace qdhost {

class TextureService;

// NodeLoader of "qdsImage": an image file looked up at the shading point's
// (u, v), or at uvCoords when linked, through the texture service that
// bindTextures gave the node (black until then).
bool imageNodeLoader(int index, NodeLibraryEntry* entry);

// Gives a qdsImage node its open texture; `node` must be a qdsImage.
void setImageTexture(Node* node, const TextureService* service, int texture);

// The file name a qdsImage node is set to.
const char* imageFileName(const Node* node);
// The colour space a qdsImage node is set to (empty: by the file's type).
const char* imageColorSpace(const Node* node);

}  // namespace qdhost
