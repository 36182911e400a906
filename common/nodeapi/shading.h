// Host calls for what passes between shaders within one sample: RGB
// messages, output channels (AOVs), and per-sample scratch memory.
#pragma once

#include "nodeapi/api.h"

// AOV blend modes.
constexpr int AI_AOV_BLEND_NONE = 0;
constexpr int AI_AOV_BLEND_OPACITY = 1;  // blended by the sample's opacity

extern "C" {

// Publishes an RGB message for the rest of this sample; a later write of the
// same name replaces it. False when the sample's message store is full or
// the name is longer than 63 characters.
QD_HOST_API bool AiMessageSetRGBFunc(ShaderGlobals* sg, const char* name, RGB value);
// True, and the value written, when a message of that name was published in
// this sample; otherwise `value` is left alone.
QD_HOST_API bool AiMessageGetRGBFunc(const ShaderGlobals* sg, const char* name, RGB* value);

// Declares an output channel; `type` is AI_TYPE_RGB or AI_TYPE_FLOAT.
// Registering a name again with the same type is harmless.
QD_HOST_API bool AiAOVRegister(const char* name, uint8_t type, int blendMode);
// Writes an RGB channel for this sample; a later write of the same name
// replaces it. False when the sample's channel store is full.
QD_HOST_API bool AiAOVSetRGB(ShaderGlobals* sg, const char* name, RGB value);

// `size` bytes, 16-byte aligned, valid until the end of the sample; the host
// releases it. Never freed by a node.
QD_HOST_API void* AiShaderGlobalsQuickAlloc(ShaderGlobals* sg, uint32_t size);

}  // extern "C"
