// The lookup point of the texture nodes: a linked P, or the shading point in
// one of four texture spaces, scaled by the node's frequency.
#pragma once

#include "node.h"

namespace qd {

// Index of a texture node's `space` enum.
enum TextureSpace : int { kSpaceWorld = 0, kSpaceObject = 1, kSpacePref = 2, kSpaceUV = 3 };

// Value names of the `space` enum, in index order.
inline constexpr const char* kTextureSpaceNames[] = {"world", "object", "Pref", "UV", nullptr};

// The unscaled point of `space`; an index outside 0..3 is "world".
Vec3 spacePoint(const ShaderGlobals* sg, int space);

// The point a texture node evaluates: the node's parameter `pIndex` (named
// "P") when it is linked, otherwise spacePoint(sg, space); then every
// component times `frequency`.
Vec3 lookupPoint(ShaderGlobals* sg, const Node* node, int pIndex, int space, float frequency);

}  // namespace qd
