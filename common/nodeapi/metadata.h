// Documentation of node types and their parameters, declared from
// Parameters after the parameters themselves. All of it is optional: a
// plug-in that declares none still loads, and shows no description.
#pragma once

#include "nodeapi/api.h"

extern "C" {

// Metadata `key` on the declared parameter `param`, or on the node type when
// `param` is null. String keys: "desc" (a one-line description; parameter or
// node), "widget" ("slider", "color", "enum", "file"; parameter), "group"
// (node), "category" (node: the MaterialX node category a type of the
// standard library implements, such as "add"), "reuse" (node, value "point":
// the node remembers its result per shading point and thread, so evaluations
// repeated at one point run its inputs once; the host counts it once per
// sample when it bounds the evaluations of a network), "defaultgeomprop"
// (parameter: the geometric property, such as "UV0", that the node reads
// while the parameter is not set). Float keys, on parameters: "min", "max"
// (the hard range a UI keeps to) and "softmin", "softmax" (the span a slider
// shows). Any other key or value, a key of the other kind, or a parameter
// not yet declared makes the plug-in fail to load with a message naming it.
QD_HOST_API void AiNodeMetaStr(ParamList* params, const char* param, const char* key,
                               const char* value);
QD_HOST_API void AiNodeMetaFlt(ParamList* params, const char* param, const char* key, float value);

}  // extern "C"
