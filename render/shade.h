// Shading contexts for ray hits.
#pragma once

#include "accel.h"

namespace qdhost {

// Fills every geometric field of `sg` for `hit` on the ray org + t dir
// (dir unit length): Ro, Rd, P, Po, N, Nf, Ng, Ngf, Ns, u, v, dPdu, dPdv,
// area, face index, object and Ld. Ray type, depth, thread index, output
// and host are left to the caller. Returns the hit's rest position ("Pref").
// A probe fill (`full` false) sets only Ro, Rd, P, Po, the normals, face
// index and object: what probe rays report.
Vec3 fillShaderGlobals(const Scene& scene, const Hit& hit, Vec3 org, Vec3 dir, ShaderGlobals& sg,
                       bool full = true);

// A point just off the surface on the side of `towards`, for secondary rays.
Vec3 offsetOrigin(const ShaderGlobals& sg, Vec3 towards);

// The origin of a shadow ray towards `towards` from a mesh hit with vertex
// normals: the shading point moved onto the smooth surface the normals
// describe (Hanika 2021, "Hacking the shadow terminator": the point
// projected onto each corner's tangent plane it lies below, blended by the
// barycentric coordinates), then offset as offsetOrigin does. Coarse meshes
// then show no faceted terminator. Other hits, and directions below the
// shading normal, get offsetOrigin.
Vec3 shadowOrigin(const Scene& scene, const ShaderGlobals& sg, Vec3 towards);

}  // namespace qdhost
