// Host matrix calls.
//
// Layout, shared with scene transforms: `Matrix` is row-major and points and
// vectors are row vectors multiplied on the left, p' = p * M, so
//   x' = x * m[0][0] + y * m[1][0] + z * m[2][0] (+ m[3][0] for a point)
// and likewise for y' (column 1) and z' (column 2). Row 3 holds the
// translation. The fourth column is not used: the transforms are affine and
// there is no projective divide.
//
// `out` may alias `in`.
#pragma once

#include "nodeapi/api.h"

extern "C" {

// Writes the identity into *out.
QD_HOST_API void AiM4Identity(Matrix* out);
// *out = *in transformed as a point: rotation, scale and translation.
QD_HOST_API void AiM4PointByMatrixMult(Vec3* out, const Matrix* m, const Vec3* in);
// *out = *in transformed as a direction: rows 0 to 2 only, no translation.
QD_HOST_API void AiM4VectorByMatrixMult(Vec3* out, const Matrix* m, const Vec3* in);

}  // extern "C"
