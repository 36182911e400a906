/*
 * Turns the static parameter and node descriptions of the plug-in frame into calls on the host.
 * When a node type's parameters are declared, the table is walked first and the node's own
 * metadata follows. Separately, the loader functions fill the host's record with the name, output
 * type and method table. Nothing here keeps state between calls.
 */
#include "node.h"

#include <cstring>

#include "nodeapi/arrays.h"
#include "nodeapi/matrix.h"

namespace qd {

// Entries must be declared in table order, because Inputs and indexOf use the table position as
// the host's parameter index. Skipping or reordering one would make every later read hit the wrong
// parameter.
void declare(ParamList* params, const ParamDef* table, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const ParamDef& d = table[k];
        switch (d.type) {
        case ParamType::Float: AiNodeParamFlt(params, -1, d.name, d.f[0]); break;
        case ParamType::Int: AiNodeParamInt(params, -1, d.name, d.i); break;
        case ParamType::Bool: AiNodeParamBool(params, -1, d.name, d.i != 0); break;
        case ParamType::Enum: AiNodeParamEnum(params, -1, d.name, d.i, d.enumNames); break;
        case ParamType::RGB: AiNodeParamRGB(params, -1, d.name, d.f[0], d.f[1], d.f[2]); break;
        case ParamType::Vector: AiNodeParamVec(params, -1, d.name, d.f[0], d.f[1], d.f[2]); break;
        case ParamType::Point: AiNodeParamPnt(params, -1, d.name, d.f[0], d.f[1], d.f[2]); break;
        case ParamType::String: AiNodeParamStr(params, -1, d.name, d.s); break;
        case ParamType::Matrix: {
            Matrix m;
            AiM4Identity(&m);
            // Copies all 16 floats, so a non-null default must point to at least that many; null
            // keeps the identity set above.
            if (d.m) std::memcpy(m.m, d.m, sizeof m.m);
            AiNodeParamMtx(params, -1, d.name, &m);
            break;
        }
        case ParamType::Matrix33: {
            Matrix33 m{{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
            if (d.m) std::memcpy(m.m, d.m, sizeof m.m);
            AiNodeParamMtx33(params, -1, d.name, &m);
            break;
        }
        case ParamType::RGBA: AiNodeParamRGBA(params, -1, d.name, d.f[0], d.f[1], d.f[2], d.f[3]); break;
        case ParamType::Vector2: AiNodeParamVec2(params, -1, d.name, d.f[0], d.f[1]); break;
        case ParamType::Vector4: AiNodeParamVec4(params, -1, d.name, d.f[0], d.f[1], d.f[2], d.f[3]); break;
        case ParamType::FloatArray: AiNodeParamArray(params, -1, d.name, AI_TYPE_FLOAT); break;
        case ParamType::RGBArray: AiNodeParamArray(params, -1, d.name, AI_TYPE_RGB); break;
        }
        if (d.description) AiNodeMetaStr(params, d.name, "desc", d.description);
        if (d.group) AiNodeMetaStr(params, d.name, "group", d.group);
        if (const char* w = widgetName(d.widget)) AiNodeMetaStr(params, d.name, "widget", w);
        // Presence comes from the bits, not the values, so a bound of 0 still counts. For example,
        // softRange(0, 16) sets bits 4 and 8, which writes softmin 0 and softmax 16 but no min or
        // max.
        if (d.bounds & ParamDef::kHardMin) AiNodeMetaFlt(params, d.name, "min", d.hardMin);
        if (d.bounds & ParamDef::kHardMax) AiNodeMetaFlt(params, d.name, "max", d.hardMax);
        if (d.bounds & ParamDef::kSoftMin) AiNodeMetaFlt(params, d.name, "softmin", d.softMin);
        if (d.bounds & ParamDef::kSoftMax) AiNodeMetaFlt(params, d.name, "softmax", d.softMax);
        if (d.geomprop) AiNodeMetaStr(params, d.name, "defaultgeomprop", d.geomprop);
    }
}

void declareNode(ParamList* params, const NodeInfo& info) {
    // A null parameter name attaches the entry to the node type itself.
    if (info.description) AiNodeMetaStr(params, nullptr, "desc", info.description);
    if (const char* g = groupName(info.nodeGroup)) AiNodeMetaStr(params, nullptr, "group", g);
    if (info.category) AiNodeMetaStr(params, nullptr, "category", info.category);
    if (info.reusesPerPoint) AiNodeMetaStr(params, nullptr, "reuse", "point");
}

// Default for the lifecycle pointers in NodeInfo, so the method table holds a callable function
// even when a node needs no setup.
void nothing(Node*, const ParamValue*) {}

void writeEntry(NodeLibraryEntry* entry, const char* name, unsigned char outputType, const NodeMethods* methods) {
    entry->output_type = outputType;
    entry->node_type = AI_NODE_SHADER;
    entry->methods = methods;
    entry->name = name;
    // sizeof counts the terminating zero, so 9 bytes are copied for the 8 characters.
    std::memcpy(entry->version, kHostVersion, sizeof kHostVersion);
}

bool fillEntry(int index, NodeLibraryEntry* entry, const char* name, unsigned char outputType,
               const NodeMethods* methods) {
    if (index > 0) return false;
    writeEntry(entry, name, outputType, methods);
    return true;
}

}  // namespace qd
