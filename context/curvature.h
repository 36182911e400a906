// Curvature from probe hits: the concentric disk mapping of the probe
// positions, the store of accepted hits, and the algebraic sphere fit.
#pragma once

#include "nodeapi/api.h"

namespace qd::curvature {

// Shirley-Chiu concentric mapping of (s0, s1) in [0, 1)^2 onto the unit disk.
Vec2 concentricDisk(float s0, float s1);

// The probe origin: the disk point (dx, dy) of radius r in the tangent plane
// (U, V) about P, moved back along the probe direction Rd by r / 2.
Vec3 probeOrigin(Vec3 P, Vec3 U, Vec3 V, Vec3 Rd, float r, Vec2 disk);

struct HitRecord {
    float w;  // (d^2 / r^2 - 1)^2
    Vec3 p;   // hit position - P + (10, 10, 10)
    Vec3 n;   // smooth normal at the hit
};

// The accepted hits of one evaluation, in fixed storage.
class HitStore {
public:
    static constexpr int kCapacity = 100;

    // Stores the hit at H with normal n when it lies within r of P (a hit at
    // exactly r is stored with weight 0). False when rejected or full.
    bool add(Vec3 H, Vec3 n, Vec3 P, float r);
    int size() const { return count_; }
    const HitRecord* records() const { return records_; }

private:
    HitRecord records_[kCapacity];
    int count_ = 0;
};

// The weighted least-squares sphere fit: k = 0.5 (Spn - C.B) / (Spp - A.B),
// half the inverse radius, positive for a convex surface. False (and k
// untouched) when there is no record or the denominator is not positive.
bool fitCurvature(const HitRecord* records, int count, float& k);

// The fitted k for a mode (0 "positive", 1 "negative"): the mode's sign of
// curvature, and 0 for the other sign or NaN.
float modeCurvature(float k, int mode);

}  // namespace qd::curvature
