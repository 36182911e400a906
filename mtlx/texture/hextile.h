// Hex tiling of a texture (Mikkelsen, "Practical Real-Time Hex-Tiling",
// JCGT 11(2), 2022) as MaterialX's hextiledimage and hextilednormalmap use
// it: each point lies in three hexagonal tiles, each tile a randomly
// rotated, scaled and offset copy of the texture; the three samples are
// blended by the point's barycentric weights (raised to the 7th power,
// shaped by a falloff gain).
#pragma once

#include "frame/values.h"

namespace mx::texture {

struct HexTiles {
    Vec<2> coord[3];     // where each tile reads the texture
    Vec<2> ddx[3], ddy[3];  // the footprint there
    float weight[3];     // barycentric, summing to 1
    float rotation[3];   // each tile's rotation, in radians
};

struct HexSettings {
    float rotation = 1.0f;
    Vec<2> rotationRange{{0.0f, 360.0f}};  // degrees
    float scale = 1.0f;
    Vec<2> scaleRange{{0.5f, 2.0f}};
    float offset = 1.0f;
    Vec<2> offsetRange{{0.0f, 1.0f}};
};

// The three tiles of `coord` (already scaled by the tiling), with the
// footprint (ddx, ddy) of coord carried into each.
HexTiles hexTiles(const Vec<2>& coord, const Vec<2>& ddx, const Vec<2>& ddy, const HexSettings& s);

// Schlick's gain: x bent towards 0 or 1 by r (0.5 leaves it).
float schlickGain(float x, float r);

// The blend weights of the three tiles: barycentric^7 times `colorWeight`
// (1 each without), normalised, then the falloff gain (unless 0.5),
// normalised again.
Vec<3> blendWeights(const HexTiles& t, const Vec<3>& colorWeight, float falloff);

}  // namespace mx::texture
