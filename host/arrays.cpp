// Array parameters: declaration, lookup on a node, checked element access.
#include "nodeapi/arrays.h"

#include "instance.h"

namespace {

// The array of the named parameter, if it is an array parameter.
const Array* arrayOf(const Node* node, const char* name) {
    if (!node || !name) return nullptr;
    const int k = node->entry->paramIndex(name);
    if (k < 0) return nullptr;
    const qd::ParamType t = node->entry->params[k].type;
    if (t != qd::ParamType::FloatArray && t != qd::ParamType::RGBArray) return nullptr;
    return &node->arrays[k];
}

// True when element `index` of the array holds a value of `type`; otherwise
// warns once for this access.
bool readable(const Array* array, uint32_t index, uint8_t type, const char* file, int line) {
    const char* at = file ? file : "?";
    if (!array) {
        AiMsgWarning("array read from a null array at %s:%d", at, line);
        return false;
    }
    if (array->elementType != type) {
        AiMsgWarning("array read of the wrong element type at %s:%d", at, line);
        return false;
    }
    if (index >= array->size()) {
        AiMsgWarning("array index %u out of range (%u elements) at %s:%d", index, array->size(), at,
                     line);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void AiNodeParamArray(ParamList* params, int, const char* name, uint8_t elementType) {
    qdhost::ParamDecl d;
    d.name = name ? name : "";
    d.type = elementType == AI_TYPE_RGB ? qd::ParamType::RGBArray : qd::ParamType::FloatArray;
    params->decls.push_back(std::move(d));
}

const Array* AiNodeGetArray(const Node* node, const char* name) {
    return arrayOf(node, name);
}

uint32_t AiArrayGetNumElements(const Array* array) {
    return array ? array->size() : 0;
}

float AiArrayGetFltFunc(const Array* array, uint32_t index, const char* file, int line) {
    if (!readable(array, index, AI_TYPE_FLOAT, file, line)) return 0.0f;
    return array->floats[index];
}

RGB AiArrayGetRGBFunc(const Array* array, uint32_t index, const char* file, int line) {
    if (!readable(array, index, AI_TYPE_RGB, file, line)) return AI_RGB_BLACK;
    return array->colors[index];
}

}  // extern "C"
