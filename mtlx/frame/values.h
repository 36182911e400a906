// Values of the standard library's kernels: floats, N-component vectors and
// colours (Vec<N>), ints, bools and N x N matrices (Mat<N>), with
// component-wise arithmetic where a float on either side applies to every
// component, as MaterialX's "FA" signatures do.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "nodeapi/api.h"

namespace mx {

template <int N>
struct Vec {
    float v[N];
    constexpr float& operator[](int k) { return v[k]; }
    constexpr float operator[](int k) const { return v[k]; }
};

// Row-major; a point is a row vector on the left (p' = p * M), as Matrix and
// Matrix33 are.
template <int N>
struct Mat {
    float m[N][N];
};

template <class T>
struct Width : std::integral_constant<int, 1> {};
template <int N>
struct Width<Vec<N>> : std::integral_constant<int, N> {};
template <class T>
inline constexpr int width = Width<std::remove_cvref_t<T>>::value;

// Component k of a value: a float is every component of itself.
constexpr float at(float x, int) { return x; }
template <int N>
constexpr float at(const Vec<N>& x, int k) { return x.v[k]; }

// The wider of two value types (a float meets anything).
template <class A, class B>
using Wider = std::conditional_t<(width<A> >= width<B>), A, B>;

// f applied to each component.
template <class F>
float map(F f, float a) {
    return f(a);
}
template <int N, class F>
Vec<N> map(F f, const Vec<N>& a) {
    Vec<N> r;
    for (int k = 0; k < N; ++k) r.v[k] = f(a.v[k]);
    return r;
}
// f applied component by component to values of one width, or to a value
// and floats.
template <class F, class A, class B>
auto zip(F f, const A& a, const B& b) {
    using R = Wider<A, B>;
    if constexpr (width<R> == 1) {
        return static_cast<float>(f(at(a, 0), at(b, 0)));
    } else {
        R r;
        for (int k = 0; k < width<R>; ++k) r.v[k] = f(at(a, k), at(b, k));
        return r;
    }
}
template <class F, class A, class B, class C>
auto zip(F f, const A& a, const B& b, const C& c) {
    using R = Wider<Wider<A, B>, C>;
    if constexpr (width<R> == 1) {
        return static_cast<float>(f(at(a, 0), at(b, 0), at(c, 0)));
    } else {
        R r;
        for (int k = 0; k < width<R>; ++k) r.v[k] = f(at(a, k), at(b, k), at(c, k));
        return r;
    }
}
template <class F, class A, class B, class C, class D, class E>
auto zip(F f, const A& a, const B& b, const C& c, const D& d, const E& e) {
    using R = Wider<Wider<Wider<A, B>, Wider<C, D>>, E>;
    if constexpr (width<R> == 1) {
        return static_cast<float>(f(at(a, 0), at(b, 0), at(c, 0), at(d, 0), at(e, 0)));
    } else {
        R r;
        for (int k = 0; k < width<R>; ++k) r.v[k] = f(at(a, k), at(b, k), at(c, k), at(d, k), at(e, k));
        return r;
    }
}

template <int N>
Vec<N> operator+(const Vec<N>& a, const Vec<N>& b) { return zip([](float x, float y) { return x + y; }, a, b); }
template <int N>
Vec<N> operator-(const Vec<N>& a, const Vec<N>& b) { return zip([](float x, float y) { return x - y; }, a, b); }
template <int N>
Vec<N> operator*(const Vec<N>& a, float s) { return map([s](float x) { return x * s; }, a); }
template <int N>
Vec<N> operator*(float s, const Vec<N>& a) { return a * s; }

template <int N>
float dot(const Vec<N>& a, const Vec<N>& b) {
    float s = 0.0f;
    for (int k = 0; k < N; ++k) s += a.v[k] * b.v[k];
    return s;
}
template <int N>
float length(const Vec<N>& a) {
    return std::sqrt(dot(a, a));
}
// Unit length; the zero vector (and one too short to scale) stays as it is.
template <int N>
Vec<N> normalize(const Vec<N>& a) {
    const float l = length(a);
    return l > 0.0f ? a * (1.0f / l) : a;
}
inline Vec<3> cross(const Vec<3>& a, const Vec<3>& b) {
    return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}

// Our interface's types as kernel values and back, bit for bit.
inline Vec<3> vec(const RGB& c) { return {{c.r, c.g, c.b}}; }
inline Vec<3> vec(const Vec3& v) { return {{v.x, v.y, v.z}}; }
inline Vec<2> vec(const Vec2& v) { return {{v.x, v.y}}; }
inline Vec<4> vec(const RGBA& c) { return {{c.r, c.g, c.b, c.a}}; }
inline Vec<4> vec(const Vec4& v) { return {{v.x, v.y, v.z, v.w}}; }
inline Vec3 vec3(const Vec<3>& v) { return {v[0], v[1], v[2]}; }

inline Mat<4> mat(const Matrix& m) {
    Mat<4> r;
    std::memcpy(r.m, m.m, sizeof r.m);
    return r;
}
inline Mat<3> mat(const Matrix33& m) {
    Mat<3> r;
    std::memcpy(r.m, m.m, sizeof r.m);
    return r;
}

template <int N>
constexpr Mat<N> identity() {
    Mat<N> r{};
    for (int k = 0; k < N; ++k) r.m[k][k] = 1.0f;
    return r;
}

}  // namespace mx
