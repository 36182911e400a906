// Array parameters: declaration, reading a node's array, and element access.
#pragma once

#include "nodeapi/api.h"

extern "C" {

// Declares the next parameter as an array of `elementType` (AI_TYPE_FLOAT or
// AI_TYPE_RGB), empty by default. Array parameters cannot be linked.
QD_HOST_API void AiNodeParamArray(ParamList* params, int offset, const char* name,
                                  uint8_t elementType);

// The array parameter `name` of `node`; null when the node has no array
// parameter of that name.
QD_HOST_API const Array* AiNodeGetArray(const Node* node, const char* name);

// Element count; 0 for a null array.
QD_HOST_API uint32_t AiArrayGetNumElements(const Array* array);

// Element `index`. An index past the end, a null array or an array of
// another element type yields 0 (black) and one warning naming `file` and
// `line` (the caller's source location); nothing outside the array is read.
QD_HOST_API float AiArrayGetFltFunc(const Array* array, uint32_t index, const char* file, int line);
QD_HOST_API RGB AiArrayGetRGBFunc(const Array* array, uint32_t index, const char* file, int line);

}  // extern "C"
