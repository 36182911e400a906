// Host memory and user data.
#include <cstdlib>
#include <cstring>

#include "sample.h"

extern "C" {

// The unnamed arguments are ignored. The block is not cleared, and is null when malloc fails;
// AiFree_func releases it.
void* AiMalloc_func(size_t size, const char*, int, const char*) {
    return std::malloc(size);
}

void AiFree_func(void* pointer, const char*, int, const char*) {
    std::free(pointer);
}

// `value` is written only when the result is true, so a caller's default set beforehand survives a
// missing attribute or one that is not a point.
bool AiUserGetPntFunc(const char* name, const ShaderGlobals* sg, Vec3* value) {
    if (!sg || !sg->host || !sg->host->user || !name) return false;
    const qdhost::UserAttribute* a = sg->host->user->find(name);
    if (!a || !a->isPoint) return false;
    *value = a->point;
    return true;
}

bool AiUserGetFltFunc(const char* name, const ShaderGlobals* sg, float* value) {
    if (!sg || !sg->host || !sg->host->user || !name) return false;
    const qdhost::UserAttribute* a = sg->host->user->find(name);
    // A point is never read as a float: the two kinds stay apart.
    if (!a || a->isPoint) return false;
    *value = a->value;
    return true;
}

bool AiUserGetFloatsFunc(const char* name, const ShaderGlobals* sg, float* values, int count) {
    if (!sg || !sg->host || !sg->host->user || !name || !values) return false;
    const qdhost::UserAttribute* a = sg->host->user->find(name);
    // The count must match exactly; a shorter or longer request fails and leaves `values`
    // untouched.
    if (!a || a->size() != count) return false;
    float v[4];
    a->numbers(v);
    for (int k = 0; k < count; ++k) values[k] = v[k];
    return true;
}

}  // extern "C"
