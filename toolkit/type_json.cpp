/*
 * Describes a node type as JSON. typeJson walks the parameters in index order and calls
 * defaultJson for each one's default, which picks the field of the value that matches the declared
 * type. Optional documentation and limits are left out when they are not set, so a reader must
 * expect those keys to be missing.
 */
#include "type_json.h"

namespace qdhost {

OrderedJson defaultJson(const ParamDecl& d) {
    const ParamValue& v = d.defaultValue;
    switch (d.type) {
    case ParamType::Float: return floatJson(v.FLT);
    case ParamType::Int: return v.INT;
    case ParamType::Bool: return v.BOOL;
    case ParamType::Enum:
        // With three names, 2 gives the third name, while 3 or -1 falls through and is written as
        // a number.
        if (v.INT >= 0 && static_cast<size_t>(v.INT) < d.enumNames.size()) return d.enumNames[v.INT];
        return v.INT;
    case ParamType::RGB: return tripleJson(v.rgb);
    case ParamType::Vector:
    case ParamType::Point: return tripleJson(v.vec);
    case ParamType::String: return d.defaultString;
    case ParamType::Matrix: return matrixJson(&d.defaultMatrix.m[0][0], 4, 4);
    case ParamType::Matrix33: return matrixJson(&d.defaultMatrix33.m[0][0], 3, 3);
    case ParamType::RGBA:
    case ParamType::Vector4: return floatsJson(&v.vec4.x, 4);
    case ParamType::Vector2: return floatsJson(&v.vec2.x, 2);
    case ParamType::FloatArray:
    case ParamType::RGBArray: return OrderedJson::array();  // declared empty
    }
    // Reached only when the type matches no case above; the default is then null.
    return nullptr;
}

OrderedJson typeJson(const NodeEntry& e) {
    // Starts as null and becomes an object at the first key. Keys keep the order of assignment, so
    // moving these lines changes the output.
    OrderedJson node;
    node["name"] = e.name;
    node["output"] = outputTypeName(e.outputType);
    node["version"] = e.version;
    node["file"] = e.file;
    // Made an array explicitly, so that a type without parameters gives [] and not null.
    OrderedJson params = OrderedJson::array();
    for (size_t k = 0; k < e.params.size(); ++k) {
        const ParamDecl& d = e.params[k];
        OrderedJson p;
        p["index"] = k;
        p["name"] = d.name;
        p["type"] = typeName(d.type);
        p["default"] = defaultJson(d);
        if (d.type == ParamType::Enum) p["values"] = d.enumNames;
        if (!d.description.empty()) p["description"] = d.description;
        if (!d.group.empty()) p["group"] = d.group;
        if (!d.widget.empty()) p["widget"] = d.widget;
        // Tests whether a limit is present, not its value, so a minimum of 0 is still written.
        if (d.min) p["min"] = floatJson(*d.min);
        if (d.max) p["max"] = floatJson(*d.max);
        if (d.softMin) p["softMin"] = floatJson(*d.softMin);
        if (d.softMax) p["softMax"] = floatJson(*d.softMax);
        if (!d.defaultGeomprop.empty()) p["defaultGeomprop"] = d.defaultGeomprop;
        params.push_back(p);
    }
    node["params"] = params;
    if (!e.description.empty()) node["description"] = e.description;
    if (!e.group.empty()) node["group"] = e.group;
    if (!e.category.empty()) node["category"] = e.category;
    return node;
}

}  // namespace qdhost
