// qddocs: writes the node reference, a markdown page with one section per
// node type (description, group, a strip of swatches, the parameter table,
// the choices we made) and the strip images beside it.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "image_layer.h"
#include "host/install_tree.h"
#include "host/network.h"
#include "materialx/library.h"
#include "materialx/materialx.h"
#include "materialx/stdlib.h"
#include "gallery/gallery.h"
#include "gallery/strips.h"
#include "image_layer.h"
#include "surfaces/host_types.h"
#include "toolkit/atomic_file.h"
#include "toolkit/command_line.h"
#include "toolkit/input_text.h"
#include "toolkit/json_output.h"
#include "toolkit/thread_limit.h"

using namespace qdhost;
namespace fs = std::filesystem;

namespace {

const char* kAbout = R"(Writes the node reference to DIR/nodes.md and one strip of swatches per
loaded node type to DIR/img/<type>.png (make docs). Prints the files written.
)";

const char* kNotes = R"(Bad input prints one line on stderr and exits with status 2, writing nothing.
)";

// The gallery, strips and notes paths start at files in the data folder, so a plain run needs only
// --info and --out, which have no default and are registered as required below. A thread count of
// 0 stands for all cores.
struct Options {
    std::vector<std::string> pluginDirs;
    std::string info, out;
    std::string gallery = defaultGalleryFile();
    std::string strips = dataFile("examples/gallery/strips.json");
    std::string notes = dataFile("docs/choices");
    int threads = 0;
};

// The options, or nullopt when --help or --version has been answered.
std::optional<Options> parseArgs(int argc, char** argv) {
    // Each option below is tied to a member of o, which holds its default until parse runs; o is
    // therefore returned only after parse has succeeded.
    Options o;
    CommandLine cli("qddocs", kAbout, kNotes);
    cli.plugins(o.pluginDirs);
    cli.threads(o.threads, "default all cores; the images do not depend on it");
    cli.option("--gallery", o.gallery, "FILE",
               "the swatch settings; default examples/gallery/gallery.json in the data folder ($QD_DATA_DIR, "
               "else ../share/qd from this program's folder)")
        ->check(fileName());
    cli.option("--strips", o.strips, "FILE",
               "what each strip sweeps; default examples/gallery/strips.json in the data folder")
        ->check(fileName());
    cli.option("--notes", o.notes, "DIR",
               "the choices we made, one <type>.md per node type; default docs/choices in the data folder")
        ->check(notEmpty("a folder name"));
    cli.need(cli.option("--info", o.info, "FILE",
                        "the node tables as `qdinfo --json` prints them (\"-\": standard input); it must list "
                        "exactly the loaded node types")
                 ->check(fileName()),
             "the output of qdinfo --json");
    cli.need(cli.option("--out", o.out, "DIR", "the folder the reference is written to")
                 ->check(notEmpty("a folder name")),
             "the folder the reference is written to");
    cli.usage({"--plugins", "--threads", "--gallery", "--strips", "--notes", "--info", "--out"});
    if (!cli.parse(argc, argv)) return std::nullopt;
    return o;
}

// One node type as the reference shows it, from qdinfo --json.
struct NodeDoc {
    // Filled in two steps: readInfo sets everything that comes from the node tables, then main
    // sets strip and notes once it knows which strips exist. The markdown functions expect both
    // steps to be done.
    std::string name, output, description, group;
    std::string category;  // the MaterialX node category of a standard library type
    // Kept as the raw JSON array. readInfo checks that each item has a string name, a string type
    // and a default, so later code reads those three keys without testing; any other key may be
    // absent and is tested before use.
    Json params;
    std::string notes;  // the choices we made, markdown
    bool strip = true;  // has a strip (every type of ours; a standard category's one type)
};

// Fetches a required key and checks its kind through a pointer to one of Json's own tests, such as
// &Json::is_string. The result is a reference into j, so j has to outlive it.
const Json& field(const Json& j, const char* key, bool (Json::*is)() const, const std::string& at) {
    // The order of the tests matters: contains is asked only of an object, and the key is read
    // only once it is known to exist, since [] on a const object does not allow a missing key.
    if (!j.is_object() || !j.contains(key) || !(j[key].*is)())
        throw InputError(at + ": needs " + quote(key) + " of the kind qdinfo --json writes");
    return j[key];
}

// The node types of a qdinfo --json document, checked against the loaded ones.
std::vector<NodeDoc> readInfo(const std::string& path, const Registry& registry) {
    // Used only in messages, so that an error in piped input names standard input and not a file
    // called "-".
    const std::string name = path == "-" ? "standard input" : path;
    const Json doc = parseJson(path == "-" ? readText(stdin, name) : readTextFile(path), name);
    std::vector<NodeDoc> nodes;
    std::set<std::string> seen;
    const Json& list = field(doc, "nodes", &Json::is_array, name);
    for (size_t k = 0; k < list.size(); ++k) {
        // Until the name has been read, a message can only point at the position, as in nodes[3];
        // from the next check on, it names the node type instead.
        const std::string at = name + ": nodes[" + std::to_string(k) + "]";
        NodeDoc d;
        d.name = field(list[k], "name", &Json::is_string, at).get<std::string>();
        const std::string named = name + ": node type " + quote(d.name);
        d.output = field(list[k], "output", &Json::is_string, named).get<std::string>();
        d.params = field(list[k], "params", &Json::is_array, named);
        // The field calls here are made for their checks alone and their results are dropped. The
        // default is tested only for presence, because its kind depends on the parameter: a
        // number, boolean, string or array.
        for (size_t p = 0; p < d.params.size(); ++p) {
            const std::string pat = named + ", params[" + std::to_string(p) + "]";
            field(d.params[p], "name", &Json::is_string, pat);
            field(d.params[p], "type", &Json::is_string, pat);
            if (!d.params[p].contains("default")) throw InputError(pat + ": needs 'default'");
        }
        // These three keys are optional in the tables. A missing one becomes an empty string,
        // which later means no description, no group, or a type that is not from the standard
        // library.
        d.description = list[k].value("description", "");
        d.group = list[k].value("group", "");
        d.category = list[k].value("category", "");
        // One half of the exact match between document and registry: what is listed must be
        // loaded, once. The loop after this one checks the other half. With a, b and c loaded and
        // only a and b listed, this half passes and the other reports c.
        if (!registry.find(d.name)) throw InputError(named + ": the node type is not loaded");
        // The name is copied into the set before d is moved into the list, so the order of these
        // two statements matters.
        if (!seen.insert(d.name).second) throw InputError(named + ": listed twice");
        nodes.push_back(std::move(d));
    }
    for (const NodeEntry* e : registry.all())
        if (!seen.count(e->name))
            throw InputError(name + ": the loaded node type " + quote(e->name) +
                             " is missing (run qdinfo --json with the same plug-ins)");
    // Grouped as the tables group them (groups by name, types without one
    // last), by name within a group.
    std::sort(nodes.begin(), nodes.end(), [](const NodeDoc& a, const NodeDoc& b) {
        // When the groups differ, a goes first only if it has a group and b either has none or a
        // later one: "noise", "" and "blend" sort as "blend", "noise", "". Equal groups end up
        // next to each other, which the group table in markdown relies on. Names are unique by
        // now, so the order does not depend on the order of the input.
        if (a.group != b.group) return !a.group.empty() && (b.group.empty() || a.group < b.group);
        return a.name < b.name;
    });
    return nodes;
}

// The notes of a node type: markdown whose headings nest under the section's
// own "### The choices we made" (#### and deeper).
std::string readNotes(const std::string& dir, const std::string& type) {
    const std::string path = (fs::path(dir) / (type + ".md")).string();
    std::string text;
    try {
        // The failure is caught only to add why the file is wanted; the original message stays in
        // front.
        text = readTextFile(path);
    } catch (const InputError& e) {
        throw InputError(std::string(e.what()) + " (each node type needs its notes: the choices we made)");
    }
    std::istringstream lines(text);
    // Tracks whether the current line is inside a code block, where a leading # is a comment or a
    // directive and not a heading. A line starting with three backticks switches it either way.
    bool fenced = false;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before any line is skipped, so the number in the message matches the file even
        // after code blocks and blank lines.
        ++number;
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced || line.empty() || line[0] != '#') continue;
        // The count of leading # signs. For a line of nothing but # signs it is npos, which is not
        // below 4, so such a line passes.
        const size_t level = line.find_first_not_of('#');
        // A heading needs a space after its # signs. "### Cost" has level 3 followed by a space
        // and is refused; "#### Cost" passes with level 4; "#include" has level 1 but no space
        // after it, so it is ordinary text.
        if (level < 4 && level < line.size() && line[level] == ' ')
            throw InputError(path + ", line " + std::to_string(number) +
                             ": headings in the notes start at ####, under the node's own");
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Tested after trimming, so a file of only spaces and newlines counts as empty too.
    if (text.empty()) throw InputError(path + ": the notes are empty");
    // Exactly one newline ends the notes, however many the file had. The next section starts with
    // another newline, and together they give the one blank line markdown needs before a heading.
    return text + "\n";
}

// The notes of a standard category, when it has any: the choices we made
// where the standard leaves one.
std::string readOptionalNotes(const fs::path& dir, const std::string& category) {
    // With an error code, exists returns false instead of throwing, so a folder that is not there
    // simply means no notes. A file that does exist goes through readNotes and must meet the same
    // rules as any other: not empty, headings from #### down.
    std::error_code ec;
    if (!fs::exists(dir / (category + ".md"), ec)) return "";
    return readNotes(dir.string(), category);
}

// The families of the standard library whose categories each show a strip.
constexpr const char* kStripFamilies[] = {"adjustment", "noise", "procedural", "texture"};

// A category whose family is unknown (null) needs no strip; standardMarkdown lists such categories
// under "other". The names are compared with strcmp because comparing two const char* values would
// compare addresses.
bool needsStrip(const NodeDoc& d) {
    const char* family = qdmtlx::stdlib::family(d.category);
    return family && std::any_of(std::begin(kStripFamilies), std::end(kStripFamilies),
                                 [&](const char* f) { return std::strcmp(family, f) == 0; });
}

// Spells out the array above for the page and for main's error message, so both follow when a
// family is added or removed.
std::string stripFamiliesText() {
    std::string s;
    const size_t n = std::size(kStripFamilies);
    // The test for the first item comes before the one for the last, so a single family would get
    // no "and". The four here give "adjustment, noise, procedural and texture".
    for (size_t k = 0; k < n; ++k) s += (k == 0 ? "" : k + 1 == n ? " and " : ", ") + std::string(kStripFamilies[k]);
    return s;
}

// The image of a strip: the type's name, or for a standard type its
// category's.
std::string stripName(const NodeDoc& d) {
    // Naming the file by category is unambiguous only because main refuses a second strip for the
    // same category. The prefix keeps a category apart from a type of ours with the same name:
    // category "ramp" becomes "mtlx_ramp", type "ramp" stays "ramp".
    return d.category.empty() ? d.name : "mtlx_" + d.category;
}

// Markdown.

// Appends `item` to `s`, after `separator` when `s` is not empty.
void join(std::string& s, const char* separator, const std::string& item) {
    // Lets callers loop without treating the first item specially. An empty item added to an empty
    // string leaves it empty, so the item after it gets no separator either.
    if (!s.empty()) s += separator;
    s += item;
}

// Makes text fit one table cell: an unescaped | would start a new column and a newline would end
// the row. "a|b" becomes "a\|b". It is applied last, to text that is already markdown.
std::string cell(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '|') s += '\\';
        s += c == '\n' ? ' ' : c;
    }
    return s;
}

// Text from the tables as markdown shows it literally.
std::string escaped(const std::string& text) {
    std::string s;
    for (char c : text) {
        // Puts a backslash before each character that could start markup, so "a_b*c" becomes
        // "a\_b\*c". The | is left to cell, which would otherwise escape it a second time. Text
        // meant for code goes around this function, since backslashes show up inside a code span.
        if (std::string_view("\\`*_[]<>#").find(c) != std::string_view::npos) s += '\\';
        s += c;
    }
    return s;
}

std::string code(const std::string& text) {
    return "`" + text + "`";
}

// A number from qdinfo --json ("nan", "inf" and "-inf" come as strings).
std::string number(const Json& v) {
    // Strings are returned without quotes, so an infinite bound reads as inf. The integer test has
    // to come before is_number, which is true of integers as well and would send them through a
    // float. Whatever is left, such as a boolean, prints as JSON.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number()) return formatFloat(v.get<float>());
    return v.dump();
}

// Calls itself for nested arrays, so a matrix prints row by row: [[1,0],[0,1]] gives "[[1, 0], [0,
// 1]]". Unlike dump, it writes numbers the way the range column does and leaves "inf" unquoted.
std::string list(const Json& v) {
    std::string s = "[";
    for (size_t k = 0; k < v.size(); ++k) s += (k ? ", " : "") + (v[k].is_array() ? list(v[k]) : number(v[k]));
    return s + "]";
}

// The order of the tests decides the form. An enum's value is shown bare, while a string goes
// through dump and keeps its quotes, so the two can be told apart in the table. Arrays and plain
// numbers are left for the last two lines.
std::string defaultText(const Json& p) {
    const std::string type = p["type"].get<std::string>();
    const Json& v = p["default"];
    if (type == "enum" && v.is_string()) return code(v.get<std::string>());
    if (type == "string" || v.is_boolean()) return code(v.dump());
    // JSON numbers compare by value, so entries written as 1.0 or 0.0 match too. Only a 4 by 4
    // identity is caught here; compactDefault recognizes other sizes.
    if (type == "matrix" && v == Json::parse("[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]")) return "identity";
    if (v.is_array()) return code(list(v));
    return code(number(v));
}

// Takes the key names so that the hard and the soft bounds share one wording. A min of 0 with a
// max of 16 gives "0 to 16", a min of 1 alone "at least 1", and neither bound an empty string.
std::string range(const Json& p, const char* lo, const char* hi) {
    if (p.contains(lo) && p.contains(hi)) return number(p[lo]) + " to " + number(p[hi]);
    if (p.contains(lo)) return "at least " + number(p[lo]);
    if (p.contains(hi)) return "at most " + number(p[hi]);
    return "";
}

std::string rangeText(const Json& p) {
    const std::string hard = range(p, "min", "max"), soft = range(p, "softMin", "softMax");
    // The comparison is made on the finished text, so soft bounds that read the same as the hard
    // ones are not repeated. Hard 0 to 10 with soft 0 to 1 gives "0 to 10; soft 0 to 1"; without
    // hard bounds it is "soft 0 to 1".
    if (soft.empty() || soft == hard) return hard;
    return hard.empty() ? "soft " + soft : hard + "; soft " + soft;
}

std::string descriptionText(const Json& p) {
    std::string s = escaped(p.value("description", ""));
    // Only parameters that list their values get this sentence. join puts a space before it only
    // when there is a description, so a parameter without one starts directly with "Values:".
    if (p.contains("values") && p["values"].is_array()) {
        std::string values;
        for (const Json& v : p["values"]) join(values, ", ", code(v.get<std::string>()));
        join(s, " ", "Values: " + values + ".");
    }
    return s;
}

// The link target a markdown renderer derives from a heading, here by lowering the case only:
// "MixColor" gives "mixcolor". This suits headings made of letters, digits and underscores; one
// with spaces would need hyphens as well. The cast to unsigned char is needed because tolower is
// undefined for negative values.
std::string anchor(const std::string& type) {
    std::string a;
    for (char c : type) a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a;
}

std::string valueText(const Json& v) {
    return v.is_string() ? v.get<std::string>() : v.is_array() ? list(v) : number(v);
}

// The swept parameters in the order the node declares them.
std::vector<std::string> sweptInOrder(const Strip& strip, const NodeDoc& d) {
    // The strip may list its swept parameters in another order than the table. Walking the node's
    // parameters gives the table's order, names each at most once, and leaves out a swept name the
    // node does not declare.
    std::vector<std::string> names;
    for (const Json& p : d.params)
        if (std::count(strip.swept.begin(), strip.swept.end(), p["name"].get<std::string>()))
            names.push_back(p["name"].get<std::string>());
    return names;
}

// "octaves: 1, 2, 4" for one swept parameter; "(mode, radius): (a, 1), (b, 2)"
// for several. `quote` marks the names as code.
std::string sweepText(const Strip& strip, const NodeDoc& d, bool quote) {
    // The heading and every tuple are built from this one list, which keeps each value under its
    // own name.
    const std::vector<std::string> names = sweptInOrder(strip, d);
    // Code marks suit the caption but not an image's alternative text, which is why the caller
    // chooses. The parameter hides the quote function inside this one.
    auto name = [&](const std::string& n) { return quote ? code(n) : n; };
    std::string heading, values;
    for (const std::string& n : names) join(heading, ", ", name(n));
    for (const Json& step : strip.steps) {
        std::string tuple;
        // Each step has to hold a value for every swept name, as the const [] does not allow a
        // missing key. The values are escaped because they land in running text, not in a code
        // span.
        for (const std::string& n : names) join(tuple, ", ", escaped(valueText(step[n])));
        join(values, ", ", names.size() > 1 ? "(" + tuple + ")" : tuple);
    }
    return (names.size() > 1 ? "(" + heading + ")" : heading) + ": " + values;
}

// A full caption reads: Left to right, `octaves`: 1, 2, 4. Set for the strip: `scale`, the
// objects. The rest as in the type's gallery swatch. The middle sentence appears only when the
// strip changes something besides what it sweeps.
std::string stripCaption(const Strip& strip, const NodeDoc& d) {
    std::string s = "Left to right, " + sweepText(strip, d, true) + ".";
    if (!strip.params.empty() || strip.shader || strip.objects) {
        std::string set;
        // Only the names of the fixed parameters are given, not their values.
        for (const auto& [name, value] : strip.params.items()) join(set, ", ", code(name));
        if (strip.objects) join(set, ", ", "the objects");
        // shader has three states: not set, true and false. This test asks whether the strip sets
        // it at all, and the star below reads which way.
        if (strip.shader)
            join(set, ", ",
                 *strip.shader ? "the node as the sphere's shader" : "the node as the sphere's diffuse color");
        s += " Set for the strip: " + set + ".";
    }
    return s + " The rest as in the type's gallery swatch.";
}

// "in1, in2" of a standard type, with their types: "in1 RGB, in2 float".
std::string signatureText(const NodeDoc& d) {
    std::string s;
    for (const Json& p : d.params) join(s, ", ", code(p["name"].get<std::string>()) + " " + p["type"].get<std::string>());
    return s;
}

// A default shown once for every type it takes: a list whose items are all
// one number is that number.
std::string compactDefault(const Json& p) {
    // Brings the defaults of related types to the same text so that standardMarkdown can merge
    // them: [0, 0, 0] of a three-component type and [0, 0] of a two-component one both become `0`,
    // shown once.
    const Json& v = p["default"];
    if (v.is_array() && !v.empty() && v[0].is_array()) {  // a matrix
        // Both flags start true and each entry can only clear them. Working from row and column
        // makes this fit any size: a 3 by 3 matrix with ones on the diagonal is also "identity". A
        // matrix that is neither falls through to defaultText and is printed whole.
        bool identity = true, zero = true;
        for (size_t r = 0; r < v.size(); ++r)
            for (size_t c = 0; c < v[r].size(); ++c) {
                identity = identity && v[r][c] == (r == c ? 1 : 0);
                zero = zero && v[r][c] == 0;
            }
        if (identity) return "identity";
        if (zero) return code("0");
    }
    // [0.5, 0.5, 0.5] becomes `0.5`, while [1, 0, 0] keeps its list form. The test for an empty
    // array comes first because v[0] must exist.
    if (v.is_array() && !v.empty() && !v[0].is_array() && std::all_of(v.begin(), v.end(), [&](const Json& x) { return x == v[0]; }))
        return code(number(v[0]));
    return defaultText(p);
}

// The standard library's types: a section per MaterialX category, its
// nodedefs in a table of signatures and its inputs in one table.
void standardMarkdown(std::ostringstream& md, const std::vector<NodeDoc>& nodes, const Strips& strips) {
    // Maps keep families and categories in alphabetical order, while the types inside a category
    // keep the order readInfo sorted them into. The pointers refer to the caller's list, which
    // does not change during the call.
    std::map<std::string, std::vector<const NodeDoc*>> byCategory;
    for (const NodeDoc& d : nodes)
        if (!d.category.empty()) byCategory[d.category].push_back(&d);
    if (byCategory.empty()) return;
    std::map<std::string, std::vector<std::string>> byFamily;
    for (const auto& [category, types] : byCategory) {
        const char* family = qdmtlx::stdlib::family(category);
        // The lookup returns null for a category it does not know; "other" gives such a category a
        // place, so none drops out of the page.
        byFamily[family ? family : "other"].push_back(category);
    }
    md << "\n## The MaterialX standard library\n\n"
          "MaterialX's standard nodes, node types named by their nodedefs (`ND_add_color3FA`), one section per\n"
          "node category. The types of a family come from one plug-in, `mtlx_<family>.so`; a nodedef that the\n"
          "library defines as a nodegraph is that nodegraph, expanded from MaterialX's own `stdlib_ng.mtlx`.\n"
          "Descriptions are MaterialX's. Inputs marked *while not set* read a property of the shading point\n"
          "until the network sets them. A category of the " << stripFamiliesText() << " families shows a strip\n"
          "of one of its types (a pattern of texture coordinates on a card facing the camera); the others,\n"
          "whose results are numbers rather than pictures, have their tables only. Notes give the choices\n"
          "we made where the standard leaves one or its implementations differ from its text.\n\n"
          "| Family | Categories |\n|---|---|\n";
    for (const auto& [family, categories] : byFamily) {
        std::string links;
        // The link has to match the "### " heading written below for the same category, so both
        // are made from c.
        for (const std::string& c : categories) join(links, " · ", "[" + c + "](#" + anchor(c) + ")");
        md << "| " << family << " | " << links << " |\n";
    }
    for (const auto& [family, categories] : byFamily) {
        for (const std::string& c : categories) {
            const std::vector<const NodeDoc*>& types = byCategory[c];
            // A category exists in the map only because a type was added to it, so front is valid.
            // The section's description, group and notes are taken from this type. The notes are
            // the same for all of them, since main reads them by category.
            const NodeDoc& first = *types.front();
            md << "\n### " << c << "\n\n";
            if (!first.description.empty()) md << escaped(first.description) << "\n\n";
            md << "Family: " << family << " · group: " << (first.group.empty() ? "none" : first.group) << "\n\n";
            for (const NodeDoc* d : types) {
                // main allows one strip per category, so at most one type gets past this line, and
                // a category without a strip goes straight to its tables.
                if (!d->strip) continue;
                // at throws on a missing name, but strip is true for a standard type only when
                // main found its name in this same map.
                const Strip& strip = strips.strips.at(d->name);
                md << "![" << c << ", " << sweepText(strip, *d, false) << "](img/" << stripName(*d) << ".png)\n\n";
                md << "The strip shows " << code(d->name) << ". " << stripCaption(strip, *d) << "\n\n";
            }
            md << "| Node type | Output | Inputs |\n|---|---|---|\n";
            for (const NodeDoc* d : types)
                md << "| " << code(d->name) << " | " << d->output << " | " << cell(signatureText(*d)) << " |\n";
            // Each input once, in the order the nodedefs declare them.
            std::vector<std::string> order;
            // A map alone would sort the inputs by name, so order remembers when each was first
            // seen. Nodedefs with (in1, in2) and (in1, low) give the rows in1, in2, low. The count
            // has to be taken before the [] below, which creates the entry.
            std::map<std::string, std::vector<const Json*>> inputs;
            for (const NodeDoc* d : types)
                for (const Json& p : d->params) {
                    const std::string name = p["name"].get<std::string>();
                    if (!inputs.count(name)) order.push_back(name);
                    inputs[name].push_back(&p);
                }
            md << "\n| Input | Types | Default | Range | Description |\n|---|---|---|---|---|\n";
            for (const std::string& name : order) {
                std::string typeList, defaults;
                std::set<std::string> seenTypes, seenDefaults;
                // The range and description columns come from the first nodedef that has the
                // input; only types and defaults are gathered from all of them.
                const Json& p = *inputs[name].front();
                for (const Json* q : inputs[name]) {
                    const std::string t = (*q)["type"].get<std::string>();
                    if (seenTypes.insert(t).second) join(typeList, ", ", t);
                    // An input that reads a property of the shading point shows that property in
                    // place of its default.
                    const std::string v = q->contains("defaultGeomprop")
                                              ? "*while not set:* " + (*q)["defaultGeomprop"].get<std::string>()
                                              : compactDefault(*q);
                    // Duplicates are found by the finished text, so a float default of 0 and a
                    // color default of [0, 0, 0] are listed together as a single `0`.
                    if (seenDefaults.insert(v).second) join(defaults, ", ", v);
                }
                md << "| " << code(name) << " | " << cell(typeList) << " | " << cell(defaults) << " | "
                   << cell(rangeText(p)) << " | " << cell(descriptionText(p)) << " |\n";
            }
            if (!first.notes.empty()) md << "\n#### The choices we made\n\n" << first.notes;
        }
    }
}

std::string markdown(const std::vector<NodeDoc>& nodes, const Strips& strips) {
    std::ostringstream md;
    md << "# Node reference\n\n"
          "Written by `make docs` (`tools/qddocs`) from the node tables (`qdinfo --json`), the strips in\n"
          "`examples/gallery/strips.json` and the notes in `docs/choices/`: edit those, not this file.\n\n"
          "Each node type has its description and group, a strip of swatches (the type's gallery swatch,\n"
          "a sphere on a ground plane set up by `examples/gallery/gallery.json`, with one or two\n"
          "parameters swept), its parameters in index order, and the choices we made. The types of\n"
          "MaterialX's standard library follow, [one section per category](#the-materialx-standard-library).\n\n"
          "| Group | Node types |\n|---|---|\n";
    // Types of ours are those without a category. They stay in readInfo's order, and the group
    // table and the sections below both follow it.
    std::vector<const NodeDoc*> ours;
    for (const NodeDoc& d : nodes)
        if (d.category.empty()) ours.push_back(&d);
    // The step is missing on purpose: the inner loop moves k. It always moves at least once,
    // because the type at k belongs to its own group, so the outer loop ends. Each run of equal
    // groups gives one row, which needs the sorted order; types without a group come last as
    // "(none)".
    for (size_t k = 0; k < ours.size();) {
        const std::string& group = ours[k]->group;
        std::string links;
        for (; k < ours.size() && ours[k]->group == group; ++k)
            join(links, " · ", "[" + ours[k]->name + "](#" + anchor(ours[k]->name) + ")");
        md << "| " << (group.empty() ? "(none)" : group) << " | " << links << " |\n";
    }
    for (const NodeDoc* node : ours) {
        const NodeDoc& d = *node;
        // Cannot fail for a type of ours, because main has already refused any that has no strip.
        const Strip& strip = strips.strips.at(d.name);
        md << "\n## " << d.name << "\n\n";
        if (!d.description.empty()) md << escaped(d.description) << "\n\n";
        md << "Group: " << (d.group.empty() ? "none" : d.group) << " · output: " << d.output << "\n\n";
        md << "![" << d.name << ", " << sweepText(strip, d, false) << "](img/" << d.name << ".png)\n\n";
        md << stripCaption(strip, d) << "\n\n";
        md << "| # | Parameter | Type | Default | Range | Description |\n|---|---|---|---|---|---|\n";
        // The number shown is the position in the params array, so the tables must list parameters
        // in index order.
        for (size_t k = 0; k < d.params.size(); ++k) {
            const Json& p = d.params[k];
            md << "| " << k << " | " << code(p["name"].get<std::string>()) << " | "
               << cell(p["type"].get<std::string>()) << " | " << cell(defaultText(p)) << " | " << cell(rangeText(p))
               << " | " << cell(descriptionText(p)) << " |\n";
        }
        md << "\n### The choices we made\n\n" << d.notes;
    }
    standardMarkdown(md, nodes, strips);
    return md.str();
}

void writeText(const std::string& path, const std::string& text) {
    // The page is handed over in one piece and takes its final name at commit. An exception before
    // that leaves an existing page as it was.
    AtomicFile out(path);
    out.write(text.data(), text.size());
    out.commit();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::optional<Options> parsed = parseArgs(argc, argv);
        if (!parsed) return 0;
        const Options& o = *parsed;
        setThreadLimit(o.threads);
        qdmtlx::registerNetworkReader();
        // Has to be complete before readInfo, which compares it with the tables in both
        // directions. qdinfo fills its registry with the same three calls, so the same plug-in
        // folders give matching lists.
        Registry registry;
        addHostTypes(registry);
        loadPlugins(registry, o.pluginDirs);
        qdmtlx::addStandardGraphs(registry);

        // Everything is read and checked, and every swatch scene loaded, before
        // anything is rendered or written.
        std::vector<NodeDoc> nodes = readInfo(o.info, registry);
        const Gallery gallery = readGallery(o.gallery);
        const Strips strips = readStrips(o.strips);
        // The opposite of the check for missing strips below: a misspelled type name in the strips
        // file is reported here instead of being passed over.
        for (const auto& [type, strip] : strips.strips)
            if (!registry.find(type))
                throw InputError(strips.file + ": strip " + quote(type) + ": the node type is not loaded");
        std::map<std::string, std::string> categoryStrips;  // the one strip of each standard category
        for (NodeDoc& d : nodes) {
            if (!d.category.empty()) {
                // The standard library's types: a strip and notes per category, where it has them.
                d.strip = strips.strips.count(d.name) != 0;
                if (d.strip) {
                    // emplace leaves an existing entry alone, so on a second strip the iterator
                    // still points at the earlier type and the message can name both.
                    const auto [it, fresh] = categoryStrips.emplace(d.category, d.name);
                    if (!fresh)
                        throw InputError(strips.file + ": strips for " + quote(it->second) + " and " + quote(d.name) +
                                         ": a MaterialX category has one strip");
                }
                // Read by category, so each type of a category holds the same notes. Standard
                // types then skip the stricter rules below, which demand a strip and notes for
                // every type of ours.
                d.notes = readOptionalNotes(fs::path(o.notes) / "mtlx", d.category);
                continue;
            }
            if (!strips.strips.count(d.name))
                throw InputError(strips.file + ": no strip for the node type " + quote(d.name) +
                                 "; every type needs one");
            d.notes = readNotes(o.notes, d.name);
        }
        // The standard categories that show a picture need their strip:
        // those of the families of patterns and colours, but the ones whose
        // only inputs are the coordinates they read.
        for (const NodeDoc& d : nodes) {
            if (d.category.empty() || categoryStrips.count(d.category) || !needsStrip(d)) continue;
            // Looks through all types of the category, not just this one: a single input besides
            // texcoord and position is enough to require a strip. A category whose types take only
            // texcoord has nothing to sweep and is let through.
            bool sweepable = false;
            for (const NodeDoc& other : nodes)
                if (other.category == d.category)
                    for (const Json& p : other.params)
                        sweepable = sweepable || (p["name"] != "texcoord" && p["name"] != "position");
            if (sweepable)
                throw InputError(strips.file + ": no strip for the MaterialX category " + quote(d.category) +
                                 "; each category of the " + stripFamiliesText() + " families needs one");
        }
        // The image layer is loaded before the first scene starts the ray
        // tracer's threads: it writes every strip, and its textures are read
        // while strips load.
        const ImageLayer& images = imageLayer();
        // Runs parallel to nodes: a type without a strip gets an empty entry so that scenes[k]
        // always belongs to nodes[k].
        std::vector<std::vector<std::unique_ptr<Scene>>> scenes;
        for (const NodeDoc& d : nodes)
            scenes.push_back(d.strip ? loadStrip(strips, gallery, registry, d.name, &layerTextures())
                                     : std::vector<std::unique_ptr<Scene>>{});
        const fs::path img = fs::path(o.out) / "img";
        std::error_code ec;
        // Makes the output folder too when it is missing, and is no error when both exist already.
        // The writability test after it covers both folders, because the page goes into one and
        // the images into the other.
        fs::create_directories(img, ec);
        if (ec) throw InputError(img.string() + ": cannot make the folder: " + ec.message());
        for (const fs::path& dir : {fs::path(o.out), img})
            if (access(dir.c_str(), W_OK) != 0) throw InputError(dir.string() + ": the folder is not writable");
        // Every file the strips go to takes them, before any is rendered.
        auto stripFile = [&](const NodeDoc& d) { return (img / (stripName(d) + ".png")).string(); };
        for (const NodeDoc& d : nodes)
            if (d.strip) images.checkOutput(stripFile(d), ImageEncoding{}, {"R", "G", "B"});
        const std::string md = (fs::path(o.out) / "nodes.md").string();
        checkOutputPath(md);

        RenderSettings settings;
        settings.threads = o.threads;
        // Also parallel to nodes, with an empty image where there is no strip. All pictures are
        // rendered before the first is written, so a render that throws leaves the old images in
        // place.
        std::vector<Image> pictures;
        for (size_t k = 0; k < nodes.size(); ++k) {
            pictures.push_back(nodes[k].strip ? renderStrip(strips, nodes[k].name, scenes[k], settings) : Image{});
            // Releases the scenes of a finished strip, so memory shrinks as rendering goes on;
            // only the picture is still needed.
            scenes[k].clear();
        }
        for (size_t k = 0; k < nodes.size(); ++k) {
            if (!nodes[k].strip) continue;
            images.writeImage(stripFile(nodes[k]), pictures[k], ImageEncoding{});
            // Printed after the write has returned, so the output lists only files that were
            // written.
            writeStdout(stripFile(nodes[k]) + "\n");
        }
        // The page comes last, when the images it links to are already there.
        writeText(md, markdown(nodes, strips));
        writeStdout(md + "\n");
        closeStdout();
        return 0;
    } catch (const std::exception& e) {
        // Everything thrown above as a std::exception ends here, from bad options to failed
        // writes, and so gives the same single line and status 2.
        std::fprintf(stderr, "qddocs: %s\n", e.what());
        return 2;
    }
}
