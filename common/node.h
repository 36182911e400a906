// The plug-in frame: one parameter table per node, declared once, from which
// Parameters declares and by which Update and Evaluate read by index.
//
//   constexpr auto kParams = qd::paramTable(
//       qd::floatParam("input", 0.0f),
//       qd::remapBlock(),
//       qd::floatParam("mask", 1.0f));
//   constexpr int kMask = qd::indexOf(kParams, "mask");
//
//   void evaluate(Node* node, ShaderGlobals* sg) {
//       qd::Inputs in(node, sg);
//       float m = in.flt(kMask);
//       ...
//   }
//
//   constexpr qd::NodeInfo kNode{"qdRemapFloat", AI_TYPE_FLOAT,
//                                qd::declareTable<kParams>, evaluate};
//   QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
//       return qd::loadNode<kNode>(index, entry);
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/api.h"

#define QD_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace qd {

enum class ParamType : unsigned char {
    Float, Int, Bool, Enum, RGB, Vector, Point, String, Matrix,
    FloatArray, RGBArray,  // arrays, empty by default; never linked
};

// One declared parameter: its name, type and default.
struct ParamDef {
    const char* name = nullptr;
    ParamType type = ParamType::Float;
    float f[3] = {0.0f, 0.0f, 0.0f};  // float, RGB, vector, point
    int i = 0;                        // int, enum default index, bool
    const char* const* enumNames = nullptr;
    const char* s = "";               // string default
};

constexpr ParamDef floatParam(const char* name, float value) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::Float;
    d.f[0] = value;
    return d;
}
constexpr ParamDef intParam(const char* name, int value) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::Int;
    d.i = value;
    return d;
}
constexpr ParamDef boolParam(const char* name, bool value) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::Bool;
    d.i = value ? 1 : 0;
    return d;
}
// `names` is a static, null-terminated list of value names in index order.
constexpr ParamDef enumParam(const char* name, int defaultIndex, const char* const* names) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::Enum;
    d.i = defaultIndex;
    d.enumNames = names;
    return d;
}
constexpr ParamDef rgbParam(const char* name, float r, float g, float b) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::RGB;
    d.f[0] = r;
    d.f[1] = g;
    d.f[2] = b;
    return d;
}
constexpr ParamDef vectorParam(const char* name, float x, float y, float z) {
    ParamDef d = rgbParam(name, x, y, z);
    d.type = ParamType::Vector;
    return d;
}
constexpr ParamDef pointParam(const char* name, float x, float y, float z) {
    ParamDef d = rgbParam(name, x, y, z);
    d.type = ParamType::Point;
    return d;
}
constexpr ParamDef stringParam(const char* name, const char* value) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::String;
    d.s = value;
    return d;
}
// Matrix parameters default to the identity (from AiM4Identity).
constexpr ParamDef matrixParam(const char* name) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::Matrix;
    return d;
}

constexpr ParamDef floatArrayParam(const char* name) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::FloatArray;
    return d;
}
constexpr ParamDef rgbArrayParam(const char* name) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::RGBArray;
    return d;
}

template <size_t N>
using ParamTable = std::array<ParamDef, N>;

namespace detail {
template <size_t N>
constexpr ParamTable<N> asTable(const ParamTable<N>& t) {
    return t;
}
constexpr ParamTable<1> asTable(const ParamDef& d) {
    return {d};
}
template <size_t A, size_t B>
constexpr ParamTable<A + B> concat(const ParamTable<A>& a, const ParamTable<B>& b) {
    ParamTable<A + B> r{};
    for (size_t k = 0; k < A; ++k) r[k] = a[k];
    for (size_t k = 0; k < B; ++k) r[A + k] = b[k];
    return r;
}
template <class T>
constexpr auto concatAll(const T& t) {
    return asTable(t);
}
template <class T, class... Rest>
constexpr auto concatAll(const T& t, const Rest&... rest) {
    return concat(asTable(t), concatAll(rest...));
}
constexpr bool sameName(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
}  // namespace detail

// Builds a node's table from single entries and blocks (such as remapBlock()).
template <class... Parts>
constexpr auto paramTable(const Parts&... parts) {
    return detail::concatAll(parts...);
}

// Index of a parameter by name, always computed at compile time: an unknown
// name does not compile, and no sample ever searches the table.
template <size_t N>
consteval int indexOf(const ParamTable<N>& table, const char* name) {
    for (size_t k = 0; k < N; ++k)
        if (detail::sameName(table[k].name, name)) return static_cast<int>(k);
    throw "unknown parameter name";
}

// Declares every entry of the table, in index order.
void declare(ParamList* params, const ParamDef* table, size_t count);

template <size_t N>
void declare(ParamList* params, const ParamTable<N>& table) {
    declare(params, table.data(), N);
}

// A Parameters method for a table with static storage.
template <const auto& Table>
void declareTable(ParamList* params) {
    declare(params, Table);
}

// The upstream end of a parameter's link.
struct ParamLink {
    const Node* source = nullptr;  // null: the parameter is a constant
    int8_t component = -1;         // -1 the whole output, else 0..2
};

template <class T>
struct ParamSpan {
    T* entries = nullptr;
    uint32_t count = 0;
};

// The front of every node instance, as the host lays it out: the constant
// and the link of each declared parameter, in index order, fixed while
// samples are evaluated. Inputs reads a constant here, with no call into
// the host; a linked parameter it leaves to the host, which evaluates it.
struct NodeParams {
    ParamSpan<const ParamValue> values;
    ParamSpan<const ParamLink> links;
};

// Typed per-sample reads of a node's parameters by index.
class Inputs {
public:
    Inputs(const Node* node, ShaderGlobals* sg)
        : node_(node), sg_(sg), values_(front(node).values.entries), links_(front(node).links.entries) {}
    float flt(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncFlt(sg_, node_, k);
        return values_[k].FLT;
    }
    int integer(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncInt(sg_, node_, k);
        return values_[k].INT;
    }
    int enumIndex(int k) const { return integer(k); }
    bool boolean(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncBool(sg_, node_, k);
        return values_[k].BOOL;
    }
    RGB rgb(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncRGB(sg_, node_, k);
        return values_[k].rgb;
    }
    Vec3 vec(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncVec(sg_, node_, k);
        return values_[k].vec;
    }
    Vec3 pnt(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncPnt(sg_, node_, k);
        return values_[k].vec;
    }
    // Strings and matrices are never linked.
    const char* str(int k) const { return values_[k].STR; }
    const Matrix* mtx(int k) const { return values_[k].MTX; }
    const Node* node() const { return node_; }
    ShaderGlobals* sg() const { return sg_; }

private:
    static const NodeParams& front(const Node* node) { return *reinterpret_cast<const NodeParams*>(node); }
    bool linked(int k) const { return links_[k].source != nullptr; }

    const Node* node_;
    ShaderGlobals* sg_;
    const ParamValue* values_;
    const ParamLink* links_;
};

// Shared empty lifecycle method for nodes without local data.
void nothing(Node* node, const ParamValue* params);

// Everything NodeLoader reports about a node type.
struct NodeInfo {
    const char* name;
    unsigned char outputType;  // AI_TYPE_FLOAT, AI_TYPE_RGB or AI_TYPE_VECTOR
    ParametersFn parameters;
    EvaluateFn evaluate;
    LifecycleFn initialize = nothing;
    LifecycleFn update = nothing;
    LifecycleFn finish = nothing;
};

inline constexpr char kHostVersion[] = "4.2.12.2";

// Fills the host's record for index 0; any other index returns false and
// writes nothing.
bool fillEntry(int index, NodeLibraryEntry* entry, const char* name, unsigned char outputType,
               const NodeMethods* methods);

// Static method tables for one node type, built when the library loads.
template <const NodeInfo& Info>
struct NodeTables {
    static constexpr CommonMethods common{Info.parameters, Info.initialize, Info.update, Info.finish};
    static constexpr ShaderMethods shader{Info.evaluate};
    static constexpr NodeMethods methods{&common, &shader};
};

template <const NodeInfo& Info>
bool loadNode(int index, NodeLibraryEntry* entry) {
    return fillEntry(index, entry, Info.name, Info.outputType, &NodeTables<Info>::methods);
}

}  // namespace qd
