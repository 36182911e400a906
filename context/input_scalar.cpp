/*
 * Turns an input index into one float from the shading globals, either a stored field or a value
 * computed by the two geometric helpers.
 */
#include "input_scalar.h"

#include <cmath>

namespace qd {

float facingRatio(Vec3 rd, Vec3 nf) {
    // Negated, rd points back along the ray: rd (0, 0, -1) with nf (0, 0, 1) gives 1.
    return -rd.x * nf.x + -rd.y * nf.y + -rd.z * nf.z;
}

float rayLength(Vec3 ro, Vec3 p) {
    const float dx = p.x - ro.x, dy = p.y - ro.y, dz = p.z - ro.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float contextScalar(int input, const ShaderGlobals& sg) {
    switch (input) {
    case kFacingRatio: return facingRatio(sg.Rd, sg.Nf);
    case kArea: return sg.area;
    case kFaceIndex: return static_cast<float>(sg.fi);
    case kRayLength: return rayLength(sg.Ro, sg.P);
    case kRayDepth: return static_cast<float>(sg.Rr);
    default: return 0.0f;
    }
}

}  // namespace qd
