/*
 * Reads a node's result slot by its output type, as a run of floats or as a colour. outputColor
 * handles RGB, surface and float itself and sends the other types through outputFloats, whose
 * count tells it whether to spread one value over three channels.
 */
#include "output_slot.h"

namespace qdhost {

int outputFloats(uint8_t outputType, const ShaderOutput& out, float values[4]) {
    switch (outputType) {
    case AI_TYPE_FLOAT: values[0] = out.FLT; return 1;
    case AI_TYPE_INT: values[0] = static_cast<float>(out.INT); return 1;
    case AI_TYPE_BOOLEAN: values[0] = out.BOOL ? 1.0f : 0.0f; return 1;
    case AI_TYPE_VECTOR2: values[0] = out.vec2.x; values[1] = out.vec2.y; return 2;
    case AI_TYPE_RGB:
    case AI_TYPE_SURFACE:
    case AI_TYPE_VECTOR: values[0] = out.vec.x; values[1] = out.vec.y; values[2] = out.vec.z; return 3;
    case AI_TYPE_RGBA:
    case AI_TYPE_VECTOR4:
        values[0] = out.vec4.x;
        values[1] = out.vec4.y;
        values[2] = out.vec4.z;
        values[3] = out.vec4.w;
        return 4;
    }
    return 0;
}

RGB outputColor(uint8_t outputType, const ShaderOutput& out) {
    switch (outputType) {
    case AI_TYPE_RGB:
    case AI_TYPE_SURFACE: return out.rgb;
    case AI_TYPE_FLOAT: return {out.FLT, out.FLT, out.FLT};
    default: break;
    }
    // The zeros are needed because outputFloats writes only the components it counts: vector2
    // (0.2, 0.5) comes out as (0.2, 0.5, 0), and a matrix, with count 0, leaves all three at 0.
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const int n = outputFloats(outputType, out, v);
    if (n == 1) return {v[0], v[0], v[0]};
    return {v[0], v[1], v[2]};
}

bool colorOutput(uint8_t outputType) {
    return outputType != AI_TYPE_MATRIX && outputType != AI_TYPE_MATRIX33;
}

}  // namespace qdhost
