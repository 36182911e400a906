// Vectors of the shading context and the spherical conversion, as used by
// qdInputVector.
#pragma once

#include "nodeapi/api.h"

namespace qd {

// The `input` choices of qdInputVector, in index order.
enum VectorInput : int {
    kInputP = 0,
    kInputPo,
    kInputN,
    kInputNf,
    kInputNg,
    kInputNgf,
    kInputNs,
    kInputdPdu,
    kInputdPdv,
    kInputLd,
    kInputRd,
    kInputUV,
    kInputUser,
    kInputCustom,
};
inline constexpr const char* kVectorInputNames[] = {
    "P",    "Po", "N",  "Nf", "Ng", "Ngf",  "Ns",     "dPdu",
    "dPdv", "Ld", "Rd", "uv", "User", "Custom", nullptr};

// `type`: how the matrix is applied. Any index but 0 transforms a direction.
inline constexpr const char* kVectorTypeNames[] = {"Point", "Vector", nullptr};
inline constexpr int kTypePoint = 0;

// `coordinates`: c <= 0 cartesian, c == 2 normalized spherical, any other
// positive c spherical.
inline constexpr const char* kCoordinateNames[] = {"cartesian", "spherical",
                                                   "normalized spherical", nullptr};
inline constexpr int kNormalizedSpherical = 2;

// True for the choices that read the shading context alone (P to uv).
constexpr bool readsContext(int input) {
    return input >= kInputP && input <= kInputUV;
}

// The shading-context vector of a choice from P to uv; (u, v, 0) for uv.
// Only valid where readsContext(input).
Vec3 contextVector(int input, const ShaderGlobals& sg);

// Spherical coordinates of o about the z axis, o not normalised first:
// (phi, theta, 0) with theta = acos(o.z) in [0, pi] and
// phi = atan2(o.y, o.x) in [-pi, pi]. |o.z| > 1 gives a NaN theta.
Vec3 spherical(Vec3 o);
// The same mapped to [0, 1]: (phi / 2pi + 0.5, theta / pi, 0).
Vec3 normalizedSpherical(Vec3 o);

// The output for coordinates index c.
Vec3 toCoordinates(int c, Vec3 o);

}  // namespace qd
