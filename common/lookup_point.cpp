/*
 * Finds the point at which a texture is evaluated; a link on P overrides the choice of space, and
 * the frequency scales either one.
 */
#include "lookup_point.h"

namespace qd {

Vec3 spacePoint(const ShaderGlobals* sg, int space) {
    switch (space) {
    case kSpaceObject: return sg->Po;
    case kSpacePref: {
        Vec3 pref;
        // Falls back to Po when the lookup of Pref reports failure, so pref is not read unset.
        return AiUserGetPntFunc("Pref", sg, &pref) ? pref : sg->Po;
    }
    // With z fixed at 0, the pattern is sampled on a plane whatever the frequency.
    case kSpaceUV: return Vec3{sg->u, sg->v, 0.0f};
    default: return sg->P;
    }
}

Vec3 lookupPoint(ShaderGlobals* sg, const Node* node, int pIndex, int space, float frequency) {
    const Vec3 p = AiNodeIsLinked(node, "P") ? AiShaderEvalParamFuncPnt(sg, node, pIndex)
                                             : spacePoint(sg, space);
    return Vec3{p.x * frequency, p.y * frequency, p.z * frequency};
}

}  // namespace qd
