/*
 * Builds, multiplies and inverts 4x4 float matrices, with C entry points for the identity and the
 * transforms. Inversion works on the matrix beside an identity: the row operations that reduce the
 * left half to the identity turn the right half into the inverse. Callers must test its result
 * before using the output.
 */
#include "host/matrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "nodeapi/matrix.h"

namespace qdhost {

Matrix identityMatrix() {
    Matrix m{};
    for (int k = 0; k < 4; ++k) m.m[k][k] = 1.0f;
    return m;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

bool invert(const Matrix& m, Matrix& inverse) {
    // Gauss-Jordan elimination in double with partial pivoting.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Rejected early, since a NaN would make the pivot comparisons below false.
            if (!std::isfinite(m.m[i][j])) return false;
            a[i][j] = m.m[i][j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    double scale = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) scale = std::max(scale, std::fabs(a[i][j]));
    if (scale == 0.0) return false;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        // The limit follows the largest input entry: if that is 1000, a pivot of 5e-7 counts as
        // singular and 2e-6 does not.
        if (std::fabs(a[p][c]) <= 1e-9 * scale) return false;
        if (p != c)
            for (int j = 0; j < 8; ++j) std::swap(a[p][j], a[c][j]);
        const double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j) a[c][j] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
        }
    }
    // The output is first written here, so a false return leaves it untouched and it may be the
    // same object as m.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) inverse.m[i][j] = static_cast<float>(a[i][j + 4]);
    return true;
}

}  // namespace qdhost

extern "C" {

void AiM4Identity(Matrix* out) {
    *out = qdhost::identityMatrix();
}

void AiM4VectorByMatrixMult(Vec3* out, const Matrix* m, const Vec3* in) {
    *out = qdhost::transformVector(*in, *m);
}

void AiM4PointByMatrixMult(Vec3* out, const Matrix* m, const Vec3* in) {
    *out = qdhost::transformPoint(*in, *m);
}

}  // extern "C"
