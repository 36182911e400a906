// Node and parameter metadata declared from Parameters.
#include "nodeapi/metadata.h"

#include <string>

#include "registry.h"

namespace {

// The parameter `param` of the list, or null (and a problem noted).
qdhost::ParamDecl* target(ParamList* list, const char* param, const char* key) {
    // Searched from the back, so the latest declaration is tried first. `param` must not be null;
    // the callers deal with node-level metadata before they come here.
    for (auto it = list->decls.rbegin(); it != list->decls.rend(); ++it)
        if (it->name == param) return &*it;
    if (list->problem.empty())
        list->problem = std::string("metadata '") + (key ? key : "") + "' on undeclared parameter '" +
                        param + "'";
    return nullptr;
}

// Only the first problem is kept, so a later one can't hide the one noted before it.
void note(ParamList* list, const std::string& what) {
    if (list->problem.empty()) list->problem = what;
}

// `key` must not be null, as it is joined to a string; the callers return early on a null key. A
// null `param` means the node itself.
std::string on(const char* param, const char* key) {
    return std::string("metadata '") + key + "'" + (param ? " on parameter '" + std::string(param) + "'" : " on the node");
}

}  // namespace

extern "C" {

void AiNodeMetaStr(ParamList* params, const char* param, const char* key, const char* value) {
    if (!key) return note(params, "metadata without a key");
    const std::string k = key;
    // A null value reads as an empty string, which clears a description but is refused below as a
    // parameter's group.
    const std::string v = value ? value : "";
    // Without a parameter the metadata is about the node type, which has its own set of keys.
    if (!param) {
        if (k == "desc") params->description = v;
        else if (k == "group") params->group = v;
        else if (k == "category") params->category = v;
        else if (k == "reuse" && v == "point") params->reusesPerPoint = true;
        else if (k == "reuse") note(params, on(param, key) + ": unknown value '" + v + "', expected 'point'");
        else note(params, on(param, key) + ": unknown string key");
        return;
    }
    qdhost::ParamDecl* d = target(params, param, key);
    // The problem was already noted by target.
    if (!d) return;
    if (k == "desc") {
        d->description = v;
    } else if (k == "group") {
        if (v.empty()) return note(params, on(param, key) + ": empty group name");
        d->group = v;
    } else if (k == "widget") {
        // The value is checked against the known widgets here, so a misspelt one is noted at
        // declaration and d->widget keeps what it had.
        if (v != "slider" && v != "color" && v != "enum" && v != "file")
            return note(params, on(param, key) + ": unknown widget '" + v + "'");
        d->widget = v;
    } else if (k == "defaultgeomprop") {
        d->defaultGeomprop = v;
    } else {
        note(params, on(param, key) + ": unknown string key");
    }
}

void AiNodeMetaFlt(ParamList* params, const char* param, const char* key, float value) {
    if (!key) return note(params, "metadata without a key");
    // The float keys are all ranges of a parameter; the node itself has none.
    if (!param) return note(params, on(param, key) + ": unknown float key");
    qdhost::ParamDecl* d = target(params, param, key);
    if (!d) return;
    const std::string k = key;
    if (k == "min") d->min = value;
    else if (k == "max") d->max = value;
    else if (k == "softmin") d->softMin = value;
    else if (k == "softmax") d->softMax = value;
    else note(params, on(param, key) + ": unknown float key");
}

}  // extern "C"
