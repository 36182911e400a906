/*
 * Selects a vector from the shading globals by index, and separately converts a finished vector to
 * the requested coordinates, with the normalized form built on the plain spherical one.
 */
#include "input_vector.h"

#include <cmath>

namespace qd {

namespace {
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
}  // namespace

Vec3 contextVector(int input, const ShaderGlobals& sg) {
    switch (input) {
    case kInputP: return sg.P;
    case kInputPo: return sg.Po;
    case kInputN: return sg.N;
    case kInputNf: return sg.Nf;
    case kInputNg: return sg.Ng;
    case kInputNgf: return sg.Ngf;
    case kInputNs: return sg.Ns;
    case kInputdPdu: return sg.dPdu;
    case kInputdPdv: return sg.dPdv;
    case kInputLd: return sg.Ld;
    case kInputRd: return sg.Rd;
    // Serves uv; User and Custom would land here too, hence the readsContext precondition.
    default: return Vec3{sg.u, sg.v, 0.0f};
    }
}

Vec3 spherical(Vec3 o) {
    return Vec3{std::atan2(o.y, o.x), std::acos(o.z), 0.0f};
}

Vec3 normalizedSpherical(Vec3 o) {
    const Vec3 s = spherical(o);
    // For o = (0, 1, 0) both angles are pi / 2, giving (0.75, 0.5, 0).
    return Vec3{s.x / kTwoPi + 0.5f, s.y / kPi, 0.0f};
}

Vec3 toCoordinates(int c, Vec3 o) {
    if (c <= 0) return o;
    return c == kNormalizedSpherical ? normalizedSpherical(o) : spherical(o);
}

}  // namespace qd
