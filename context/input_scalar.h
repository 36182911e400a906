// Scalars of the shading context, as read by qdInputScalar.
#pragma once

#include "nodeapi/api.h"

namespace qd {

// The `input` choices of qdInputScalar, in index order.
enum ScalarInput : int {
    kFacingRatio = 0,
    kArea = 1,
    kFaceIndex = 2,
    kRayLength = 3,
    kRayDepth = 4,
    kUserScalar = 5,
};
inline constexpr const char* kScalarInputNames[] = {"facing-ratio", "area",      "face-index",
                                                    "ray-length",   "ray-depth", "User",
                                                    nullptr};

// (-rd) . nf: 1 where the surface faces the ray head-on, 0 at grazing
// angles, negative behind; not clamped.
float facingRatio(Vec3 rd, Vec3 nf);

// Distance from the ray origin to the shading point.
float rayLength(Vec3 ro, Vec3 p);

// The raw value of a shading-context choice (0 to 4). "User" and any index
// outside the list give 0: the user attribute is read by the node.
float contextScalar(int input, const ShaderGlobals& sg);

}  // namespace qd
