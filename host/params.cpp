// Parameter declaration and per-sample parameter evaluation.
#include <cstring>

#include "convert.h"
#include "instance.h"
#include "matrix.h"

using qdhost::ParamDecl;

namespace {

// The new declaration goes to the end, so call order fixes its position; a null name becomes
// empty. Callers fill in the default through the returned reference at once, before another
// append.
ParamDecl& append(ParamList* list, const char* name, qd::ParamType type) {
    ParamDecl d;
    d.name = name ? name : "";
    d.type = type;
    list->decls.push_back(std::move(d));
    return list->decls.back();
}

// Evaluates the upstream node of a link; the caller's output slot is kept.
inline ShaderOutput pull(ShaderGlobals* sg, const qdhost::Link& link) {
    // The upstream node writes to the same sg->out that the calling shader may already have partly
    // filled, so its result is copied out before the saved value goes back. Evaluating the source
    // can come back here for its own links; each link level keeps its own saved copy on the stack.
    const ShaderOutput saved = sg->out;
    qdhost::runNode(link.source, sg);
    const ShaderOutput result = sg->out;
    sg->out = saved;
    return result;
}

// Copying the triple's bytes to an array allows indexing by k, which must be 0..2: for (0.2, 0.5,
// 0.9), k = 1 gives 0.5.
inline float component(const ShaderOutput& o, int k) {
    float c[3];
    std::memcpy(c, &o.vec, sizeof c);
    return c[k];
}

// The linked paths stay out of line, so that a constant read is a couple of
// loads with no stack frame.

// A linked scalar: a float output, or one component of a triple.
[[gnu::noinline]] float linkedScalar(ShaderGlobals* sg, const qdhost::Link& link) {
    const ShaderOutput o = pull(sg, link);
    // A negative component reads FLT without checking the source's type, so a whole-output link
    // here needs a source that writes FLT.
    return link.component < 0 ? o.FLT : component(o, link.component);
}

// A linked triple: a float output or a component fills all three.
[[gnu::noinline]] Vec3 linkedTriple(ShaderGlobals* sg, const qdhost::Link& link) {
    const ShaderOutput o = pull(sg, link);
    if (link.component >= 0) {
        const float f = component(o, link.component);
        return {f, f, f};
    }
    // The source's declared type decides which member is read; any other type goes through vec,
    // and linkedRGB relies on that for colours.
    if (link.source->entry->outputType == AI_TYPE_FLOAT) return {o.FLT, o.FLT, o.FLT};
    return o.vec;
}

[[gnu::noinline]] int linkedInt(ShaderGlobals* sg, const qdhost::Link& link) {
    return qd::truncToInt(linkedScalar(sg, link));
}

[[gnu::noinline]] bool linkedBool(ShaderGlobals* sg, const qdhost::Link& link) {
    // Any nonzero value counts as true: 0.25, -1 and NaN do, while +0 and -0 are false.
    return linkedScalar(sg, link) != 0.0f;
}

[[gnu::noinline]] RGB linkedRGB(ShaderGlobals* sg, const qdhost::Link& link) {
    const Vec3 v = linkedTriple(sg, link);
    return {v.x, v.y, v.z};
}

}  // namespace

extern "C" {

// The int argument is ignored, here and in the other declaration functions.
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
    // The names end at a null entry: {"a", "b", nullptr} adds two, and a null array adds none.
    for (const char* const* n = names; n && *n; ++n) d.enumNames.emplace_back(*n);
}
void AiNodeParamRGB(ParamList* params, int, const char* name, float r, float g, float b) {
    append(params, name, qd::ParamType::RGB).defaultValue.rgb = {r, g, b};
}
void AiNodeParamVec(ParamList* params, int, const char* name, float x, float y, float z) {
    append(params, name, qd::ParamType::Vector).defaultValue.vec = {x, y, z};
}
void AiNodeParamPnt(ParamList* params, int, const char* name, float x, float y, float z) {
    append(params, name, qd::ParamType::Point).defaultValue.vec = {x, y, z};
}
void AiNodeParamStr(ParamList* params, int, const char* name, const char* value) {
    append(params, name, qd::ParamType::String).defaultString = value ? value : "";
}
void AiNodeParamMtx(ParamList* params, int, const char* name, const Matrix* value) {
    ParamDecl& d = append(params, name, qd::ParamType::Matrix);
    // Copied by value, so the caller's matrix need not outlive the call; null means identity.
    d.defaultMatrix = value ? *value : qdhost::identityMatrix();
}

float AiShaderEvalParamFuncFlt(ShaderGlobals* sg, const Node* node, int index) {
    // The index is not range-checked. A link takes precedence over the stored value, which is read
    // only while source is null.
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

const char* AiShaderEvalParamFuncStr(ShaderGlobals*, const Node* node, int index) {
    // Strings and matrices are read without looking at the links, and the stored pointer is
    // returned as it is.
    return node->values[index].STR;
}

const Matrix* AiShaderEvalParamFuncMtx(ShaderGlobals*, const Node* node, int index) {
    return node->values[index].MTX;
}

bool AiNodeIsLinked(const Node* node, const char* name) {
    if (!node->hasLinks) return false;
    const int k = node->entry->paramIndex(name);
    // Testing k first keeps a negative index from reaching links.
    return k >= 0 && node->links[k].source != nullptr;
}

void AiNodeSetLocalData(Node* node, void* data) {
    // Only the pointer is replaced; whatever it held before is not freed.
    node->localData = data;
}

void* AiNodeGetLocalData(const Node* node) {
    return node->localData;
}

}  // extern "C"
