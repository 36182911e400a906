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

#include "nodeapi/api.h"
#include "nodeapi/metadata.h"

#define QD_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace qd {

enum class ParamType : unsigned char {
    Float, Int, Bool, Enum, RGB, Vector, Point, String, Matrix,
    RGBA, Vector2, Vector4, Matrix33,
    FloatArray, RGBArray,  // arrays, empty by default; never linked
};

// The floats a value of the type holds: 1 for a scalar (float, int, bool,
// enum), 2 to 4 for vectors and colours, 9 and 16 for the matrices; 0 for
// strings and arrays.
constexpr int componentCount(ParamType t) {
    switch (t) {
    case ParamType::Float:
    case ParamType::Int:
    case ParamType::Bool:
    case ParamType::Enum: return 1;
    case ParamType::Vector2: return 2;
    case ParamType::RGB:
    case ParamType::Vector:
    case ParamType::Point: return 3;
    case ParamType::RGBA:
    case ParamType::Vector4: return 4;
    case ParamType::Matrix33: return 9;
    case ParamType::Matrix: return 16;
    case ParamType::String:
    case ParamType::FloatArray:
    case ParamType::RGBArray: break;
    }
    return 0;
}

// How a UI best edits a parameter. Enum and RGB parameters get Enum and
// Color from their constructors.
enum class Widget : unsigned char { None, Slider, Color, Enum, File };

constexpr const char* widgetName(Widget w) {
    switch (w) {
    case Widget::Slider: return "slider";
    case Widget::Color: return "color";
    case Widget::Enum: return "enum";
    case Widget::File: return "file";
    case Widget::None: break;
    }
    return nullptr;
}

// One declared parameter: its name, type and default, and what a UI or a
// document shows of it. Documentation is chained onto the constructors:
//   qd::floatParam("frequency", 1.0f).doc("Scale of the pattern.").softRange(0.0f, 16.0f)
// and so is the group an editor shows it under: .inGroup("Remap"), or
// qd::inGroup("Layer 1", block) for every entry of a block.
// Ranges are hints for editors; nodes accept every value.
struct ParamDef {
    const char* name = nullptr;
    ParamType type = ParamType::Float;
    float f[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // float and the vector and color types
    int i = 0;                        // int, enum default index, bool
    const char* const* enumNames = nullptr;
    const char* s = "";               // string default
    const float* m = nullptr;         // matrix default, row by row (static); null: the identity
    const char* geomprop = nullptr;   // the geometric property read while the parameter is not set

    const char* description = nullptr;  // one line
    const char* group = nullptr;        // the section an editor shows it in ("Remap", "Layer 2")
    Widget widget = Widget::None;
    // Hard range (values a UI should not go past) and soft range (the span a
    // slider shows); each bound is present when its bit is set in `bounds`.
    float hardMin = 0.0f, hardMax = 0.0f, softMin = 0.0f, softMax = 0.0f;
    unsigned char bounds = 0;
    static constexpr unsigned char kHardMin = 1, kHardMax = 2, kSoftMin = 4, kSoftMax = 8;

    constexpr ParamDef doc(const char* text) const {
        ParamDef d = *this;
        d.description = text;
        return d;
    }
    constexpr ParamDef inGroup(const char* name) const {
        ParamDef d = *this;
        d.group = name;
        return d;
    }
    constexpr ParamDef range(float lo, float hi) const {
        ParamDef d = *this;
        d.hardMin = lo;
        d.hardMax = hi;
        d.bounds |= kHardMin | kHardMax;
        return d;
    }
    constexpr ParamDef minimum(float lo) const {
        ParamDef d = *this;
        d.hardMin = lo;
        d.bounds |= kHardMin;
        return d;
    }
    constexpr ParamDef softRange(float lo, float hi) const {
        ParamDef d = *this;
        d.softMin = lo;
        d.softMax = hi;
        d.bounds |= kSoftMin | kSoftMax;
        return d;
    }
    // A soft range edited with a slider.
    constexpr ParamDef slider(float lo, float hi) const {
        ParamDef d = softRange(lo, hi);
        d.widget = Widget::Slider;
        return d;
    }
    constexpr ParamDef file() const {
        ParamDef d = *this;
        d.widget = Widget::File;
        return d;
    }
    // While not set, the node reads the geometric property `name` ("UV0").
    constexpr ParamDef defaultGeomprop(const char* name) const {
        ParamDef d = *this;
        d.geomprop = name;
        return d;
    }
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
    d.widget = Widget::Enum;
    return d;
}
constexpr ParamDef rgbParam(const char* name, float r, float g, float b) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::RGB;
    d.f[0] = r;
    d.f[1] = g;
    d.f[2] = b;
    d.widget = Widget::Color;
    return d;
}
constexpr ParamDef vectorParam(const char* name, float x, float y, float z) {
    ParamDef d = rgbParam(name, x, y, z);
    d.type = ParamType::Vector;
    d.widget = Widget::None;
    return d;
}
constexpr ParamDef pointParam(const char* name, float x, float y, float z) {
    ParamDef d = rgbParam(name, x, y, z);
    d.type = ParamType::Point;
    d.widget = Widget::None;
    return d;
}
constexpr ParamDef rgbaParam(const char* name, float r, float g, float b, float a) {
    ParamDef d = rgbParam(name, r, g, b);
    d.type = ParamType::RGBA;
    d.f[3] = a;
    return d;
}
constexpr ParamDef vector2Param(const char* name, float x, float y) {
    ParamDef d = vectorParam(name, x, y, 0.0f);
    d.type = ParamType::Vector2;
    return d;
}
constexpr ParamDef vector4Param(const char* name, float x, float y, float z, float w) {
    ParamDef d = vectorParam(name, x, y, z);
    d.type = ParamType::Vector4;
    d.f[3] = w;
    return d;
}
constexpr ParamDef stringParam(const char* name, const char* value) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::String;
    d.s = value;
    return d;
}
// Matrix parameters (4x4 and 3x3) default to the identity, or to the
// static row-major values `m` (16 or 9 floats).
constexpr ParamDef matrixParam(const char* name, const float* m = nullptr) {
    ParamDef d;
    d.name = name;
    d.type = ParamType::Matrix;
    d.m = m;
    return d;
}
constexpr ParamDef matrix33Param(const char* name, const float* m = nullptr) {
    ParamDef d = matrixParam(name, m);
    d.type = ParamType::Matrix33;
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

// The entries of a block, each in the editor group `name`.
template <size_t N>
constexpr ParamTable<N> inGroup(const char* name, ParamTable<N> block) {
    for (ParamDef& d : block) d.group = name;
    return block;
}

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
    int8_t component = -1;         // -1 the whole output, else 0..3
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
    // 1 where the network gave the parameter a value or a link, 0 where it
    // keeps its declared default.
    ParamSpan<const uint8_t> set;
};

// Typed per-sample reads of a node's parameters by index.
class Inputs {
public:
    Inputs(const Node* node, ShaderGlobals* sg)
        : node_(node), sg_(sg), values_(front(node).values.entries), links_(front(node).links.entries) {}
    // Whether the network set parameter k (a value or a link) rather than
    // leaving it at its declared default.
    bool isSet(int k) const { return front(node_).set.entries[k] != 0; }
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
    RGBA rgba(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncRGBA(sg_, node_, k);
        return values_[k].rgba;
    }
    Vec2 vec2(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncVec2(sg_, node_, k);
        return values_[k].vec2;
    }
    Vec4 vec4(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncVec4(sg_, node_, k);
        return values_[k].vec4;
    }
    // A linked matrix is valid until the sample ends.
    const Matrix* mtx(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncMtx(sg_, node_, k);
        return values_[k].MTX;
    }
    const Matrix33* mtx33(int k) const {
        if (linked(k)) [[unlikely]] return AiShaderEvalParamFuncMtx33(sg_, node_, k);
        return values_[k].M33;
    }
    // Strings are never linked.
    const char* str(int k) const { return values_[k].STR; }
    bool isLinked(int k) const { return linked(k); }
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

// A node's local data of type T: made value-initialised by Initialize,
// deleted by Finish (T's destructor frees what it holds), written by Update
// and read by Evaluate.
//   using Data = qd::LocalData<FractalData>;
//   void update(Node* node, const ParamValue* p) { Data::of(node).octaves = p[kOctaves].INT; }
//   constexpr qd::NodeInfo kNode{"qdFractal", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate,
//                                Data::initialize, update, Data::finish};
template <class T>
struct LocalData {
    static void initialize(Node* node, const ParamValue*) { AiNodeSetLocalData(node, new T{}); }
    static void finish(Node* node, const ParamValue*) {
        delete static_cast<T*>(AiNodeGetLocalData(node));
        AiNodeSetLocalData(node, nullptr);
    }
    static T& of(Node* node) { return *static_cast<T*>(AiNodeGetLocalData(node)); }
    static const T& of(const Node* node) { return *static_cast<const T*>(AiNodeGetLocalData(node)); }
};

// The fixed set of groups a node type belongs to, as documents and UIs
// sort them.
enum class NodeGroup : unsigned char {
    None,
    Texture,      // procedural noise
    Pattern,      // periodic and cellular patterns
    Adjustment,   // reshaping a value or a color
    Color,        // color spaces and color sources
    Compositing,  // layering and combining inputs
    Conditional,  // choosing between inputs
    Geometric,    // values from the shading context
    Shader,       // shading on top of a surface shader
    Utility,      // plumbing
    // The rest are MaterialX's node groups, for its standard library.
    Math,
    Channel,
    Procedural,
    Procedural2D,
    Procedural3D,
    Texture2D,
    Texture3D,
    Convolution2D,
    Organization,
};

constexpr const char* groupName(NodeGroup g) {
    switch (g) {
    case NodeGroup::Texture: return "texture";
    case NodeGroup::Pattern: return "pattern";
    case NodeGroup::Adjustment: return "adjustment";
    case NodeGroup::Color: return "color";
    case NodeGroup::Compositing: return "compositing";
    case NodeGroup::Conditional: return "conditional";
    case NodeGroup::Geometric: return "geometric";
    case NodeGroup::Shader: return "shader";
    case NodeGroup::Utility: return "utility";
    case NodeGroup::Math: return "math";
    case NodeGroup::Channel: return "channel";
    case NodeGroup::Procedural: return "procedural";
    case NodeGroup::Procedural2D: return "procedural2d";
    case NodeGroup::Procedural3D: return "procedural3d";
    case NodeGroup::Texture2D: return "texture2d";
    case NodeGroup::Texture3D: return "texture3d";
    case NodeGroup::Convolution2D: return "convolution2d";
    case NodeGroup::Organization: return "organization";
    case NodeGroup::None: break;
    }
    return nullptr;
}

// Everything NodeLoader reports about a node type. Its description and
// group are chained on like a parameter's:
//   constexpr qd::NodeInfo kNode = qd::NodeInfo{"qdRemapFloat", AI_TYPE_FLOAT, ...}
//       .doc("...").group(qd::NodeGroup::Adjustment);
struct NodeInfo {
    const char* name;
    unsigned char outputType;  // AI_TYPE_FLOAT, AI_TYPE_RGB, ...
    ParametersFn parameters;
    EvaluateFn evaluate;
    LifecycleFn initialize = nothing;
    LifecycleFn update = nothing;
    LifecycleFn finish = nothing;
    const char* description = nullptr;  // one line
    NodeGroup nodeGroup = NodeGroup::None;
    bool reusesPerPoint = false;  // remembers its result per shading point ("reuse" "point")
    const char* category = nullptr;  // the MaterialX node category of a standard library type

    constexpr NodeInfo doc(const char* text) const {
        NodeInfo n = *this;
        n.description = text;
        return n;
    }
    constexpr NodeInfo group(NodeGroup g) const {
        NodeInfo n = *this;
        n.nodeGroup = g;
        return n;
    }
    constexpr NodeInfo reusedPerPoint() const {
        NodeInfo n = *this;
        n.reusesPerPoint = true;
        return n;
    }
    constexpr NodeInfo materialxCategory(const char* name) const {
        NodeInfo n = *this;
        n.category = name;
        return n;
    }
};

// Declares the node type's metadata (after its parameters): description,
// group, category and reuse; null or None ones are left out.
void declareNode(ParamList* params, const NodeInfo& info);

inline constexpr char kHostVersion[] = "4.2.12.2";

// Fills the host's record for index 0; any other index returns false and
// writes nothing.
bool fillEntry(int index, NodeLibraryEntry* entry, const char* name, unsigned char outputType,
               const NodeMethods* methods);
// Fills the host's record (any index).
void writeEntry(NodeLibraryEntry* entry, const char* name, unsigned char outputType, const NodeMethods* methods);

// Static method tables for one node type, built when the library loads.
template <const NodeInfo& Info>
struct NodeTables {
    static void parameters(ParamList* params) {
        Info.parameters(params);
        declareNode(params, Info);
    }
    static constexpr CommonMethods common{parameters, Info.initialize, Info.update, Info.finish};
    static constexpr ShaderMethods shader{Info.evaluate};
    static constexpr NodeMethods methods{&common, &shader};
};

template <const NodeInfo& Info>
bool loadNode(int index, NodeLibraryEntry* entry) {
    return fillEntry(index, entry, Info.name, Info.outputType, &NodeTables<Info>::methods);
}

// A library of several node types: index k describes the k-th of `Infos`,
// an index past the last returns false and writes nothing.
//   QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
//       return qd::loadNodes<kAdd, kSubtract>(index, entry);
//   }
template <const NodeInfo&... Infos>
bool loadNodes(int index, NodeLibraryEntry* entry) {
    struct Record {
        const NodeInfo* info;
        const NodeMethods* methods;
    };
    static constexpr Record records[] = {{&Infos, &NodeTables<Infos>::methods}...};
    if (index < 0 || static_cast<size_t>(index) >= sizeof...(Infos)) return false;
    const Record& r = records[index];
    writeEntry(entry, r.info->name, r.info->outputType, r.methods);
    return true;
}

}  // namespace qd
