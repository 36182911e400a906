/*
 * Estimates surface curvature from probe hits around a point. concentricDisk and probeOrigin turn
 * a square sample into a ray start, HitStore::add keeps weighted hits, and fitCurvature reduces
 * them to one signed value for modeCurvature. All hits of one fit must share the same P, since
 * positions are stored relative to it.
 */
#include "curvature.h"

#include <cmath>

namespace qd::curvature {

Vec2 concentricDisk(float s0, float s1) {
    const float a = 2.0f * s0 - 1.0f;
    const float b = 2.0f * s1 - 1.0f;
    // At the centre the branches below would divide 0 by 0.
    if (a == 0.0f && b == 0.0f) return {0.0f, 0.0f};
    float rho, phi;
    if (a >= -b) {
        if (a > b) {
            rho = a;
            phi = b / a;
            if (b <= 0.0f) phi += 8.0f;
        } else {
            rho = b;
            phi = 2.0f - a / b;
        }
    } else {
        if (b >= a) {
            rho = -a;
            phi = 4.0f + b / a;
        } else {
            rho = -b;
            phi = 6.0f - a / b;
        }
    }
    phi *= 0.785398163f;  // pi / 4
    return {rho * std::cos(phi), rho * std::sin(phi)};
}

Vec3 probeOrigin(Vec3 P, Vec3 U, Vec3 V, Vec3 Rd, float r, Vec2 disk) {
    const float su = r * disk.x, sv = r * disk.y, back = r * 0.5f;
    return {P.x + su * U.x + sv * V.x - back * Rd.x,  //
            P.y + su * U.y + sv * V.y - back * Rd.y,  //
            P.z + su * U.z + sv * V.z - back * Rd.z};
}

bool HitStore::add(Vec3 H, Vec3 n, Vec3 P, float r) {
    const Vec3 d{H.x - P.x, H.y - P.y, H.z - P.z};
    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    const float r2 = r * r;
    if (d2 > r2 || count_ == kCapacity) return false;
    // The weight falls from 1 at P to 0 at distance r; at r / 2 it is (0.25 - 1)^2 = 0.5625.
    const float q = d2 / r2 - 1.0f;
    // The shift by 10 cancels in fitCurvature, apart from rounding, because the weighted mean is
    // subtracted there.
    records_[count_++] = HitRecord{q * q, {d.x + 10.0f, d.y + 10.0f, d.z + 10.0f}, n};
    return true;
}

bool fitCurvature(const HitRecord* records, int count, float& k) {
    if (count <= 0) return false;
    float W = 0.0f;
    for (int i = 0; i < count; ++i) W += records[i].w;
    const float inv = 1.0f / W;
    Vec3 B{0, 0, 0}, A{0, 0, 0}, C{0, 0, 0};
    float Spn = 0.0f, Spp = 0.0f;
    for (int i = 0; i < count; ++i) {
        const HitRecord& h = records[i];
        const float wi = h.w * inv;
        B = {B.x + wi * h.p.x, B.y + wi * h.p.y, B.z + wi * h.p.z};
        A = {A.x + h.w * h.p.x, A.y + h.w * h.p.y, A.z + h.w * h.p.z};
        C = {C.x + h.w * h.n.x, C.y + h.w * h.n.y, C.z + h.w * h.n.z};
        Spn += h.w * (h.p.x * h.n.x + h.p.y * h.n.y + h.p.z * h.n.z);
        Spp += h.w * (h.p.x * h.p.x + h.p.y * h.p.y + h.p.z * h.p.z);
    }
    const float den = Spp - (A.x * B.x + A.y * B.y + A.z * B.z);
    // Negated so that NaN fails too, as when every weight is 0; k is then left untouched.
    if (!(den > 0.0f)) return false;
    // Half the least-squares slope of normal against position: outward normals on a sphere of
    // radius 2 give 0.25.
    k = 0.5f * (Spn - (C.x * B.x + C.y * B.y + C.z * B.z)) / den;
    return true;
}

float modeCurvature(float k, int mode) {
    // Mode 1 keeps negative curvature, flipped to positive; other modes keep positive curvature.
    if (mode == 1) k = -k;
    return k > 0.0f ? k : 0.0f;
}


}  // namespace qd::curvature
