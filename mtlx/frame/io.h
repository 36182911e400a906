// Reading a standard library node's inputs by name, as the types its
// nodedef gives them, and writing its output: the frame that every family
// plug-in's Evaluate is written on.
//
//   template <class Def> void add(Node* node, ShaderGlobals* sg) {
//       const qd::Inputs in(node, sg);
//       mx::write<Def>(sg, mx::read<Def, "in1">(in) + mx::read<Def, "in2">(in));
//   }
//
// Names are checked at compile time against the nodedef's table; a read
// costs what qd::Inputs costs. An input with a default geometric property
// ("UV0", "Pobject", ...) reads that property of the shading point while the
// network has not set it.
#pragma once

#include <cstddef>

#include "geometry.h"
#include "node.h"
#include "nodeapi/shading.h"
#include "values.h"

namespace mx {

// A string literal as a template argument: read<Def, "in1">.
template <size_t N>
struct Name {
    char s[N];
    constexpr Name(const char (&text)[N]) {
        for (size_t k = 0; k < N; ++k) s[k] = text[k];
    }
};

template <class Def, Name N>
constexpr bool has() {
    for (const qd::ParamDef& d : Def::params)
        if (qd::detail::sameName(d.name, N.s)) return true;
    return false;
}

template <class Def, Name N>
constexpr int index() {
    return qd::indexOf(Def::params, N.s);
}

template <class Def, Name N>
constexpr qd::ParamType typeOf() {
    return Def::params[index<Def, N>()].type;
}

// The components of a parameter's value (1 for scalars).
template <class Def, Name N>
constexpr int widthOf() {
    return qd::componentCount(typeOf<Def, N>());
}

// The value of a parameter of the given type, as kernels take it.
template <qd::ParamType T>
auto readAs(const qd::Inputs& in, int k) {
    using qd::ParamType;
    if constexpr (T == ParamType::Float) return in.flt(k);
    else if constexpr (T == ParamType::Int) return static_cast<int32_t>(in.integer(k));
    else if constexpr (T == ParamType::Enum) return in.enumIndex(k);
    else if constexpr (T == ParamType::Bool) return in.boolean(k);
    else if constexpr (T == ParamType::RGB) return vec(in.rgb(k));
    else if constexpr (T == ParamType::Vector || T == ParamType::Point) return vec(in.vec(k));
    else if constexpr (T == ParamType::RGBA) return vec(in.rgba(k));
    else if constexpr (T == ParamType::Vector2) return vec(in.vec2(k));
    else if constexpr (T == ParamType::Vector4) return vec(in.vec4(k));
    else if constexpr (T == ParamType::Matrix) return mat(*in.mtx(k));
    else if constexpr (T == ParamType::Matrix33) return mat(*in.mtx33(k));
    else if constexpr (T == ParamType::String) return in.str(k);
    else static_assert(T == ParamType::Float, "no kernel value for this parameter type");
}

template <class Def, Name N>
auto read(const qd::Inputs& in) {
    constexpr int k = index<Def, N>();
    constexpr qd::ParamDef d = Def::params[k];
    using R = decltype(readAs<d.type>(in, k));
    if constexpr (d.geomprop != nullptr) {
        if (!in.isSet(k)) [[likely]] {
            constexpr Geomprop g = geompropNamed(d.geomprop);
            static_assert(g != Geomprop::Unknown, "an input reads a geometric property the frame does not know");
            return R(geomprop<g>(*in.sg()));
        }
    }
    return readAs<d.type>(in, k);
}

// A matrix result: in the sample's scratch memory (valid until the sample
// ends), or, in a context a test builds by hand without a sample, in a ring
// of the thread's own.
template <class M>
M* resultStorage(ShaderGlobals* sg) {
    if (sg->host)
        if (void* p = AiShaderGlobalsQuickAlloc(sg, sizeof(M))) return static_cast<M*>(p);
    thread_local M ring[64];
    thread_local unsigned next = 0;
    return &ring[next++ % 64];
}

template <class Def, class T>
void write(ShaderGlobals* sg, const T& value) {
    constexpr uint8_t o = Def::output;
    if constexpr (o == AI_TYPE_FLOAT) {
        static_assert(std::is_same_v<T, float>, "a float output takes a float");
        sg->out.FLT = value;
    } else if constexpr (o == AI_TYPE_INT) {
        static_assert(std::is_same_v<T, int32_t>, "an integer output takes an int32_t");
        sg->out.INT = value;
    } else if constexpr (o == AI_TYPE_BOOLEAN) {
        static_assert(std::is_same_v<T, bool>, "a boolean output takes a bool");
        sg->out.BOOL = value;
    } else if constexpr (o == AI_TYPE_RGB || o == AI_TYPE_VECTOR) {
        static_assert(std::is_same_v<T, Vec<3>>, "a three-component output takes a Vec<3>");
        std::memcpy(&sg->out.vec, value.v, sizeof value.v);
    } else if constexpr (o == AI_TYPE_RGBA || o == AI_TYPE_VECTOR4) {
        static_assert(std::is_same_v<T, Vec<4>>, "a four-component output takes a Vec<4>");
        std::memcpy(&sg->out.vec4, value.v, sizeof value.v);
    } else if constexpr (o == AI_TYPE_VECTOR2) {
        static_assert(std::is_same_v<T, Vec<2>>, "a vector2 output takes a Vec<2>");
        std::memcpy(&sg->out.vec2, value.v, sizeof value.v);
    } else if constexpr (o == AI_TYPE_MATRIX) {
        static_assert(std::is_same_v<T, Mat<4>>, "a matrix44 output takes a Mat<4>");
        Matrix* m = resultStorage<Matrix>(sg);
        std::memcpy(m->m, value.m, sizeof m->m);
        sg->out.pMTX = m;
    } else if constexpr (o == AI_TYPE_MATRIX33) {
        static_assert(std::is_same_v<T, Mat<3>>, "a matrix33 output takes a Mat<3>");
        Matrix33* m = resultStorage<Matrix33>(sg);
        std::memcpy(m->m, value.m, sizeof m->m);
        sg->out.pM33 = m;
    } else {
        static_assert(o == AI_TYPE_FLOAT, "no such output type");
    }
}

// The value type of the node's output, and a zero of it.
template <uint8_t O>
auto zeroOf() {
    if constexpr (O == AI_TYPE_FLOAT) return 0.0f;
    else if constexpr (O == AI_TYPE_INT) return int32_t{0};
    else if constexpr (O == AI_TYPE_BOOLEAN) return false;
    else if constexpr (O == AI_TYPE_RGB || O == AI_TYPE_VECTOR) return Vec<3>{};
    else if constexpr (O == AI_TYPE_RGBA || O == AI_TYPE_VECTOR4) return Vec<4>{};
    else if constexpr (O == AI_TYPE_VECTOR2) return Vec<2>{};
    else if constexpr (O == AI_TYPE_MATRIX) return Mat<4>{};
    else if constexpr (O == AI_TYPE_MATRIX33) return Mat<3>{};
}
template <class Def>
using Out = decltype(zeroOf<Def::output>());

// The node type a family plug-in registers for a nodedef: its name, output,
// table, description, group and category, with its Evaluate (and the
// lifecycle methods that the family needs for it).
template <class Def, EvaluateFn Evaluate, LifecycleFn Update = qd::nothing, LifecycleFn Finish = qd::nothing>
inline constexpr qd::NodeInfo info =
    qd::NodeInfo{Def::name, Def::output, qd::declareTable<Def::params>, Evaluate, qd::nothing, Update, Finish}
        .doc(Def::doc)
        .group(Def::group)
        .materialxCategory(Def::node);

}  // namespace mx
