// The host's matrix arithmetic, for the renderer and for the host's matrix
// calls (nodeapi/matrix.h forwards here): one implementation of each.
//
// Row vectors on the left, p' = p * M, translation in row 3; the fourth
// column is not used (affine transforms, no projective divide). The sums are
// evaluated in a fixed order, x then y then z then the translation, so that
// every caller gets the same bits.
#pragma once

#include "nodeapi/api.h"

namespace qdhost {

Matrix identityMatrix();
// a, then b: transformPoint(p, multiply(a, b)) is p transformed by a, then by b.
Matrix multiply(const Matrix& a, const Matrix& b);
// False when the matrix is singular (a pivot no larger than 1e-9 of its
// largest entry) or not finite; `inverse` is then left as it was.
bool invert(const Matrix& m, Matrix& inverse);

inline Vec3 transformPoint(const Vec3& p, const Matrix& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// Rows 0 to 2 only: a direction, no translation.
inline Vec3 transformVector(const Vec3& v, const Matrix& m) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// A normal of object space to world space, given the inverse of the
// object's matrix: n_world = n_object * transpose(toObject). Not unit length.
inline Vec3 transformNormal(const Vec3& n, const Matrix& toObject) {
    const auto& m = toObject.m;
    return {n.x * m[0][0] + n.y * m[0][1] + n.z * m[0][2],
            n.x * m[1][0] + n.y * m[1][1] + n.z * m[1][2],
            n.x * m[2][0] + n.y * m[2][1] + n.z * m[2][2]};
}

}  // namespace qdhost
