// qdinfo: lists the loaded node types, their output types, versions and
// parameters in index order.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "json_output.h"
#include "network.h"

using namespace qdhost;

namespace {

const char* kUsage = R"(usage: qdinfo [--plugins DIR]... [--json] [TYPE...]

Lists the loaded node types (all, or the TYPEs named) with their output type,
version and parameters in index order: name, type, default, enum value names.
)";

OrderedJson defaultJson(const ParamDecl& d) {
    const ParamValue& v = d.defaultValue;
    switch (d.type) {
    case ParamType::Float: return floatJson(v.FLT);
    case ParamType::Int: return v.INT;
    case ParamType::Bool: return v.BOOL;
    case ParamType::Enum:
        if (v.INT >= 0 && static_cast<size_t>(v.INT) < d.enumNames.size()) return d.enumNames[v.INT];
        return v.INT;
    case ParamType::RGB: return tripleJson(v.rgb);
    case ParamType::Vector:
    case ParamType::Point: return tripleJson(v.vec);
    case ParamType::String: return d.defaultString;
    case ParamType::Matrix: {
        OrderedJson rows = OrderedJson::array();
        for (const auto& row : d.defaultMatrix.m)
            rows.push_back({floatJson(row[0]), floatJson(row[1]), floatJson(row[2]), floatJson(row[3])});
        return rows;
    }
    case ParamType::FloatArray:
    case ParamType::RGBArray: return OrderedJson::array();  // declared empty
    }
    return nullptr;
}

OrderedJson typeJson(const NodeEntry& e) {
    OrderedJson node;
    node["name"] = e.name;
    node["output"] = outputTypeName(e.outputType);
    node["version"] = e.version;
    node["file"] = e.file;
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
        if (!d.widget.empty()) p["widget"] = d.widget;
        if (d.min) p["min"] = floatJson(*d.min);
        if (d.max) p["max"] = floatJson(*d.max);
        if (d.softMin) p["softMin"] = floatJson(*d.softMin);
        if (d.softMax) p["softMax"] = floatJson(*d.softMax);
        params.push_back(p);
    }
    node["params"] = params;
    if (!e.description.empty()) node["description"] = e.description;
    if (!e.group.empty()) node["group"] = e.group;
    return node;
}

// "0 to 16", "at least 1", "at most 2"; empty when neither bound is set.
std::string rangeText(const std::optional<float>& lo, const std::optional<float>& hi) {
    if (lo && hi) return formatFloat(*lo) + " to " + formatFloat(*hi);
    if (lo) return "at least " + formatFloat(*lo);
    if (hi) return "at most " + formatFloat(*hi);
    return "";
}

// The documentation line under a parameter: description, then ranges and widget.
std::string paramNotes(const ParamDecl& d) {
    std::string notes = d.description;
    auto add = [&](const std::string& label, const std::string& text) {
        if (text.empty()) return;
        notes += (notes.empty() ? "" : "  ") + std::string("[") + label + text + "]";
    };
    add("range ", rangeText(d.min, d.max));
    add("soft range ", rangeText(d.softMin, d.softMax));
    // Enum and RGB parameters imply their widget.
    const bool implied = (d.type == ParamType::Enum && d.widget == "enum") ||
                         (d.type == ParamType::RGB && d.widget == "color");
    if (!implied) add("widget ", d.widget);
    return notes;
}

void printText(const NodeEntry& e) {
    std::printf("%s  output %s  version %s  %s\n", e.name.c_str(), outputTypeName(e.outputType),
                e.version.c_str(), e.file.empty() ? "(host)" : e.file.c_str());
    if (!e.description.empty()) std::printf("  %s\n", e.description.c_str());
    if (!e.group.empty()) std::printf("  group: %s\n", e.group.c_str());
    for (size_t k = 0; k < e.params.size(); ++k) {
        const ParamDecl& d = e.params[k];
        std::printf("  %3zu  %-28s %-7s %s", k, d.name.c_str(), typeName(d.type),
                    defaultJson(d).dump().c_str());
        if (d.type == ParamType::Enum) std::printf("  of %s", OrderedJson(d.enumNames).dump().c_str());
        std::printf("\n");
        const std::string notes = paramNotes(d);
        if (!notes.empty()) std::printf("         %s\n", notes.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> dirs, types;
        bool json = false;
        for (int k = 1; k < argc; ++k) {
            const std::string a = argv[k];
            if (a == "--help" || a == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (a == "--json") {
                json = true;
            } else if (a == "--plugins") {
                if (k + 1 >= argc) throw InputError("--plugins needs a directory");
                dirs.push_back(argv[++k]);
            } else if (!a.empty() && a[0] == '-') {
                throw InputError("unknown option '" + a + "' (see qdinfo --help)");
            } else {
                types.push_back(a);
            }
        }
        Registry registry;
        loadPlugins(registry, dirs);
        std::vector<const NodeEntry*> chosen;
        if (types.empty()) {
            chosen = registry.all();
        } else {
            for (const auto& t : types) {
                const NodeEntry* e = registry.find(t);
                if (!e) throw InputError("unknown node type '" + t + "'");
                chosen.push_back(e);
            }
        }
        if (json) {
            OrderedJson doc;
            doc["nodes"] = OrderedJson::array();
            for (const NodeEntry* e : chosen) doc["nodes"].push_back(typeJson(*e));
            std::printf("%s\n", doc.dump(1).c_str());
        } else {
            for (const NodeEntry* e : chosen) printText(*e);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qdinfo: %s\n", e.what());
        return 2;
    }
}
