// Host interface: the types and calls that plug-ins are built against.
//
// A plug-in includes only headers under common/. The host library (libqdhost)
// implements every call declared here; a plug-in resolves them at load time
// from the host process.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define QD_HOST_API __declspec(dllimport)
#else
#define QD_HOST_API __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------
// Value types

struct RGB {
    float r, g, b;
};

struct Vec3 {
    float x, y, z;
};

// Row-major 4x4 matrix; points and vectors are row vectors multiplied on the
// left (p' = p * M), so the translation sits in row 3.
struct Matrix {
    float m[4][4];
};

struct Vec2 {
    float x, y;
};

struct RGBA {
    float r, g, b, a;
};

struct Vec4 {
    float x, y, z, w;
};

// Row-major 3x3 matrix, laid out and applied like Matrix: a 2D point is a
// row vector (x, y, 1) on the left, so a 2D translation sits in row 2.
struct Matrix33 {
    float m[3][3];
};

constexpr RGB AI_RGB_BLACK{0.0f, 0.0f, 0.0f};
constexpr RGB AI_RGB_WHITE{1.0f, 1.0f, 1.0f};
constexpr Vec3 AI_V3_ZERO{0.0f, 0.0f, 0.0f};

// Host-owned objects, opaque to plug-ins.
struct Node;         // a node instance
struct NodeEntry;    // a registered node type
struct ParamList;    // declaration list handed to Parameters
struct Array;        // array parameter value (see arrays.h)
struct HostSample;   // the host's per-sample state behind a ShaderGlobals

// ---------------------------------------------------------------------------
// Shading context

// Ray-type flag bits.
constexpr uint16_t AI_RAY_CAMERA = 1;
constexpr uint16_t AI_RAY_DIFFUSE = 2;  // a diffuse bounce of the renderer's indirect light
constexpr uint16_t AI_RAY_SPECULAR = 4;      // a glossy or mirror reflection
constexpr uint16_t AI_RAY_TRANSMISSION = 8;  // through a surface (refraction, cut-outs)
constexpr uint16_t AI_RAY_SHADOW = 16;       // a shadow ray asking the occluder's coverage alone

// The output slot, by the node type's output type. A matrix result is a
// pointer to a matrix that stays valid until the sample ends (the sample's
// scratch memory, or the node's own constant storage).
union ShaderOutput {
    float FLT;
    RGB rgb;
    Vec3 vec;
    RGBA rgba;
    Vec2 vec2;
    Vec4 vec4;
    int32_t INT;
    bool BOOL;
    const Matrix* pMTX;
    const Matrix33* pM33;
};

struct ShaderGlobals {
    Vec3 Ro;            // ray origin
    Vec3 Rd;            // ray direction
    uint16_t Rt;        // ray-type flags
    uint8_t tid;        // thread index
    uint8_t Rr;         // ray depth
    uint32_t fi;        // face index
    int32_t object;     // identity of the shaded object
    Vec3 Po, P;         // object- and world-space shading point
    Vec3 N, Nf, Ng, Ngf, Ns;
    float u, v;
    Vec3 dPdu, dPdv;
    Vec3 Ld;            // direction to the light
    float area;
    ShaderOutput out;   // result of the node being evaluated
    RGB out_opacity;
    HostSample* host;   // host-private; null only in contexts a test builds by hand
    // Texture-space footprint of the pixel: derivatives of u and v with
    // respect to the raster x and y (camera hits; 0 elsewhere).
    float dudx, dudy, dvdx, dvdy;
    // The shaded object's transforms, object to world and back (p' = p * M);
    // null for the identity.
    const Matrix* M;
    const Matrix* Minv;
};

// ---------------------------------------------------------------------------
// Plug-in entry

constexpr int32_t AI_NODE_SHADER = 16;

// Output types, and the element types of arrays.
enum : uint8_t {
    AI_TYPE_INT = 1,
    AI_TYPE_BOOLEAN = 3,
    AI_TYPE_FLOAT = 4,
    AI_TYPE_RGB = 5,
    AI_TYPE_RGBA = 6,
    AI_TYPE_VECTOR = 7,
    AI_TYPE_VECTOR2 = 8,
    AI_TYPE_MATRIX = 13,  // 4x4
    AI_TYPE_VECTOR4 = 17,
    AI_TYPE_MATRIX33 = 18,
    // A surface shader (MaterialX's surfaceshader): out.rgb is the radiance
    // the surface sends back along the ray, sg->out_opacity its coverage.
    AI_TYPE_SURFACE = 20,
};

// The value array that Update receives: entry k is the constant set on
// parameter k (for a linked parameter, still the constant, never the link).
union ParamValue {
    float FLT;
    int32_t INT;   // int and enum index
    bool BOOL;
    RGB rgb;
    Vec3 vec;      // vector and point
    RGBA rgba;
    Vec2 vec2;
    Vec4 vec4;
    const char* STR;
    const Matrix* MTX;
    const Matrix33* M33;
    const Array* ARRAY;
};

using ParametersFn = void (*)(ParamList* params);
// Initialize, Update and Finish share one signature so that a plug-in with
// nothing to do points all three slots at one empty function. Initialize
// and Update receive the instance's current values; Finish receives null.
using LifecycleFn = void (*)(Node* node, const ParamValue* params);
using EvaluateFn = void (*)(Node* node, ShaderGlobals* sg);

struct CommonMethods {
    ParametersFn Parameters;
    LifecycleFn Initialize;
    LifecycleFn Update;
    LifecycleFn Finish;
};

struct ShaderMethods {
    EvaluateFn Evaluate;
};

struct NodeMethods {
    const CommonMethods* cmethods;
    const ShaderMethods* smethods;
};

constexpr size_t AI_MAXSIZE_VERSION = 32;

struct NodeLibraryEntry {
    int32_t node_type;
    uint8_t output_type;
    const char* name;
    const NodeMethods* methods;
    char version[AI_MAXSIZE_VERSION];
};

// The host calls NodeLoader with index 0, 1, 2, ... and registers the node
// type that each call describes, until a call returns false: a library
// holds one node type or many.
using NodeLoaderFn = bool (*)(int index, NodeLibraryEntry* entry);

// ---------------------------------------------------------------------------
// Host calls

extern "C" {

// Parameter declaration, in index order. `offset` is always -1.
QD_HOST_API void AiNodeParamFlt(ParamList* params, int offset, const char* name, float value);
QD_HOST_API void AiNodeParamInt(ParamList* params, int offset, const char* name, int value);
QD_HOST_API void AiNodeParamBool(ParamList* params, int offset, const char* name, bool value);
QD_HOST_API void AiNodeParamEnum(ParamList* params, int offset, const char* name, int value,
                                 const char* const* names);
QD_HOST_API void AiNodeParamRGB(ParamList* params, int offset, const char* name, float r, float g,
                                float b);
QD_HOST_API void AiNodeParamVec(ParamList* params, int offset, const char* name, float x, float y,
                                float z);
QD_HOST_API void AiNodeParamPnt(ParamList* params, int offset, const char* name, float x, float y,
                                float z);
QD_HOST_API void AiNodeParamStr(ParamList* params, int offset, const char* name, const char* value);
QD_HOST_API void AiNodeParamMtx(ParamList* params, int offset, const char* name,
                                const Matrix* value);
QD_HOST_API void AiNodeParamRGBA(ParamList* params, int offset, const char* name, float r, float g,
                                 float b, float a);
QD_HOST_API void AiNodeParamVec2(ParamList* params, int offset, const char* name, float x, float y);
QD_HOST_API void AiNodeParamVec4(ParamList* params, int offset, const char* name, float x, float y,
                                 float z, float w);
QD_HOST_API void AiNodeParamMtx33(ParamList* params, int offset, const char* name,
                                  const Matrix33* value);

// Parameter evaluation for one sample. A linked parameter runs its upstream
// node on `sg` first and converts its output to the parameter's type; the
// caller's output slot is left as it was. A linked matrix is the upstream's
// pointer, valid until the sample ends.
QD_HOST_API float AiShaderEvalParamFuncFlt(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API int AiShaderEvalParamFuncInt(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API bool AiShaderEvalParamFuncBool(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API RGB AiShaderEvalParamFuncRGB(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API Vec3 AiShaderEvalParamFuncVec(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API Vec3 AiShaderEvalParamFuncPnt(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API const char* AiShaderEvalParamFuncStr(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API const Matrix* AiShaderEvalParamFuncMtx(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API RGBA AiShaderEvalParamFuncRGBA(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API Vec2 AiShaderEvalParamFuncVec2(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API Vec4 AiShaderEvalParamFuncVec4(ShaderGlobals* sg, const Node* node, int index);
QD_HOST_API const Matrix33* AiShaderEvalParamFuncMtx33(ShaderGlobals* sg, const Node* node, int index);

QD_HOST_API bool AiNodeIsLinked(const Node* node, const char* name);

QD_HOST_API void AiNodeSetLocalData(Node* node, void* data);
QD_HOST_API void* AiNodeGetLocalData(const Node* node);

QD_HOST_API void* AiMalloc_func(size_t size, const char* file, int line, const char* function);
QD_HOST_API void AiFree_func(void* pointer, const char* file, int line, const char* function);

// User data of the shaded object: true, and the value written, when the
// object carries an attribute of that name and type.
QD_HOST_API bool AiUserGetPntFunc(const char* name, const ShaderGlobals* sg, Vec3* value);
QD_HOST_API bool AiUserGetFltFunc(const char* name, const ShaderGlobals* sg, float* value);
// An attribute of `count` numbers (1 to 4: a float, a vector2, a point or
// colour, a colour4 or vector4), written to `values`.
QD_HOST_API bool AiUserGetFloatsFunc(const char* name, const ShaderGlobals* sg, float* values, int count);

// printf-style warning, logged by the host.
QD_HOST_API void AiMsgWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // extern "C"
