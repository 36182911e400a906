#include "nodeapi/matrix.h"

extern "C" {

void AiM4Identity(Matrix* out) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0f : 0.0f;
}

void AiM4VectorByMatrixMult(Vec3* out, const Matrix* m, const Vec3* in) {
    const Vec3 p = *in;
    const auto& a = m->m;
    *out = Vec3{p.x * a[0][0] + p.y * a[1][0] + p.z * a[2][0],
                p.x * a[0][1] + p.y * a[1][1] + p.z * a[2][1],
                p.x * a[0][2] + p.y * a[1][2] + p.z * a[2][2]};
}

void AiM4PointByMatrixMult(Vec3* out, const Matrix* m, const Vec3* in) {
    const Vec3 p = *in;
    const auto& a = m->m;
    *out = Vec3{p.x * a[0][0] + p.y * a[1][0] + p.z * a[2][0] + a[3][0],
                p.x * a[0][1] + p.y * a[1][1] + p.z * a[2][1] + a[3][1],
                p.x * a[0][2] + p.y * a[1][2] + p.z * a[2][2] + a[3][2]};
}

}  // extern "C"
