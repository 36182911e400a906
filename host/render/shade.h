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

// Traces a camera ray from `org` along unit `dir` and, on a hit, fills `sg`
// as the renderer does for a primary hit (host and output untouched).
bool cameraHit(const Scene& scene, Vec3 org, Vec3 dir, ShaderGlobals& sg);

// A point just off the surface on the side of `towards`, for secondary rays.
Vec3 offsetOrigin(const ShaderGlobals& sg, Vec3 towards);

// Deterministic stratified positions: a seed from the shading point (P,
// face index, object), and position k of an n x n grid in [0, 1)^2.
uint32_t pointSeed(const ShaderGlobals& sg);
void stratifiedSample(uint32_t seed, int n, int k, float sample[2]);

}  // namespace qdhost
