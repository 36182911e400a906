// Parameter declaration and per-sample parameter evaluation.
#include <cstring>

#include "convert.h"
#include "instance.h"
#include "matrix.h"

using qdhost::ParamDecl;

namespace {

// Returns a reference to the element just stored in the list, so that each AiNodeParam function
// can fill in the default. Use it before the next append, which may move the elements.
ParamDecl& append(ParamList* list, const char* name, qd::ParamType type) {
    ParamDecl d;
    d.name = name ? name : "";
    d.type = type;
    list->decls.push_back(std::move(d));
    return list->decls.back();
}

// Evaluates the upstream node of a link; the caller's output slot is kept.
inline ShaderOutput pull(ShaderGlobals* sg, const qdhost::Link& link) {
    // The upstream node writes its result to the same sg->out that the calling node fills. Without
    // the save and restore, a node that had set part of its output before reading a linked
    // parameter would lose it.
    const ShaderOutput saved = sg->out;
    qdhost::runNode(link.source, sg);
    const ShaderOutput result = sg->out;
    sg->out = saved;
    return result;
}

// Reads the slot as four floats whatever the output type is; memcpy does this without indexing
// past a struct member. k must be 0 to 3 and is not checked here, so callers test for -1 (whole
// output) first.
inline float component(const ShaderOutput& o, int k) {
    float c[4];
    std::memcpy(c, &o.vec4, sizeof c);
    return c[k];
}

inline uint8_t outputOf(const qdhost::Link& link) {
    return link.source->entry->outputType;
}

// The linked paths stay out of line, so that a constant read is a couple of
// loads with no stack frame. Conversions follow MaterialX's convert node:
// a scalar (float, int, bool, or one component) fills every component; a
// shorter output is extended with 0 and, in a fourth component, 1; a longer
// one gives its first components.

// A linked scalar: a float, int or bool output, or one component.
[[gnu::noinline]] float linkedScalar(ShaderGlobals* sg, const qdhost::Link& link) {
    const ShaderOutput o = pull(sg, link);
    // A chosen component is already a float, so it is returned before the output type is looked
    // at.
    if (link.component >= 0) return component(o, link.component);
    switch (outputOf(link)) {
    case AI_TYPE_INT: return static_cast<float>(o.INT);
    case AI_TYPE_BOOLEAN: return o.BOOL ? 1.0f : 0.0f;
    default: return o.FLT;
    }
}

// A linked output as four components.
Vec4 widen(const ShaderOutput& o, const qdhost::Link& link) {
    // Vector outputs return from inside the switch; only scalars and single components reach the
    // end through s. A float 0.3 therefore gives (0.3, 0.3, 0.3, 0.3), fourth component included,
    // while vector2 (0.2, 0.5) gives (0.2, 0.5, 0, 1).
    float s;
    if (link.component >= 0) {
        s = component(o, link.component);
    } else {
        switch (outputOf(link)) {
        case AI_TYPE_RGB:
        case AI_TYPE_SURFACE:
        case AI_TYPE_VECTOR: return {o.vec.x, o.vec.y, o.vec.z, 1.0f};
        case AI_TYPE_VECTOR2: return {o.vec2.x, o.vec2.y, 0.0f, 1.0f};
        case AI_TYPE_RGBA:
        case AI_TYPE_VECTOR4: return o.vec4;
        case AI_TYPE_INT: s = static_cast<float>(o.INT); break;
        case AI_TYPE_BOOLEAN: s = o.BOOL ? 1.0f : 0.0f; break;
        default: s = o.FLT; break;
        }
    }
    return {s, s, s, s};
}

// A linked triple: a triple as it is; anything else through widen.
[[gnu::noinline]] Vec3 linkedTriple(ShaderGlobals* sg, const qdhost::Link& link) {
    const ShaderOutput o = pull(sg, link);
    if (link.component >= 0) {
        const float f = component(o, link.component);
        return {f, f, f};
    }
    const uint8_t type = outputOf(link);
    if (type == AI_TYPE_FLOAT) return {o.FLT, o.FLT, o.FLT};
    if (type == AI_TYPE_RGB || type == AI_TYPE_VECTOR || type == AI_TYPE_SURFACE) return o.vec;
    // Left for widen are int, bool, vector2 and the four-component types. Dropping w removes the 1
    // that widen adds to a vector2, or the fourth component of an RGBA.
    const Vec4 w = widen(o, link);
    return {w.x, w.y, w.z};
}

// An RGB linked here gets 1 as its fourth component from widen, so a colour read as RGBA is
// opaque.
[[gnu::noinline]] Vec4 linkedQuad(ShaderGlobals* sg, const qdhost::Link& link) {
    return widen(pull(sg, link), link);
}

[[gnu::noinline]] Vec2 linkedPair(ShaderGlobals* sg, const qdhost::Link& link) {
    const Vec4 w = widen(pull(sg, link), link);
    return {w.x, w.y};
}

// Whole int and bool outputs are returned without a detour through float, which cannot hold every
// int above 2^24: 16777217 would come back as 16777216. The type is tested before pulling, so that
// each path runs the upstream node just once.
[[gnu::noinline]] int linkedInt(ShaderGlobals* sg, const qdhost::Link& link) {
    if (link.component < 0) {
        const uint8_t type = outputOf(link);
        if (type == AI_TYPE_INT) return pull(sg, link).INT;
        if (type == AI_TYPE_BOOLEAN) return pull(sg, link).BOOL ? 1 : 0;
    }
    return qd::truncToInt(linkedScalar(sg, link));
}

// Anything other than zero counts as true, so 0.25 and -1 both do. An int is compared as an int,
// and other whole outputs and single components go through linkedScalar.
[[gnu::noinline]] bool linkedBool(ShaderGlobals* sg, const qdhost::Link& link) {
    if (link.component < 0) {
        const uint8_t type = outputOf(link);
        if (type == AI_TYPE_BOOLEAN) return pull(sg, link).BOOL;
        if (type == AI_TYPE_INT) return pull(sg, link).INT != 0;
    }
    return linkedScalar(sg, link) != 0.0f;
}

[[gnu::noinline]] RGB linkedRGB(ShaderGlobals* sg, const qdhost::Link& link) {
    const Vec3 v = linkedTriple(sg, link);
    return {v.x, v.y, v.z};
}

}  // namespace

extern "C" {

// The unnamed int is ignored in all of these declaration functions. A parameter's position in the
// list comes from the order of the calls alone, so reordering them changes the indices.
void AiNodeParamFlt(ParamList* params, int, const char* name, float value) {
    append(params, name, qd::ParamType::Float).defaultValue.FLT = value;
}
void AiNodeParamInt(ParamList* params, int, const char* name, int value) {
    append(params, name, qd::ParamType::Int).defaultValue.INT = value;
}
void AiNodeParamBool(ParamList* params, int, const char* name, bool value) {
    append(params, name, qd::ParamType::Bool).defaultValue.BOOL = value;
}
void AiNodeParamEnum(ParamList* params, int, const char* name, int value,
                     const char* const* names) {
    ParamDecl& d = append(params, name, qd::ParamType::Enum);
    d.defaultValue.INT = value;
    // The names end at a null pointer, and a null array leaves the list empty. The default is
    // stored as given, without a check against the number of names.
    for (const char* const* n = names; n && *n; ++n) d.enumNames.emplace_back(*n);
}
void AiNodeParamRGB(ParamList* params, int, const char* name, float r, float g, float b) {
    append(params, name, qd::ParamType::RGB).defaultValue.rgb = {r, g, b};
}
void AiNodeParamVec(ParamList* params, int, const char* name, float x, float y, float z) {
    append(params, name, qd::ParamType::Vector).defaultValue.vec = {x, y, z};
}
// A point's default sits in the same vec field as a vector's, and AiShaderEvalParamFuncPnt reads
// it back through the vector function.
void AiNodeParamPnt(ParamList* params, int, const char* name, float x, float y, float z) {
    append(params, name, qd::ParamType::Point).defaultValue.vec = {x, y, z};
}
void AiNodeParamStr(ParamList* params, int, const char* name, const char* value) {
    append(params, name, qd::ParamType::String).defaultString = value ? value : "";
}
void AiNodeParamMtx(ParamList* params, int, const char* name, const Matrix* value) {
    ParamDecl& d = append(params, name, qd::ParamType::Matrix);
    // The matrix is copied into the declaration, so the caller's need not outlive the call. Null
    // means identity, here and in AiNodeParamMtx33.
    d.defaultMatrix = value ? *value : qdhost::identityMatrix();
}
void AiNodeParamRGBA(ParamList* params, int, const char* name, float r, float g, float b, float a) {
    append(params, name, qd::ParamType::RGBA).defaultValue.rgba = {r, g, b, a};
}
void AiNodeParamVec2(ParamList* params, int, const char* name, float x, float y) {
    append(params, name, qd::ParamType::Vector2).defaultValue.vec2 = {x, y};
}
void AiNodeParamVec4(ParamList* params, int, const char* name, float x, float y, float z, float w) {
    append(params, name, qd::ParamType::Vector4).defaultValue.vec4 = {x, y, z, w};
}
void AiNodeParamMtx33(ParamList* params, int, const char* name, const Matrix33* value) {
    ParamDecl& d = append(params, name, qd::ParamType::Matrix33);
    d.defaultMatrix33 = value ? *value : Matrix33{{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
}

// The pattern for the evaluation functions below: a link takes precedence over the constant, and a
// null source means there is no link. The index goes straight into both arrays, so it must be in
// range. Nothing is remembered here: reading a linked parameter twice runs the upstream node
// twice, so a shader should keep the value.
float AiShaderEvalParamFuncFlt(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].FLT;
    return linkedScalar(sg, link);
}

int AiShaderEvalParamFuncInt(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].INT;
    return linkedInt(sg, link);
}

bool AiShaderEvalParamFuncBool(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].BOOL;
    return linkedBool(sg, link);
}

RGB AiShaderEvalParamFuncRGB(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].rgb;
    return linkedRGB(sg, link);
}

Vec3 AiShaderEvalParamFuncVec(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].vec;
    return linkedTriple(sg, link);
}

Vec3 AiShaderEvalParamFuncPnt(ShaderGlobals* sg, const Node* node, int index) {
    return AiShaderEvalParamFuncVec(sg, node, index);
}

// Strings come from the constant alone; links are not consulted. The caller gets the pointer held
// by the node, not a copy.
const char* AiShaderEvalParamFuncStr(ShaderGlobals*, const Node* node, int index) {
    return node->values[index].STR;
}

const Matrix* AiShaderEvalParamFuncMtx(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].MTX;
    // Only the pointer is taken from the slot, without conversion or regard to the link's
    // component. The matrix it points to stays where the upstream node put it and must remain
    // valid while the caller uses it.
    return pull(sg, link).pMTX;
}

RGBA AiShaderEvalParamFuncRGBA(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].rgba;
    const Vec4 v = linkedQuad(sg, link);
    return {v.x, v.y, v.z, v.w};
}

Vec2 AiShaderEvalParamFuncVec2(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].vec2;
    return linkedPair(sg, link);
}

Vec4 AiShaderEvalParamFuncVec4(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].vec4;
    return linkedQuad(sg, link);
}

// Works as for Mtx, with the constant in M33 and the linked result in pM33.
const Matrix33* AiShaderEvalParamFuncMtx33(ShaderGlobals* sg, const Node* node, int index) {
    const qdhost::Link& link = node->links[index];
    if (!link.source) return node->values[index].M33;
    return pull(sg, link).pM33;
}

bool AiNodeIsLinked(const Node* node, const char* name) {
    // Skips the lookup by name for nodes without links. Below, a negative index from paramIndex
    // gives false before links is indexed.
    if (!node->hasLinks) return false;
    const int k = node->entry->paramIndex(name);
    return k >= 0 && node->links[k].source != nullptr;
}

// Stores the bare pointer: setting it again replaces the old one without releasing it, so the
// data's owner must do that.
void AiNodeSetLocalData(Node* node, void* data) {
    node->localData = data;
}

// Even a const node hands out a writable pointer, and all callers holding the same node get the
// same data.
void* AiNodeGetLocalData(const Node* node) {
    return node->localData;
}

}  // extern "C"
