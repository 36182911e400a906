// qdmtlxgen: writes, from MaterialX's stdlib_defs.mtlx (and the names of the
// nodedefs stdlib_ng.mtlx defines as nodegraphs), the parameter tables of the
// standard library's node types, and from the Standard Nodes document their
// descriptions.
//
//   qdmtlxgen --defs stdlib_defs.mtlx --graphs stdlib_ng.mtlx --notes MaterialX.StandardNodes.md
//             --header stdlib_nodes.h --table stdlib_notes.cpp
//
// stdlib_nodes.h, for the family plug-ins (mtlx/): per nodedef that a
// plug-in implements, a struct with its name, category, output type, group,
// description and parameter table; per family, the list of those structs.
// stdlib_notes.cpp, for the MaterialX layer: each category's family and
// description, each input's description, for every nodedef we provide.
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "materialx/stdlib.h"

namespace {

using qd::ParamType;
namespace stdlib = qdmtlx::stdlib;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot read the file");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".partial";
    {
        std::ofstream out(temp, std::ios::binary);
        out << text;
        if (!out) throw std::runtime_error(temp + ": cannot write the file");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error(path + ": cannot write the file");
}

// ---------------------------------------------------------------------------
// The Standard Nodes document: per node, the first sentence of its text and
// the description of each port in its tables.

struct NodeNotes {
    std::string description;
    std::map<std::string, std::string> ports;
};

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Markdown as plain text: entities decoded, code marks, emphasis and links dropped.
std::string plain(std::string s) {
    replaceAll(s, "&lt;", "<");
    replaceAll(s, "&gt;", ">");
    replaceAll(s, "&amp;", "&");
    replaceAll(s, "<br>", " ");
    replaceAll(s, "**", "");
    replaceAll(s, "__", "");
    replaceAll(s, "`", "");
    replaceAll(s, "$", "");
    // [text](target) -> text
    for (size_t open = s.find('['); open != std::string::npos; open = s.find('[', open + 1)) {
        const size_t close = s.find("](", open);
        if (close == std::string::npos) break;
        const size_t end = s.find(')', close);
        if (end == std::string::npos) break;
        s = s.substr(0, open) + s.substr(open + 1, close - open - 1) + s.substr(end + 1);
    }
    std::string out;
    for (char c : s) {
        if (c == '\t' || c == '\n') c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return trim(out);
}

// The first sentence: up to the first full stop that ends a word (not an
// abbreviation such as "e.g.").
std::string firstSentence(const std::string& text) {
    for (size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", at + 1)) {
        const size_t word = text.rfind(' ', at);
        const std::string last = text.substr(word == std::string::npos ? 0 : word + 1, at - (word == std::string::npos ? 0 : word + 1));
        if (last == "e.g" || last == "i.e" || last == "vs" || last.find('.') != std::string::npos) continue;
        return text.substr(0, at + 1);
    }
    return text;
}

std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::string cell;
    for (size_t k = 1; k < row.size(); ++k) {  // row[0] is the opening '|'
        if (row[k] == '|' && row[k - 1] != '\\') {
            out.push_back(trim(cell));
            cell.clear();
        } else {
            cell += row[k];
        }
    }
    return out;
}

std::map<std::string, NodeNotes> readNotes(const std::string& path) {
    std::istringstream lines(readFile(path));
    std::map<std::string, NodeNotes> notes;
    NodeNotes* current = nullptr;
    std::string paragraph;
    bool inParagraph = false, paragraphDone = false, fenced = false;
    int descriptionColumn = -1;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced) continue;
        if (line.rfind("#", 0) == 0) {
            if (current && current->description.empty()) current->description = firstSentence(plain(paragraph));
            current = nullptr;
            paragraph.clear();
            inParagraph = paragraphDone = false;
            // "### `name`"
            if (line.rfind("### `", 0) == 0) {
                const size_t end = line.find('`', 5);
                if (end != std::string::npos) current = &notes[line.substr(5, end - 5)];
            }
            continue;
        }
        if (!current) continue;
        const std::string t = trim(line);
        if (t.rfind("|", 0) == 0) {
            if (!paragraphDone && current->description.empty()) current->description = firstSentence(plain(paragraph));
            paragraphDone = true;
            const std::vector<std::string> row = cells(t);
            if (row.empty()) continue;
            if (row[0] == "Port") {
                descriptionColumn = -1;
                for (size_t k = 0; k < row.size(); ++k)
                    if (row[k] == "Description") descriptionColumn = static_cast<int>(k);
                continue;
            }
            if (row[0].rfind("---", 0) == 0 || row[0].rfind("-", 0) == 0) continue;
            if (descriptionColumn < 0 || static_cast<size_t>(descriptionColumn) >= row.size()) continue;
            const std::string port = plain(row[0]);
            const std::string text = plain(row[static_cast<size_t>(descriptionColumn)]);
            if (!port.empty() && !current->ports.count(port)) current->ports[port] = text;
            continue;
        }
        if (paragraphDone) continue;
        if (t.empty() || t.rfind("<a ", 0) == 0) {
            if (inParagraph) paragraphDone = true;
            continue;
        }
        inParagraph = true;
        paragraph += " " + t;
    }
    if (current && current->description.empty()) current->description = firstSentence(plain(paragraph));
    return notes;
}

// ---------------------------------------------------------------------------
// C++ text.

std::string literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string number(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s + "f";
}

// C++ names: the keywords and alternative tokens among the categories get a
// trailing underscore.
std::string identifier(const std::string& category) {
    static const std::set<std::string> reserved = {"and", "or", "not", "xor", "switch", "default"};
    return reserved.count(category) ? category + "_" : category;
}

std::string groupEnum(const std::string& group) {
    static const std::map<std::string, std::string> groups = {
        {"math", "Math"},
        {"adjustment", "Adjustment"},
        {"compositing", "Compositing"},
        {"conditional", "Conditional"},
        {"channel", "Channel"},
        {"geometric", "Geometric"},
        {"procedural", "Procedural"},
        {"procedural2d", "Procedural2D"},
        {"procedural3d", "Procedural3D"},
        {"texture2d", "Texture2D"},
        {"texture3d", "Texture3D"},
        {"convolution2d", "Convolution2D"},
        {"organization", "Organization"},
    };
    const auto it = groups.find(group);
    if (it == groups.end()) throw std::runtime_error("nodegroup '" + group + "' has no NodeGroup");
    return "qd::NodeGroup::" + it->second;
}

std::string description(const stdlib::NodeDef& d, const std::map<std::string, NodeNotes>& notes,
                        const std::map<std::string, std::string>& comments) {
    if (!d.doc.empty()) return d.doc;
    if (const auto it = notes.find(d.node); it != notes.end() && !it->second.description.empty())
        return it->second.description;
    if (const auto it = comments.find(d.node); it != comments.end()) return it->second;
    return "";
}

// Our words for the few inputs that neither the library nor the Standard
// Nodes document describes.
std::string supplementaryDescription(const std::string& category, const std::string& input) {
    static const std::map<std::pair<std::string, std::string>, std::string> table = {
        {{"dot", "note"}, "A note for the graph's reader; the node does not read it"},
        {{"ramp", "texcoord"}, "The 2D texture coordinate at which the ramp is evaluated"},
        {{"ramp", "type"}, "The ramp's shape: along u (standard), radial, circular or box"},
        {{"ramp", "interpolation"}, "How values blend between control points: linear, smooth or step"},
        {{"ramp", "num_intervals"}, "The number of control points in use"},
        {{"ramp_gradient", "x"}, "The position along the ramp"},
        {{"ramp_gradient", "interval1"}, "The position of the control point that starts the interval"},
        {{"ramp_gradient", "interval2"}, "The position of the control point that ends the interval"},
        {{"ramp_gradient", "color1"}, "The colour at the start of the interval"},
        {{"ramp_gradient", "color2"}, "The colour at the end of the interval"},
        {{"ramp_gradient", "interpolation"}, "How values blend between the control points: linear, smooth or step"},
        {{"ramp_gradient", "num_intervals"}, "The number of control points of the ramp"},
        {{"ramp_gradient", "interval_num"}, "The index of this interval in the ramp"},
        {{"ramp_gradient", "prev_color"}, "The colour of the intervals before this one"},
    };
    if (const auto it = table.find({category, input}); it != table.end()) return it->second;
    // ramp's control points: intervalN and colorN.
    if (category == "ramp") {
        for (const char* prefix : {"interval", "color"}) {
            const std::string p = prefix;
            if (input.rfind(p, 0) == 0 && input.size() > p.size() &&
                input.find_first_not_of("0123456789", p.size()) == std::string::npos)
                return (p == "interval" ? "The position of control point " : "The colour at control point ") +
                       input.substr(p.size());
        }
    }
    return "";
}

std::string inputDescription(const stdlib::NodeDef& d, const stdlib::Input& in,
                             const std::map<std::string, NodeNotes>& notes) {
    if (!in.doc.empty()) return in.doc;
    if (const auto it = notes.find(d.node); it != notes.end())
        if (const auto p = it->second.ports.find(in.name); p != it->second.ports.end()) return p->second;
    return supplementaryDescription(d.node, in.name);
}

// "qd::floatParam("in1", 0.0f).doc("...")"
std::string paramText(const stdlib::NodeDef& d, const stdlib::Input& in, const std::map<std::string, NodeNotes>& notes,
                      std::set<std::string>& enumLists, std::string& statics) {
    const std::string name = literal(in.name);
    const auto& n = in.numbers;
    std::string s;
    switch (in.type) {
    case ParamType::Float: s = "qd::floatParam(" + name + ", " + number(n[0]) + ")"; break;
    case ParamType::Int: s = "qd::intParam(" + name + ", " + std::to_string(in.integer) + ")"; break;
    case ParamType::Bool: s = std::string("qd::boolParam(") + name + ", " + (in.integer ? "true" : "false") + ")"; break;
    case ParamType::Enum: {
        std::string list = "kEnum";
        for (const std::string& v : in.enumNames) {
            list += "_";
            for (char c : v) list += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        if (enumLists.insert(list).second) {
            statics += "inline constexpr const char* " + list + "[] = {";
            for (const std::string& v : in.enumNames) statics += literal(v) + ", ";
            statics += "nullptr};\n";
        }
        s = "qd::enumParam(" + name + ", " + std::to_string(in.integer) + ", " + list + ")";
        break;
    }
    case ParamType::RGB:
        s = "qd::rgbParam(" + name + ", " + number(n[0]) + ", " + number(n[1]) + ", " + number(n[2]) + ")";
        break;
    case ParamType::RGBA:
        s = "qd::rgbaParam(" + name + ", " + number(n[0]) + ", " + number(n[1]) + ", " + number(n[2]) + ", " +
            number(n[3]) + ")";
        break;
    case ParamType::Vector:
        s = "qd::vectorParam(" + name + ", " + number(n[0]) + ", " + number(n[1]) + ", " + number(n[2]) + ")";
        break;
    case ParamType::Vector2: s = "qd::vector2Param(" + name + ", " + number(n[0]) + ", " + number(n[1]) + ")"; break;
    case ParamType::Vector4:
        s = "qd::vector4Param(" + name + ", " + number(n[0]) + ", " + number(n[1]) + ", " + number(n[2]) + ", " +
            number(n[3]) + ")";
        break;
    case ParamType::Matrix:
    case ParamType::Matrix33: {
        const bool identity = [&] {
            const size_t size = in.type == ParamType::Matrix ? 4 : 3;
            for (size_t r = 0; r < size; ++r)
                for (size_t c = 0; c < size; ++c)
                    if (n[r * size + c] != (r == c ? 1.0f : 0.0f)) return false;
            return true;
        }();
        std::string values = "nullptr";
        if (!identity) {
            values = "kMatrix_" + d.name + "_" + in.name;
            statics += "inline constexpr float " + values + "[] = {";
            for (float f : n) statics += number(f) + ", ";
            statics += "};\n";
        }
        s = std::string(in.type == ParamType::Matrix ? "qd::matrixParam(" : "qd::matrix33Param(") + name + ", " +
            values + ")";
        break;
    }
    case ParamType::String:
        s = "qd::stringParam(" + name + ", " + literal(in.text) + ")";
        if (in.file) s += ".file()";
        break;
    default: throw std::runtime_error("nodedef " + d.name + ": input " + in.name + " has no parameter form");
    }
    const std::string doc = inputDescription(d, in, notes);
    if (!doc.empty()) s += ".doc(" + literal(doc) + ")";
    if (in.uimin && in.uimax) s += ".range(" + number(*in.uimin) + ", " + number(*in.uimax) + ")";
    else if (in.uimin) s += ".minimum(" + number(*in.uimin) + ")";
    if (in.uisoftmin && in.uisoftmax) s += ".softRange(" + number(*in.uisoftmin) + ", " + number(*in.uisoftmax) + ")";
    if (!in.defaultGeomprop.empty()) s += ".defaultGeomprop(" + literal(in.defaultGeomprop) + ")";
    return s;
}

// The comments that introduce groups of nodedefs ("Node: <ramp> A ramp that
// supports up to 10 control points."), by category: the library's own
// words where the Standard Nodes document has none.
std::map<std::string, std::string> nodeComments(const pugi::xml_node& top) {
    std::map<std::string, std::string> out;
    for (const pugi::xml_node c : top.children()) {
        if (c.type() != pugi::node_comment) continue;
        std::string text = plain(c.value());
        if (text.rfind("Node", 0) != 0) continue;
        const size_t at = text.find('<');
        const size_t end = text.find('>', at);
        if (at == std::string::npos || end == std::string::npos) continue;
        const std::string category = text.substr(at + 1, end - at - 1);
        std::string rest = trim(text.substr(end + 1));
        if (!rest.empty() && !out.count(category)) out[category] = firstSentence(rest);
    }
    return out;
}

int run(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int k = 1; k + 1 < argc; k += 2) args[argv[k]] = argv[k + 1];
    for (const char* key : {"--defs", "--graphs", "--notes", "--header", "--table"})
        if (!args.count(key)) throw std::runtime_error(std::string("usage: needs ") + key + " FILE");

    pugi::xml_document defsDoc, graphsDoc;
    if (!defsDoc.load_file(args["--defs"].c_str(), pugi::parse_default | pugi::parse_comments)) throw std::runtime_error(args["--defs"] + ": not a readable XML document");
    if (!graphsDoc.load_file(args["--graphs"].c_str()))
        throw std::runtime_error(args["--graphs"] + ": not a readable XML document");
    std::set<std::string> graphDefined;
    for (const pugi::xml_node g : graphsDoc.document_element().children("nodegraph"))
        graphDefined.insert(g.attribute("nodedef").value());
    const auto notes = readNotes(args["--notes"]);
    const auto comments = nodeComments(defsDoc.document_element());

    std::vector<stdlib::NodeDef> defs;
    for (const pugi::xml_node def : defsDoc.document_element().children("nodedef"))
        defs.push_back(stdlib::readNodeDef(def));

    std::string header =
        "// Written by qdmtlxgen from MaterialX's stdlib_defs.mtlx and the Standard Nodes\n"
        "// document: the nodedefs the family plug-ins implement. Do not edit.\n"
        "#pragma once\n\n#include \"node.h\"\n\nnamespace mx {\n\n";
    // Every category, for the plug-ins' dispatch.
    std::set<std::string> categories;
    for (const auto& d : defs)
        if (d.leftOut.empty()) categories.insert(d.node);
    header += "enum class Category : unsigned short {\n";
    for (const std::string& c : categories) header += "    " + identifier(c) + ",\n";
    header += "};\n\nnamespace defs {\n\n";
    std::string statics, structs;
    std::set<std::string> enumLists;
    std::map<std::string, std::vector<std::string>> byFamily;
    for (const auto& d : defs) {
        if (!d.leftOut.empty()) continue;
        if (graphDefined.count(d.name) && !stdlib::nativeDespiteGraph(d.node)) continue;
        byFamily[stdlib::family(d.node)].push_back(d.name);
        std::string params;
        for (const auto& in : d.inputs) params += "        " + paramText(d, in, notes, enumLists, statics) + ",\n";
        if (!params.empty()) params.erase(params.size() - 2, 1);  // the last comma
        structs += "struct " + d.name + " {\n";
        structs += "    static constexpr const char* name = " + literal(d.name) + ";\n";
        structs += "    static constexpr const char* node = " + literal(d.node) + ";\n";
        structs += "    static constexpr Category category = Category::" + identifier(d.node) + ";\n";
        structs += "    static constexpr unsigned char output = " + std::to_string(d.outputType) + ";\n";
        structs += "    static constexpr qd::NodeGroup group = " + groupEnum(d.group) + ";\n";
        structs += "    static constexpr const char* doc = " + literal(description(d, notes, comments)) + ";\n";
        if (d.inputs.empty()) {
            structs += "    static constexpr qd::ParamTable<0> params{};\n";
        } else {
            structs += "    static constexpr auto params = qd::paramTable(\n" + params + "    );\n";
        }
        structs += "};\n\n";
    }
    header += statics + "\n" + structs + "}  // namespace defs\n\n";
    header += "// The nodedefs of each family plug-in: Family<List> is List<ND_..., ...>.\n";
    for (const std::string& f : stdlib::families()) {
        header += "template <template <class...> class List>\nusing " + f + "Nodes = List<";
        const auto& names = byFamily[f];
        for (size_t k = 0; k < names.size(); ++k) header += (k ? ",\n    defs::" : "\n    defs::") + names[k];
        header += ">;\n\n";
    }
    header += "}  // namespace mx\n";

    // The notes for the MaterialX layer.
    std::string table =
        "// Written by qdmtlxgen from MaterialX's stdlib_defs.mtlx and the Standard Nodes\n"
        "// document. Do not edit.\n#include \"materialx/stdlib_notes.h\"\n\nnamespace qdmtlx::stdlib {\n\n"
        "const std::vector<CategoryNote>& categoryNotes() {\n    static const std::vector<CategoryNote> notes = {\n";
    std::set<std::string> written;
    std::string inputs;
    std::set<std::pair<std::string, std::string>> writtenInputs;
    for (const auto& d : defs) {
        if (!d.leftOut.empty() && !stdlib::family(d.node)) continue;
        if (written.insert(d.node).second) {
            const char* f = stdlib::family(d.node);
            table += "        {" + literal(d.node) + ", " + literal(f ? f : "") + ", " +
                     literal(description(d, notes, comments)) + "},\n";
        }
        for (const auto& in : d.inputs) {
            const std::string doc = inputDescription(d, in, notes);
            if (!doc.empty() && writtenInputs.insert({d.node, in.name}).second)
                inputs += "        {" + literal(d.node) + ", " + literal(in.name) + ", " + literal(doc) + "},\n";
        }
    }
    table += "    };\n    return notes;\n}\n\nconst std::vector<InputNote>& inputNotes() {\n"
             "    static const std::vector<InputNote> notes = {\n" +
             inputs + "    };\n    return notes;\n}\n\n}  // namespace qdmtlx::stdlib\n";

    writeFile(args["--header"], header);
    writeFile(args["--table"], table);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qdmtlxgen: %s\n", e.what());
        return 2;
    }
}
