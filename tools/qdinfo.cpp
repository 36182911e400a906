// qdinfo: lists the loaded node types, their output types, versions and
// parameters in index order; writes them as MaterialX nodedefs; converts
// networks between JSON and MaterialX.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/network.h"
#include "materialx/library.h"
#include "materialx/materialx.h"
#include "surfaces/host_types.h"
#include "toolkit/atomic_file.h"
#include "toolkit/command_line.h"
#include "toolkit/input_text.h"
#include "toolkit/json_input.h"
#include "toolkit/json_output.h"
#include "toolkit/suggest.h"
#include "toolkit/thread_limit.h"
#include "toolkit/type_json.h"

using namespace qdhost;

namespace {

const char* kAbout = R"(Lists the loaded node types (all, or the TYPEs named) with their output type,
version, description and group, and parameters in index order: name, type,
default, enum value names, description, ranges and widget.
)";

const char* kNotes = R"(Unknown types and bad files print one line on stderr and exit with status 2;
so does output that cannot be written.
)";

// "0 to 16", "at least 1", "at most 2"; empty when neither bound is set.
std::string rangeText(const std::optional<float>& lo, const std::optional<float>& hi) {
    // The tests ask whether a bound is set, not what it is, so a bound of 0 is still shown.
    if (lo && hi) return formatFloat(*lo) + " to " + formatFloat(*hi);
    if (lo) return "at least " + formatFloat(*lo);
    if (hi) return "at most " + formatFloat(*hi);
    return "";
}

// The documentation line under a parameter: description, then ranges and widget.
std::string paramNotes(const ParamDecl& d) {
    std::string notes = d.description;
    // Skips empty text, so the calls below need no tests of their own. Parts are set apart by two
    // spaces: a description "Radius." with bounds 0 and 1 gives "Radius.  [range 0 to 1]", and
    // without a description the bracket comes first.
    auto add = [&](const std::string& label, const std::string& text) {
        if (text.empty()) return;
        notes += (notes.empty() ? "" : "  ") + std::string("[") + label + text + "]";
    };
    add("while not set: ", d.defaultGeomprop);
    add("range ", rangeText(d.min, d.max));
    add("soft range ", rangeText(d.softMin, d.softMax));
    // Enum and RGB parameters imply their widget.
    const bool implied = (d.type == ParamType::Enum && d.widget == "enum") ||
                         (d.type == ParamType::RGB && d.widget == "color");
    // Only the expected pairing is left out; an enum or RGB parameter with some other widget still
    // shows it.
    if (!implied) add("widget ", d.widget);
    return notes;
}

void printText(const NodeEntry& e) {
    // A type without a file is one of the host's own and prints "(host)" in the place of the path.
    std::printf("%s  output %s  version %s  %s\n", e.name.c_str(), outputTypeName(e.outputType),
                e.version.c_str(), e.file.empty() ? "(host)" : e.file.c_str());
    if (!e.description.empty()) std::printf("  %s\n", e.description.c_str());
    if (!e.group.empty()) std::printf("  group: %s\n", e.group.c_str());
    if (!e.category.empty()) std::printf("  MaterialX node: %s\n", e.category.c_str());
    for (size_t k = 0; k < e.params.size(); ++k) {
        const ParamDecl& d = e.params[k];
        // The number is the position in params, which is the parameter's index. The default is
        // printed as JSON, the way it would be written in a network file.
        std::printf("  %3zu  %-28s %-7s %s", k, d.name.c_str(), typeName(d.type),
                    defaultJson(d).dump().c_str());
        // The names are turned into a JSON array, so they appear quoted, in the order the
        // parameter declares them.
        if (d.type == ParamType::Enum) std::printf("  of %s", OrderedJson(d.enumNames).dump().c_str());
        std::printf("\n");
        const std::string notes = paramNotes(d);
        if (!notes.empty()) std::printf("         %s\n", notes.c_str());
    }
}


void writeText(const std::string& path, const std::string& text) {
    // The target is replaced at commit, once all of the text has been written; an exception before
    // that leaves the old file in place.
    AtomicFile out(path);
    out.write(text.data(), text.size());
    out.commit();
}

// The evaluation limit a network loads under: `given` (--max-evaluations),
// else a scene's options.maxEvaluations, else the default.
uint64_t evaluationLimitOf(const Json& doc, uint64_t given) {
    // Zero means the option was not given, so it can never be a limit itself.
    if (given) return given;
    if (doc.contains("options") && doc["options"].is_object() && doc["options"].contains("maxEvaluations")) {
        const Json& m = doc["options"]["maxEvaluations"];
        // A scene's value counts only as a whole number from 1 to the maximum. Anything else, such
        // as -5, 2.5 or "many", is passed over here without an error and the default applies.
        if (m.is_number_unsigned() && m.get<uint64_t>() >= 1 && m.get<uint64_t>() <= kMaxEvaluationLimit)
            return m.get<uint64_t>();
    }
    return kDefaultEvaluationLimit;
}

// A JSON network (or a scene's node list) as a MaterialX document: the
// graph named by "graph" (as converting a document keeps it), else after the
// output file; each node's inputs in the order the file gives them.
std::string jsonToMaterialX(const std::string& in, const std::string& out, const Registry& registry,
                            uint64_t evaluationLimit) {
    const Json doc = readJsonFile(in);
    if (!doc.is_object() || !doc.contains("nodes")) throw InputError(in + ": needs a \"nodes\" array");
    Network network(registry);
    // Set before loadNodes, because the limit applies while the nodes are loaded.
    network.setEvaluationLimit(evaluationLimitOf(doc, evaluationLimit));
    loadNodes(doc["nodes"], network, in);
    bool isNetwork = true;  // a network document has no keys but these
    // One key outside this list, such as a scene's "options", makes the document a scene. That
    // matters twice below: only a network gets its single node as root without naming it, and only
    // a network's "graph" is used as the name.
    for (const auto& [key, value] : doc.items())
        isNetwork = isNetwork && (key == "nodes" || key == "root" || key == "graph" || key == "materials");
    // Stays null when the document names no root and none can be told, for instance with several
    // named nodes; the document writer is then called without one.
    const Node* root = nullptr;
    if (doc.contains("root")) {
        if (!doc["root"].is_string()) throw InputError(in + ": \"root\" must be a node name");
        root = network.find(doc["root"].get<std::string>());
        if (!root) throw InputError(in + ": root " + quote(doc["root"].get<std::string>()) + " is not a node");
    } else if (isNetwork && network.namedNodes().size() == 1) {
        root = network.namedNodes().front();
    }
    std::string graph;
    if (isNetwork && doc.contains("graph")) {
        if (!doc["graph"].is_string()) throw InputError(in + ": \"graph\" must be a name");
        graph = doc["graph"].get<std::string>();
    } else {
        // Named after the output file, in the characters MaterialX names allow.
        graph = std::filesystem::path(out).stem().string();
        for (char& c : graph)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        // A name must not start with a digit, so "2nd" becomes "network_2nd". An empty stem is
        // handled by the same line, and the size is tested before the first character is read.
        if (graph.empty() || std::isdigit(static_cast<unsigned char>(graph[0]))) graph = "network_" + graph;
    }
    // The parameters' order in the file (an ordered reading of the same text).
    qdmtlx::InputOrder order;
    // The file is parsed a second time because Json does not keep the order of keys, which the
    // inputs must follow. The first reading has already shown that "nodes" exists.
    const OrderedJson ordered = OrderedJson::parse(readTextFile(in));
    for (const OrderedJson& n : ordered["nodes"])
        if (n.is_object() && n.contains("name") && n["name"].is_string() && n.contains("params") &&
            n["params"].is_object())
            for (const auto& [key, value] : n["params"].items()) order[n["name"].get<std::string>()].push_back(key);
    try {
        // Errors from the conversion do not know the file, so its name is put in front of them
        // here.
        return qdmtlx::networkDocument(network, root, graph, qdmtlx::editorPositions(doc["nodes"]), &order);
    } catch (const InputError& e) {
        throw InputError(in + ": " + e.what());
    }
}

// A MaterialX document as a JSON network: its nodegraph's name as "graph",
// each node's inputs in the document's order.
std::string materialXToJson(const std::string& in, const Registry& registry, uint64_t evaluationLimit) {
    const std::string text = readTextFile(in);
    {
        // This network is thrown away at the end of the block; it exists only so that a document
        // that would not load fails here, before any JSON is built. A MaterialX document brings no
        // limit of its own, so the choice is between the option and the default.
        Network check(registry);  // loads exactly as qdshade and scenes would
        check.setEvaluationLimit(evaluationLimit ? evaluationLimit : kDefaultEvaluationLimit);
        loadNodes(qdmtlx::networkJson(text, registry, in)["nodes"], check, in);
    }
    const OrderedJson out = qdmtlx::networkFileJson(text, registry, in);
    // The outer layout is put together by hand so that each node sits on one line, which dump
    // cannot do for part of a document. The values themselves still go through dump, which takes
    // care of quoting.
    std::string s = "{\n";
    if (out.contains("graph")) s += "  \"graph\": " + out["graph"].dump() + ",\n";
    s += "  \"nodes\": [\n";
    // A comma follows every node but the last, as JSON allows none at the end of an array.
    for (size_t k = 0; k < out["nodes"].size(); ++k)
        s += "    " + out["nodes"][k].dump() + (k + 1 < out["nodes"].size() ? ",\n" : "\n");
    s += "  ]";
    // The optional keys after the nodes bring their own leading comma, so the text stays valid
    // whichever of them are present.
    if (out.contains("root")) s += ",\n  \"root\": " + out["root"].dump();
    if (out.contains("materials")) s += ",\n  \"materials\": " + out["materials"].dump();
    return s + "\n}\n";
}

void convert(const std::string& in, const std::string& out, const Registry& registry, uint64_t evaluationLimit) {
    // The extension includes its dot and is compared exactly, so ".JSON" is not accepted as
    // ".json".
    auto ext = [](const std::string& p) { return std::filesystem::path(p).extension().string(); };
    const std::string from = ext(in), to = ext(out);
    std::string text;
    if (from == ".json" && to == ".mtlx") text = jsonToMaterialX(in, out, registry, evaluationLimit);
    else if (from == ".mtlx" && to == ".json") text = materialXToJson(in, registry, evaluationLimit);
    else throw InputError("--convert: expects a .json and a .mtlx file, one each way (got '" + in + "', '" + out + "')");
    // Reached only when the whole text has been built; a failed conversion throws earlier and
    // leaves the output file untouched.
    writeText(out, text);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> dirs, types, convertFiles;
        bool json = false, materialx = false;
        int threads = 0;
        // Zero stands for not given; the check after parsing and both conversions depend on that.
        uint64_t evaluationLimit = 0;
        CommandLine cli("qdinfo", kAbout, kNotes);
        cli.positionals("TYPE", types, "");
        cli.plugins(dirs);
        cli.threads(threads, "the limit every tool takes; qdinfo itself works on one thread");
        cli.flag("--json", json,
                 "the same as JSON: {\"nodes\": [{\"name\", \"output\", \"version\", \"file\", \"params\": "
                 "[{\"index\", \"name\", \"type\", \"default\", \"values\", \"description\", \"group\", "
                 "\"widget\", \"min\", \"max\", \"softMin\", \"softMax\", \"defaultGeomprop\"}], \"description\", "
                 "\"group\", \"category\"}]}, defaults written as in a network file; the documentation keys "
                 "only where the node declares them, \"values\" only for enums, \"file\" empty for the host's "
                 "own types, \"category\" (the MaterialX node) for the standard library's types");
        cli.flag("--materialx", materialx,
                 "a MaterialX 1.39 document declaring each type as a nodedef ND_<type>_<output type>; the "
                 "standard library's types (named by their nodedefs, ND_add_float, ...) are left out: MaterialX's "
                 "stdlib_defs.mtlx declares them");
        cli.values("--convert", convertFiles, 2, "IN OUT",
                   "converts a network between JSON (.json) and MaterialX (.mtlx), by extension. A JSON IN may "
                   "also be a scene: its node list is converted. In MaterialX the nodes sit in one nodegraph "
                   "whose output \"out\" is the root; a link to one component goes through an extract node, a "
                   "link between different types through a convert node; nodes' editor positions go with them "
                   "(xpos, ypos). The nodegraph's name goes with the JSON as \"graph\", and each node's inputs "
                   "keep their order both ways. OUT is replaced only once written whole")
            ->check(fileName());
        cli.evaluationLimit(evaluationLimit);
        cli.usage({"--plugins", "--threads", either({"--json", "--materialx"}), "TYPE"});
        cli.usage({"--plugins", "--max-evaluations", needed("--convert")});
        if (!cli.parse(argc, argv)) return 0;
        // These combinations are refused before any plug-in is loaded, so a wrong command line
        // fails at once.
        if (evaluationLimit && convertFiles.empty()) throw InputError("--max-evaluations goes with --convert");
        if (json && materialx) throw InputError("--json and --materialx exclude each other");
        if (!convertFiles.empty() && (json || materialx || !types.empty()))
            throw InputError("--convert takes no other listing options");
        setThreadLimit(threads);
        Registry registry;
        // qddocs fills its registry in the same way, which is what lets it require that a --json
        // listing match its own types exactly.
        addHostTypes(registry);
        loadPlugins(registry, dirs);
        qdmtlx::addStandardGraphs(registry);
        if (!convertFiles.empty()) {
            // The option takes exactly two values, so both entries exist once the list is not
            // empty.
            convert(convertFiles[0], convertFiles[1], registry, evaluationLimit);
            closeStdout();
            return 0;
        }
        // Points into the registry, which lives until main returns. Named types keep the order of
        // the command line, and one named twice is listed twice.
        std::vector<const NodeEntry*> chosen;
        if (types.empty()) {
            chosen = registry.all();
        } else {
            for (const auto& t : types) {
                const NodeEntry* e = registry.find(t);
                if (!e) {
                    std::vector<std::string> names;
                    // The full list of names is collected only when a lookup fails, to find a
                    // close match for the suggestion. The error comes before any listing is
                    // printed, so one wrong name among several gives no partial output.
                    for (const NodeEntry* n : registry.all()) names.push_back(n->name);
                    throw InputError("unknown node type " + quote(t) + didYouMean(t, names));
                }
                chosen.push_back(e);
            }
        }
        if (materialx) {
            // The standard library's types are MaterialX's own nodedefs.
            std::vector<const NodeEntry*> ours;
            // Types with a category come from the standard library and are dropped even when they
            // were named on the command line.
            for (const NodeEntry* e : chosen)
                if (e->category.empty()) ours.push_back(e);
            writeStdout(qdmtlx::nodeDefsDocument(ours));
        } else if (json) {
            OrderedJson doc;
            // Set explicitly so that an empty selection still gives an array, as readers of the
            // "nodes" key expect, and not null.
            doc["nodes"] = OrderedJson::array();
            for (const NodeEntry* e : chosen) doc["nodes"].push_back(typeJson(*e));
            writeStdout(doc.dump(1) + "\n");
        } else {
            for (const NodeEntry* e : chosen) {
                printText(*e);
                // Checked after every type, so a failed write ends the listing early instead of
                // going on through the remaining types.
                checkStdout();
            }
        }
        // Done before returning 0, so that output still waiting in the buffer can fail while there
        // is a chance to report it with status 2.
        closeStdout();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qdinfo: %s\n", e.what());
        return 2;
    }
}
