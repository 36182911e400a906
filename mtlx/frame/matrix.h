// N x N matrix arithmetic of the standard library's kernels (row-major,
// p' = p * M): products, transposes, determinants and inverses over all N x N
// entries (a matrix44's fourth column takes part, unlike the host's affine
// transforms).
#pragma once

#include "values.h"

namespace mx {

// a, then b: p * (a * b) is p transformed by a, then by b.
template <int N>
Mat<N> multiply(const Mat<N>& a, const Mat<N>& b) {
    Mat<N> r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            float s = 0.0f;
            for (int k = 0; k < N; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

template <int N>
Mat<N> transpose(const Mat<N>& a) {
    Mat<N> r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) r.m[i][j] = a.m[j][i];
    return r;
}

inline float determinant(const Mat<3>& a) {
    const auto& m = a.m;
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The cofactor of entry (i, j): the signed determinant of the minor.
template <int N>
float cofactor(const Mat<N>& a, int i, int j) {
    Mat<N - 1> minor;
    for (int r = 0, mr = 0; r < N; ++r) {
        if (r == i) continue;
        for (int c = 0, mc = 0; c < N; ++c) {
            if (c == j) continue;
            minor.m[mr][mc++] = a.m[r][c];
        }
        ++mr;
    }
    const float d = [&] {
        if constexpr (N - 1 == 3) return determinant(minor);
        else return minor.m[0][0] * minor.m[1][1] - minor.m[0][1] * minor.m[1][0];
    }();
    return ((i + j) % 2 ? -1.0f : 1.0f) * d;
}

inline float determinant(const Mat<4>& a) {
    float d = 0.0f;
    for (int j = 0; j < 4; ++j) d += a.m[0][j] * cofactor(a, 0, j);
    return d;
}

// The adjugate over the determinant: a singular matrix gives infinities
// and NaNs, as the division by a zero determinant does.
template <int N>
Mat<N> inverse(const Mat<N>& a) {
    float det = 0.0f;
    Mat<N> adj;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) adj.m[j][i] = cofactor(a, i, j);
    for (int j = 0; j < N; ++j) det += a.m[0][j] * adj.m[j][0];
    const float inv = 1.0f / det;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) adj.m[i][j] *= inv;
    return adj;
}

// Entry by entry, with a matrix or a float on the right.
template <int N, class F>
Mat<N> zipEntries(F f, const Mat<N>& a, const Mat<N>& b) {
    Mat<N> r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) r.m[i][j] = f(a.m[i][j], b.m[i][j]);
    return r;
}
template <int N, class F>
Mat<N> zipEntries(F f, const Mat<N>& a, float b) {
    Mat<N> r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) r.m[i][j] = f(a.m[i][j], b);
    return r;
}

// A row vector times the matrix: v * M.
template <int N>
Vec<N> times(const Vec<N>& v, const Mat<N>& m) {
    Vec<N> r;
    for (int j = 0; j < N; ++j) {
        float s = 0.0f;
        for (int k = 0; k < N; ++k) s += v.v[k] * m.m[k][j];
        r.v[j] = s;
    }
    return r;
}

}  // namespace mx

namespace mx {

template <class T>
inline constexpr bool isMatrix = false;
template <int N>
inline constexpr bool isMatrix<Mat<N>> = true;

// A binary operation component by component (entry by entry for matrices),
// a float on the right applying to every component; integers as they are.
template <class F, class A, class B>
auto each(F f, const A& a, const B& b) {
    if constexpr (std::is_same_v<A, int32_t>) return f(a, b);
    else if constexpr (isMatrix<A>) return zipEntries(f, a, b);
    else return zip(f, a, b);
}

}  // namespace mx
