// MaterialX documents as networks: JSON -> MaterialX -> JSON gives the same
// network bit for bit, qdshade and qdrender give the same results from a
// .mtlx as from its JSON, and every bad document is refused by element and
// line.
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "materialx/materialx.h"
#include "testing.h"

namespace {

using namespace qdhost;
namespace fs = std::filesystem;

// Every example network and scene that holds its nodes (not one naming a
// node file: its .mtlx is an example document of its own).
std::vector<std::string> exampleFiles() {
    // The two folders are listed by name because directory_iterator does not descend. A missing
    // "nodes" key counts as null, not as a string, so such a file is kept, and load() would then
    // throw on it: a .json put into these folders needs a "nodes" entry.
    std::vector<std::string> files;
    for (const char* dir : {QD_SOURCE_DIR "/examples", QD_SOURCE_DIR "/examples/scenes"})
        for (const auto& f : fs::directory_iterator(dir))
            if (f.path().extension() == ".json" && !readJsonFile(f.path().string()).value("nodes", Json()).is_string())
                files.push_back(f.path().string());
    // Directory iteration has no specified order, so sorting gives the tests the same sequence on
    // each run and each machine.
    std::sort(files.begin(), files.end());
    return files;
}

// Every example MaterialX document.
std::vector<std::string> exampleDocuments() {
    // This walk is recursive, so a document in a new subfolder is picked up without a change here,
    // unlike in exampleFiles().
    std::vector<std::string> files;
    for (const auto& f : fs::recursive_directory_iterator(QD_SOURCE_DIR "/examples"))
        if (f.path().extension() == ".mtlx") files.push_back(f.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// A network loaded from our JSON form, with its root: "root", or the one node
// of a network document that has a single node.
struct Loaded {
    // The network sits on the heap behind a unique_ptr, so moving a Loaded out of load() leaves
    // the nodes where they are and keeps `root` valid. The registry is the shared one, which lets
    // expectSameNetwork compare registry entries by address.
    std::unique_ptr<Network> network = std::make_unique<Network>(qdtest::registry());
    // Points into `network` and owns nothing, so it must not outlive this object. Null when the
    // document names no root and the single-node rule does not apply.
    const Node* root = nullptr;
};

// Builds the network from the "nodes" list, then settles the root by name or by the single-node
// rule. `what` is the label handed on to the loader. A document without "nodes" throws at once,
// because at() does not accept a missing key.
Loaded load(const Json& doc, const std::string& what) {
    Loaded l;
    loadNodes(doc.at("nodes"), *l.network, what);
    // Stays true while the top level holds nothing but "nodes" and "root". A scene also has keys
    // such as "objects" and "options", so a scene with a single node does not get that node as its
    // root.
    bool isNetwork = true;
    for (const auto& [key, value] : doc.items()) isNetwork = isNetwork && (key == "nodes" || key == "root");
    // An explicit root wins over the single-node rule. With {"nodes": [one node]} the else branch
    // takes that node; with two nodes and no "root" the pointer stays null.
    if (doc.contains("root")) l.root = l.network->find(doc["root"].get<std::string>());
    else if (isNetwork && l.network->nodes().size() == 1) l.root = l.network->nodes().front().get();
    return l;
}

// Compares n consecutive floats through qdtest::sameFloat and stops at the first difference. Both
// pointers must reach n floats; with n of 0 the result is true and nothing is read.
bool sameFloats(const float* a, const float* b, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (!qdtest::sameFloat(a[k], b[k])) return false;
    return true;
}

// Same nodes in the same order, types, every parameter value bit for bit
// (any NaN equals any NaN), links with their components, and root.
void expectSameNetwork(const Loaded& a, const Loaded& b, const std::string& what) {
    // The two networks own separate nodes, so addresses of nodes never match between them.
    // Everything that refers to a node is therefore compared by its name below.
    const auto& na = a.network->nodes();
    const auto& nb = b.network->nodes();
    // The loop below indexes nb with positions of na, so unequal sizes must end the comparison
    // here. A failed ASSERT returns from this function alone; the calling test goes on with its
    // next example.
    ASSERT_EQ(na.size(), nb.size()) << what;
    // A null root is compared as an empty name, so two networks without a root agree, and one with
    // a root differs from one without.
    EXPECT_EQ(a.root ? a.root->name : "", b.root ? b.root->name : "") << what << ": root";
    for (size_t i = 0; i < na.size(); ++i) {
        const Node& x = *na[i];
        const Node& y = *nb[i];
        const std::string at = what + ": node " + x.name;
        ASSERT_EQ(x.name, y.name) << what;
        // Comparing the entry pointers is enough because both networks were loaded against the
        // same registry. Once they are equal, one parameter list describes both nodes, and index k
        // means the same parameter in links, set and values on either side.
        ASSERT_EQ(x.entry, y.entry) << at;
        for (size_t k = 0; k < x.entry->params.size(); ++k) {
            const ParamDecl& d = x.entry->params[k];
            const std::string p = at + ", parameter " + d.name;
            const Link& lx = x.links[k];
            const Link& ly = y.links[k];
            // An unlinked parameter compares as an empty source name. The values below are
            // compared for linked parameters too, so a round trip must also keep the value that
            // lies under a link.
            EXPECT_EQ(lx.source ? lx.source->name : "", ly.source ? ly.source->name : "") << p;
            // Checked apart from the source, since "v" and "v.x" name the same node and differ
            // just in the component.
            EXPECT_EQ(lx.component, ly.component) << p;
            // Unset, an input of a standard node reads the geometry instead.
            if (!d.defaultGeomprop.empty()) {
                // The values alone cannot show this difference: an input written with its default
                // value and one left out hold equal values, yet the first is a constant and the
                // second follows the geometry.
                EXPECT_EQ(x.set[k], y.set[k]) << p << ": set";
            }
            const ParamValue& vx = x.values[k];
            const ParamValue& vy = y.values[k];
            // The parameter's type tells which member of the value is in use, so the other members
            // are not looked at. A new ParamType needs its own case here, or its values would go
            // uncompared.
            switch (d.type) {
            case ParamType::Float: EXPECT_TRUE(qdtest::sameFloat(vx.FLT, vy.FLT)) << p; break;
            case ParamType::Int:
            case ParamType::Enum: EXPECT_EQ(vx.INT, vy.INT) << p; break;
            case ParamType::Bool: EXPECT_EQ(vx.BOOL, vy.BOOL) << p; break;
            case ParamType::RGB:
            case ParamType::Vector:
            // RGB, Vector and Point share the `vec` member. Passing the address of x with a count
            // of 3 relies on the three components lying next to each other in memory.
            case ParamType::Point: EXPECT_TRUE(sameFloats(&vx.vec.x, &vy.vec.x, 3)) << p; break;
            case ParamType::String: EXPECT_STREQ(vx.STR, vy.STR) << p; break;
            // Matrices are held through pointers, so the numbers are compared, not the addresses:
            // 16 floats for a 4x4 and 9 for a 3x3. There is no null check, so a matrix parameter
            // must have its matrix on both sides.
            case ParamType::Matrix: EXPECT_TRUE(sameFloats(&vx.MTX->m[0][0], &vy.MTX->m[0][0], 16)) << p; break;
            case ParamType::Matrix33: EXPECT_TRUE(sameFloats(&vx.M33->m[0][0], &vy.M33->m[0][0], 9)) << p; break;
            case ParamType::RGBA:
            case ParamType::Vector4: EXPECT_TRUE(sameFloats(&vx.vec4.x, &vy.vec4.x, 4)) << p; break;
            case ParamType::Vector2: EXPECT_TRUE(sameFloats(&vx.vec2.x, &vy.vec2.x, 2)) << p; break;
            case ParamType::FloatArray:
            case ParamType::RGBArray: {
                // Counts floats whichever list is filled, with a colour as three. The three ramp
                // positions in the test below give 3, and its three colours give 9. A null array
                // counts as 0, so it equals an array that is present but empty.
                const size_t nx = vx.ARRAY ? vx.ARRAY->floats.size() + 3 * vx.ARRAY->colors.size() : 0;
                const size_t ny = vy.ARRAY ? vy.ARRAY->floats.size() + 3 * vy.ARRAY->colors.size() : 0;
                // Has to stop the comparison: nx is used as the length for both arrays below.
                ASSERT_EQ(nx, ny) << p;
                // Both are empty here, since the counts are equal. Leaving now keeps the code
                // below from dereferencing a null ARRAY or taking colors[0] of an empty list.
                if (!nx) break;
                const bool floats = d.type == ParamType::FloatArray;
                // Colours are read as one run of floats from the first red onwards, which is why
                // nx already includes the factor of 3.
                EXPECT_TRUE(floats ? sameFloats(vx.ARRAY->floats.data(), vy.ARRAY->floats.data(), nx)
                                   : sameFloats(&vx.ARRAY->colors[0].r, &vy.ARRAY->colors[0].r, nx))
                    << p;
                break;
            }
            }
        }
    }
}

// JSON -> MaterialX -> JSON in process, in both of the reader's forms: exact
// values for loading, and the shortest text a JSON file holds.
void expectRoundTrip(const Json& doc, const std::string& what) {
    // Kept for the whole function, as it is the reference for both comparisons and the source of
    // the MaterialX text that both readings start from.
    const Loaded original = load(doc, what);
    const std::string mtlx = qdmtlx::networkDocument(*original.network, original.root);
    // The default form is used in memory, without dump() and parse(), so this comparison tests the
    // MaterialX text by itself, free of any effect of JSON number formatting.
    const Json exact = qdmtlx::networkJson(mtlx, qdtest::registry(), what + ".mtlx");
    expectSameNetwork(original, load(exact, what + " (read back)"), what);
    // The final `true` asks for the form meant for files. Dumping and parsing sends the numbers
    // through real JSON text, so a value that loses bits when printed shows up in the comparison,
    // where passing the object on directly would hide it.
    const Json text = Json::parse(qdmtlx::networkJson(mtlx, qdtest::registry(), what + ".mtlx", true).dump());
    expectSameNetwork(original, load(text, what + " (as a file)"), what + " as a file");
}

TEST(MaterialXRoundTrip, EveryExampleNetworkAndSceneNodeList) {
    const auto files = exampleFiles();
    // A loop over an empty list would pass without testing anything, so a wrong or emptied
    // examples folder has to fail here.
    ASSERT_GE(files.size(), 20u);
    for (const std::string& f : files) expectRoundTrip(readJsonFile(f), f);
}

TEST(MaterialXRoundTrip, EveryExampleDocument) {
    const auto files = exampleDocuments();
    ASSERT_GE(files.size(), 1u);
    // The starting point is the JSON read from the document, so the sequence is MaterialX, JSON,
    // MaterialX, JSON. What must survive is the network; the text of the original file is not
    // compared with the written one.
    for (const std::string& f : files) expectRoundTrip(qdmtlx::readNetworkFile(f, qdtest::registry()), f);
}

TEST(MaterialXRoundTrip, EveryValueKindAndLinkKind) {
    // Values at the edges of their types, text XML must escape, enum indices
    // at the ends of their lists, and every link MaterialX needs plumbing for: a
    // component into a float and into a triple, a float into a color, a
    // color into a point, a vector into a color.
    const Json doc = Json::parse(R"json({"nodes": [
      {"name": "v", "type": "qdInputVector", "params": {
        "input": 13, "type": 0, "coordinates": 2, "userName": "a<b & \"c\" ]]>",
        "vector": [-0.0, 1e-45, 3.4028235e38],
        "matrix": [[0.1, 0.2, 0.3, 0], [1, "nan", 0, 0], [0, 0, "inf", 0], ["-inf", 5, 6e-39, 1]]}},
      {"name": "s", "type": "qdRemapFloat", "params": {"input": {"link": "v.z"}, "RMPbias": "nan",
        "RMPclampEnable": false, "mask": 0.30000001}},
      {"name": "r", "type": "MayaRamp", "params": {"position": [0, 0.5, 1e-40],
        "color": [[1, 0, 0], [0, 1, 0.1], [0, 0, 1]], "interpolation": -2147483648}},
      {"name": "f", "type": "qdFractal", "params": {"P": {"link": "v"}, "color1": {"link": "r"},
        "color2": {"link": "s"}, "scale": {"link": "r"}, "time": {"link": "r.b"}, "frequency": 0.1,
        "octaves": 2147483647, "turbulent": true, "mode": "vector"}},
      {"name": "c", "type": "qdRemapColor", "params": {"input": {"link": "v.x"}, "gamma": -0.0}},
      {"name": "m", "type": "qdCombineColor", "params": {"input1": {"link": "f"}, "input2": {"link": "v"},
        "input3": {"link": "c.g"}, "combineOp": "lerp(1, 2, 3)"}},
      {"name": "k", "type": "qdCurvature", "params": {"traceSet": "", "mode": 1}}
    ], "root": "m"})json");
    // Runs first as the check of values and links. The counts below add what a round trip cannot
    // show: that the links were written with as few helper nodes as they need.
    expectRoundTrip(doc, "all kinds");
    // The plumbing: one extract per component link, one convert per type change.
    const Loaded l = load(doc, "all kinds");
    const std::string mtlx = qdmtlx::networkDocument(*l.network, l.root);
    // Counts occurrences of `s` in the written document, moving on by one character after a hit.
    // The trailing space in the searched tags matches start tags alone, as an end tag such as
    // </extract> has a slash before the name.
    auto count = [&](const std::string& s) {
        size_t n = 0;
        for (size_t at = mtlx.find(s); at != std::string::npos; at = mtlx.find(s, at + 1)) ++n;
        return n;
    };
    // The link v.x into c.input appears in this total and in the next one: the extract takes one
    // float out of the vector, and the convert then widens that float to a colour.
    EXPECT_EQ(count("<extract "), 4u) << mtlx;  // v.z, r.b, v.x, c.g
    // Links between two colours, such as f into input1, or from the vector v into P, add nothing
    // to this count, because no convert is written for them.
    EXPECT_EQ(count("<convert "), 4u) << mtlx;  // s->color2, r->scale, v.x->input, v->input2
    // The root "m" of the JSON travels as the document's output element; this is where the reader
    // gets the root name back.
    EXPECT_NE(mtlx.find(R"(<output name="out" type="color3" nodename="m" />)"), std::string::npos) << mtlx;
}

TEST(MaterialXRoundTrip, NodesAtTheTopLevelReadAsInAGraph) {
    const Loaded l = load(readJsonFile(QD_SOURCE_DIR "/examples/remap-float.json"), "remap-float");
    const std::string inGraph = qdmtlx::networkDocument(*l.network, l.root);
    // A copy is edited so that both documents hold the same node text and differ just in the
    // enclosing nodegraph tags.
    std::string topLevel = inGraph;
    for (const char* tag : {"<nodegraph name=\"network\">", "</nodegraph>"}) {
        const size_t at = topLevel.find(tag);
        // Without a match erase() would be called with npos and throw. The check also ties the
        // test to the graph name "network" that the writer uses.
        ASSERT_NE(at, std::string::npos);
        topLevel.erase(at, std::strlen(tag));
    }
    const Json a = qdmtlx::networkJson(inGraph, qdtest::registry(), "graph.mtlx");
    // The two readings are given different file names, so equality also shows that the name does
    // not get into the resulting JSON.
    EXPECT_EQ(qdmtlx::networkJson(topLevel, qdtest::registry(), "top.mtlx"), a);
    EXPECT_EQ(a.at("root"), "shape");
    // In the MaterialX text this link runs through an extract node. Getting "uv.x" back shows that
    // the reader folds the extract into a component link and does not list it as a node.
    EXPECT_EQ(a.at("nodes").at(0).at("params").at("input").at("link"), "uv.x");
}

TEST(MaterialXRoundTrip, WhatMaterialXCannotExpressIsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"nodes": [{"name": "s", "type": "qdRemapFloat"},
            {"name": "f", "type": "qdFractal", "params": {"octaves": {"link": "s"}}}]})",
         "node 'f', parameter 'octaves': a float link into a int parameter has no MaterialX 1.39 form"},
        {R"({"nodes": [{"name": "my node", "type": "qdRemapFloat"}]})",
         "node 'my node': MaterialX names hold only letters, digits and '_'"},
    };
    for (const auto& [json, message] : cases) {
        // Loading is outside the try block on purpose of the check: these networks are valid for
        // the JSON loader, and the refusal has to come from writing them as MaterialX. An
        // InputError from load() would fail the test as an uncaught exception.
        const Loaded l = load(Json::parse(json), "refused");
        try {
            // Both refusals concern a node or a link, so no root is needed to reach them.
            qdmtlx::networkDocument(*l.network, nullptr);
            // Reached just when the call above returned normally, so a document written without
            // complaint counts as a failure.
            ADD_FAILURE() << "no error for " << json;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(MaterialXNodeDefs, EnumerationsAreStringsOfCommaFreeNamesAndTypesHaveVersions) {
    // The list holds a single registry entry, so the searches below cannot match text that belongs
    // to another node type.
    const std::string doc = qdmtlx::nodeDefsDocument({qdtest::registry().find("qdCombineFloat")});
    // Taken from the registry and spliced into the expected text, so a new version of the node
    // does not call for an edit here.
    const std::string version = qdtest::registry().find("qdCombineFloat")->version;
    ASSERT_FALSE(version.empty());
    EXPECT_NE(doc.find(R"(<nodedef name="ND_qdCombineFloat_float" node="qdCombineFloat" version=")" + version +
                       R"(" isdefaultversion="true" nodegroup="compositing")"),
              std::string::npos)
        << doc;
    // "lerp(1, 2, 3)" would read as three labels; its commas become ';'.
    EXPECT_NE(doc.find(R"(<input name="combineOp" type="string" value="multiply 1*2" )"
                       R"x(enum="multiply 1*2,add 1+2,divide 1/2,subtract 1-2,lerp(1; 2; 3)" )x"
                       R"x(enumvalues="multiply 1*2,add 1+2,divide 1/2,subtract 1-2,lerp(1; 2; 3)")x"),
              std::string::npos)
        << doc;
    // The expected text stops right after the opening quote of `doc`. It fixes the name, type,
    // default and soft range, and leaves the wording of the description free to change.
    EXPECT_NE(doc.find(R"(<input name="input3" type="float" value="0" uisoftmin="0" uisoftmax="1" doc=")"),
              std::string::npos)
        << doc;
}

// ---------------------------------------------------------------------------
// The tools on .mtlx files

// Converts `json` to a .mtlx beside the test's temporary files.
std::string convertToMaterialX(const std::string& json, const std::string& name) {
    // Writing an empty file first gives a path in the temporary folder, which the tool then
    // overwrites. The file exists even if the conversion fails, so its presence proves nothing;
    // the exit status does.
    const std::string out = qdtest::writeTempFile(name, "");
    const auto run = qdtest::runTool("qdinfo", {"--convert", json, out});
    // EXPECT is used because a googletest ASSERT returns without a value and cannot stand in a
    // function that returns a string. The path is returned even after a failure.
    EXPECT_EQ(run.status, 0) << run.err;
    return out;
}

TEST(MaterialXTools, QdshadeGivesTheSameLinesForEveryExample) {
    // Samples across the surface, with user data and a message for the nodes that read them.
    std::string samples;
    for (int k = 0; k < 8; ++k) {
        // u runs from 0 to 0.91 and v from 1 down to 0.23. For k = 2, u is 0.26 and v is 0.78,
        // which makes P (0.78, 0.28, 0.5). Rounding by std::to_string does not matter, as both
        // forms of a network read the same text.
        const float u = 0.13f * k, v = 1.0f - 0.11f * k;
        samples += "{\"u\": " + std::to_string(u) + ", \"v\": " + std::to_string(v) + ", \"P\": [" +
                   std::to_string(u * 3) + ", " + std::to_string(v - 0.5f) + ", " + std::to_string(0.25f * k) +
                   "], \"N\": [0, 0.6, 0.8], \"fi\": " + std::to_string(k) + ", \"area\": 0.5, " +
                   "\"user\": {\"Pref\": [0.1, 0.2, 0.3], \"weight\": 0.7}}\n";
    }
    const std::string input = qdtest::writeTempFile("samples.jsonl", samples);
    size_t compared = 0;
    for (const std::string& f : exampleFiles()) {
        // exampleFiles() lists scenes as well as networks; the scenes are compared as rendered
        // images further down and as converted files in the next test.
        if (f.find("/scenes/") != std::string::npos) continue;
        const std::string mtlx = convertToMaterialX(f, fs::path(f).stem().string() + ".mtlx");
        const auto json = qdtest::runTool("qdshade", {"--input", input, f});
        const auto mx = qdtest::runTool("qdshade", {"--input", input, mtlx});
        ASSERT_EQ(json.status, 0) << f << ": " << json.err;
        ASSERT_EQ(mx.status, 0) << f << ": " << mx.err;
        // One output line per sample. This keeps the comparison below from passing on two outputs
        // that are equally empty or cut short.
        EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 8) << f;
        // Compares the printed text as a whole, so number formatting, the order of lines and any
        // further fields have to agree along with the values.
        EXPECT_EQ(mx.out, json.out) << f;
        ++compared;
    }
    // Counts the networks that got past the scenes check, so this bound covers them alone, where
    // the size of exampleFiles() would include the scenes.
    EXPECT_GE(compared, 20u);
}

TEST(MaterialXTools, ConvertRoundTripThroughFiles) {
    for (const std::string& f : exampleFiles()) {
        const std::string stem = fs::path(f).stem().string();
        const std::string mtlx = convertToMaterialX(f, stem + ".mtlx");
        // The different ending keeps the result apart from the example's own name, and the .json
        // extension tells qdinfo which way to convert.
        const std::string back = qdtest::writeTempFile(stem + ".back.json", "");
        const auto run = qdtest::runTool("qdinfo", {"--convert", mtlx, back});
        ASSERT_EQ(run.status, 0) << run.err;
        // Both Loaded temporaries live until the end of this full expression, so the node pointers
        // that are followed inside expectSameNetwork stay valid.
        expectSameNetwork(load(readJsonFile(f), f), load(readJsonFile(back), back), f);
    }
    // Two .json names leave no direction to convert in. The message comes from the extensions, and
    // this test creates neither of the two files.
    const auto wrong = qdtest::runTool("qdinfo", {"--convert", "a.json", "b.json"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "qdinfo: --convert: expects a .json and a .mtlx file, one each way (got 'a.json', 'b.json')\n");
}

// The channel names and interleaved pixels of one image. Empty `pixels` is the sign that opening
// or reading failed, so callers have to check it before using the data.
struct Exr {
    std::vector<std::string> channels;
    std::vector<float> pixels;
};

Exr readExr(const std::string& path) {
    Exr img;
    auto in = OIIO::ImageInput::open(path);
    if (!in) return img;
    const OIIO::ImageSpec& spec = in->spec();
    img.channels = spec.channelnames;
    // The cast comes first so that the whole product is computed as size_t and not as int. The
    // spec is a reference into `in`, which therefore has to stay alive until reading is done.
    img.pixels.resize(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    // Reads subimage 0 at mip level 0, from channel 0 up to but not including nchannels, converted
    // to float. A failed read clears the buffer, so the zeros put there by resize() cannot pass
    // for an image.
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, img.pixels.data())) img.pixels.clear();
    return img;
}

// Renders two forms of one scene at 24x16 and compares them bit for bit.
void expectSameRender(Json scene, const Json& jsonNodes, const Json& mtlxNodes, const std::string& name) {
    // `scene` is a copy, so these overrides do not reach the caller, who may use the same scene
    // again. Both renders get the same resolution and sample count.
    scene["options"]["resolution"] = {24, 16};
    scene["options"]["samples"] = 1;
    // The scene is written to the temporary folder, where a file name relative to the examples
    // would no longer lead to its file. The prefix assumes that the name in the example is
    // relative.
    for (Json& o : scene["objects"])
        if (o.contains("file")) o["file"] = std::string(QD_SOURCE_DIR "/examples/scenes/") + o["file"].get<std::string>();
    scene["nodes"] = jsonNodes;
    scene["options"]["output"] = "json.exr";
    // Must be written while "nodes" still holds the JSON list: the conversion below reads this
    // file, and `scene` is changed afterwards for the second form.
    const std::string jsonScene = qdtest::writeTempFile(name + ".json", scene.dump());
    // Null asks for a .mtlx converted from the scene just written. Otherwise mtlxNodes is the
    // value to put under "nodes", such as the path of an existing document.
    if (mtlxNodes.is_null()) {
        convertToMaterialX(jsonScene, "looks.mtlx");  // beside the scene: a relative name
        scene["nodes"] = "looks.mtlx";
    } else {
        scene["nodes"] = mtlxNodes;
    }
    // The two scenes share a folder, so they need different output names; with the same name the
    // second render would replace the first, and the image would be compared with itself.
    scene["options"]["output"] = "mtlx.exr";
    const std::string mtlxScene = qdtest::writeTempFile(name + "-mtlx.json", scene.dump());
    for (const std::string& s : {jsonScene, mtlxScene}) {
        // Both scenes run with the same arguments, thread count included, so the form of the nodes
        // is the one intended difference between them.
        const auto run = qdtest::runTool("qdrender", {"--quiet", "--threads", "3", s});
        ASSERT_EQ(run.status, 0) << s << ": " << run.err;
    }
    // The output names in the scenes are relative, and the images are looked for beside the scene
    // files.
    const std::string dir = fs::path(jsonScene).parent_path().string();
    const Exr a = readExr(dir + "/json.exr"), b = readExr(dir + "/mtlx.exr");
    // Catches an image that readExr could not load. It also protects max_element below, whose
    // result could not be dereferenced for an empty range.
    ASSERT_FALSE(a.pixels.empty()) << name;
    EXPECT_EQ(a.channels, b.channels) << name;
    // memcmp is given the byte count of `a`, so the sizes have to match before it runs.
    ASSERT_EQ(a.pixels.size(), b.pixels.size()) << name;
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, while
    // two NaNs with the same bits count as equal.
    EXPECT_EQ(std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(float)), 0) << name;
    // Not a black frame: the comparison means something.
    EXPECT_GT(*std::max_element(a.pixels.begin(), a.pixels.end()), 0.05f) << name;
}

TEST(MaterialXTools, SceneNodesFromAMaterialXFileRenderTheSameBits) {
    // The simple scene links a float into a color (a convert node); the toon
    // scene holds ramp arrays and the cel node's output channels.
    for (const char* name : {"simple", "toon"}) {
        const Json scene = readJsonFile(std::string(QD_SOURCE_DIR "/examples/scenes/") + name + ".json");
        // The null Json makes expectSameRender convert the nodes itself.
        expectSameRender(scene, scene["nodes"], Json(), name);
    }
    // The scene of standard nodes names its document; the same nodes as JSON,
    // their files named from the document's folder.
    const std::string folder = QD_SOURCE_DIR "/examples/scenes/";
    const Json scene = readJsonFile(folder + "materialx.json");
    // Made a full path because the scene is copied to the temporary folder, away from the document
    // it names.
    const std::string document = folder + scene["nodes"].get<std::string>();
    // Just the node list is taken; the scene's own objects and options stay in use for both
    // renders.
    Json nodes = qdmtlx::readNetworkFile(document, qdtest::registry())["nodes"];
    size_t files = 0;
    for (Json& n : nodes)
        if (n.contains("params") && n["params"].contains("file")) {
            // In the JSON form the nodes are written into the copied scene, so a texture name
            // relative to the document's folder would be looked up in the wrong place. The .mtlx
            // form keeps its own names, as it is read from where it lies.
            n["params"]["file"] = folder + n["params"]["file"].get<std::string>();
            ++files;
        }
    // Shows that the loop did find the file inputs. Were they renamed or moved, the JSON form
    // would silently keep its relative names.
    EXPECT_EQ(files, 2u);
    expectSameRender(scene, nodes, document, "materialx");
}

// ---------------------------------------------------------------------------
// Nodes of MaterialX's standard library

// A document as MaterialX's own tools write one: categories and types, no
// nodedef names, a node of several outputs, a convert of one of them, and a
// nodegraph-defined node (smoothstep of a colour by float edges).
const char* const kStandardDocument = R"(<?xml version="1.0"?>
<materialx version="1.39">
  <nodegraph name="g">
    <position name="p" type="vector3"/>
    <separate3 name="s" type="multioutput">
      <input name="in" type="vector3" nodename="p"/>
    </separate3>
    <multiply name="m" type="float">
      <input name="in1" type="float" nodename="s" output="outx"/>
      <input name="in2" type="float" value="2"/>
    </multiply>
    <convert name="c" type="color3">
      <input name="in" type="float" nodename="s" output="outy"/>
    </convert>
    <mix name="x" type="color3">
      <input name="fg" type="color3" value="1, 0, 0"/>
      <input name="bg" type="color3" value="0, 0, 1"/>
      <input name="mix" type="float" nodename="m"/>
    </mix>
    <smoothstep name="k" type="color3">
      <input name="in" type="color3" nodename="c"/>
      <input name="low" type="float" value="0"/>
      <input name="high" type="float" value="1"/>
    </smoothstep>
    <add name="a" type="color3">
      <input name="in1" type="color3" nodename="x"/>
      <input name="in2" type="color3" nodename="k"/>
    </add>
    <output name="out" type="color3" nodename="a"/>
  </nodegraph>
</materialx>
)";

TEST(MaterialXStandardNodes, CategoriesResolveToTheirNodeDefsAndShade) {
    // Parsed directly from the string; "std.mtlx" is just the name used for messages. The file of
    // that name is written further down for qdshade.
    const Json net = qdmtlx::networkJson(kStandardDocument, qdtest::registry(), "std.mtlx", true);
    const std::pair<const char*, const char*> types[] = {
        {"p", "ND_position_vector3"}, {"s", "ND_separate3_vector3"}, {"m", "ND_multiply_float"},
        {"x", "ND_mix_color3"},       {"k", "ND_smoothstep_color3FA"}, {"a", "ND_add_color3"}};
    const Json& nodes = net.at("nodes");
    // The document has seven node elements and six are expected, because the convert "c" turns
    // into a plain link from s to k.
    ASSERT_EQ(nodes.size(), std::size(types)) << net.dump();  // the convert is a link of ours
    // Order is part of the check: the nodes come out in document order, and the fixed indices 2
    // and 4 below depend on it.
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].at("name"), types[i].first);
        EXPECT_EQ(nodes[i].at("type"), types[i].second);
    }
    // The output names of separate3 become components: "outx" of s turns into "s.x".
    EXPECT_EQ(nodes[2].at("params").at("in1").at("link"), "s.x");
    // k is linked to the convert "c", which reads "outy" of s. With c folded away, k reads "s.y"
    // directly.
    EXPECT_EQ(nodes[4].at("params").at("in").at("link"), "s.y");
    // At object-space (0.25, 0.5, 0): mix(red, blue, 0.5) + smoothstep(0.5).
    const std::string doc = qdtest::writeTempFile("std.mtlx", kStandardDocument);
    const auto run = qdtest::runTool("qdshade", {doc}, "{\"Po\": [0.25, 0.5, 0]}\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // Traced: s gives x = 0.25 and y = 0.5, and m doubles x to 0.5. The mix is then (0.5, 0, 0.5).
    // The smoothstep of 0.5 between 0 and 1 is 0.25 * (3 - 1) = 0.5 in each channel, and the sum
    // is (1, 0.5, 1).
    EXPECT_EQ(qdtest::jsonLines(run.out).at(0).at("out"), Json::parse("[1.0, 0.5, 1.0]")) << run.out;
}

TEST(MaterialXStandardNodes, WriteAsToolsDoAndReadBack) {
    const Json net = qdmtlx::networkJson(kStandardDocument, qdtest::registry(), "std.mtlx");
    // Starts from the network as it was read, so the folded convert and the resolved nodedef names
    // have to survive being written again.
    expectRoundTrip(net, "standard nodes");
    const Loaded l = load(net, "standard nodes");
    // The searched texts hold exact tags, with their attribute order and the space before "/>", so
    // a change in the writer's formatting shows up here even when the network itself reads back
    // unchanged.
    const std::string mtlx = qdmtlx::networkDocument(*l.network, l.root);
    for (const char* written : {
             R"(<separate3 name="s" type="multioutput">)",
             R"(<input name="in1" type="float" nodename="s" output="outx" />)",
             R"(<input name="in" type="float" nodename="s" output="outy" />)",  // the convert's
             // Its edges at their defaults, the category alone would resolve to ND_smoothstep_color3.
             R"(<smoothstep name="k" type="color3" nodedef="ND_smoothstep_color3FA">)",
             R"(<mix name="x" type="color3">)",
             R"(<input name="in2" type="color3" nodename="k" />)",  // the instance, not its inner node
         })
        EXPECT_NE(mtlx.find(written), std::string::npos) << written << "\n" << mtlx;
    // String enumerations by name, and an input read from the geometry while
    // unset written once set, even to its default's value.
    const Json geometry = Json::parse(R"({"nodes": [
      {"name": "n", "type": "ND_normal_vector3", "params": {"space": "world"}},
      {"name": "t", "type": "ND_image_color3", "params": {"file": "a.png", "texcoord": [0, 0],
        "uaddressmode": "clamp"}},
      {"name": "sum", "type": "ND_add_vector3", "params": {"in1": {"link": "n"}, "in2": {"link": "t"}}}
    ], "root": "sum"})");
    // The texcoord of "t" is where the comparison of set flags matters: [0, 0] has to come back as
    // a set value and not as an input left to the geometry.
    expectRoundTrip(geometry, "enumerations and geometric properties");
    const Loaded g = load(geometry, "geometry");
    const std::string written = qdmtlx::networkDocument(*g.network, g.root);
    // The last text is the input of a convert node: "t" outputs a colour while in2 of
    // ND_add_vector3 is a vector, so the link from t passes through a convert whose own input is a
    // color3.
    for (const char* text : {R"(<input name="space" type="string" value="world" />)",
                             R"(<input name="texcoord" type="vector2" value="0, 0" />)",
                             R"(<input name="uaddressmode" type="string" value="clamp" />)",
                             R"(<input name="in" type="color3" nodename="t" />)"})
        EXPECT_NE(written.find(text), std::string::npos) << text << "\n" << written;
}

TEST(MaterialXStandardNodes, WhatMaterialXCannotExpressIsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"nodes": [{"name": "s", "type": "ND_separate3_color3"},
            {"name": "a", "type": "ND_add_color3", "params": {"in1": {"link": "s"}}}]})",
         "node 'a', parameter 'in1': a link to the whole output of 's' has no MaterialX 1.39 form: separate3 has an "
         "output per component"},
        {R"({"nodes": [{"name": "f", "type": "ND_constant_float"},
            {"name": "a", "type": "ND_add_integer", "params": {"in1": {"link": "f"}}}]})",
         "node 'a', parameter 'in1': a float link into a int parameter has no MaterialX 1.39 form"},
    };
    for (const auto& [json, message] : cases) {
        // As in the earlier refusal test, the JSON loader has to accept these networks. Linking
        // the whole of "s" is valid there, but separate3 has one output per component and so no
        // single output that a color3 input could name.
        const Loaded l = load(Json::parse(json), "refused");
        try {
            qdmtlx::networkDocument(*l.network, nullptr);
            ADD_FAILURE() << "no error for " << json;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// ---------------------------------------------------------------------------
// Bad documents

// A document whose nodegraph body starts on line 4.
std::string graph(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n<nodegraph name=\"g\">\n" + body +
           "</nodegraph>\n</materialx>\n";
}

// Returns the message of the refusal, or an empty string if the document was read. An empty string
// matches none of the expected messages, so a bad document that is accepted fails its case.
// Exceptions other than InputError are not caught.
std::string readError(const std::string& text) {
    try {
        qdmtlx::networkJson(text, qdtest::registry(), "bad.mtlx");
    } catch (const InputError& e) {
        return e.what();
    }
    return "";
}

TEST(MaterialXErrors, NameTheElementAndItsLine) {
    const std::string remap = "<qdRemapFloat name=\"a\" type=\"float\"/>\n";
    const std::pair<std::string, std::string> cases[] = {
        {"<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n<nodegraph name=\"g\">\n<qdRemapFloat name=\"a\"\n",
         "bad.mtlx:4: not a well-formed XML document: Error parsing start element tag"},
        {"<?xml version=\"1.0\"?>\n<network/>\n", "bad.mtlx:2: <network>: the document element must be <materialx>"},
        {"<materialx version=\"1.37\">\n</materialx>\n",
         "bad.mtlx:1: <materialx>: version '1.37': MaterialX 1.39 documents are read, and 1.38 ones upgraded"},
        {graph(remap + "<qdNope name=\"b\" type=\"float\"/>\n"), "bad.mtlx:5: <qdNope> 'b': unknown node type 'qdNope'"},
        {graph(remap + "<nodedef name=\"m\"/>\n"),
         "bad.mtlx:5: <nodedef> 'm': unsupported element: nodes, nodegraphs, their inputs and outputs, materials "
         "and looks are read"},
        {graph(remap + remap), "bad.mtlx:5: <qdRemapFloat> 'a': the name is used twice (first on line 4)"},
        {graph("<qdFractal name=\"f\" type=\"float\"/>\n"),
         "bad.mtlx:4: <qdFractal> 'f': type 'float': qdFractal outputs color3"},
        {graph("<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"nope\" type=\"float\" value=\"1\"/>\n"
               "</qdRemapFloat>\n"),
         "bad.mtlx:5: input 'nope' of 'a': qdRemapFloat has no such input"},
        {graph("<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"imput\" type=\"float\" value=\"1\"/>\n"
               "</qdRemapFloat>\n"),
         "bad.mtlx:5: input 'imput' of 'a': qdRemapFloat has no such input (did you mean 'input'?)"},
        {graph("<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"mask\" type=\"color3\" value=\"1, 1, 1\"/>\n"
               "</qdRemapFloat>\n"),
         "bad.mtlx:5: input 'mask' of 'a': type 'color3': the input is float"},
        {graph("<qdRemapFloat name=\"a\" type=\"float\">\n\n  <input name=\"mask\" type=\"float\" value=\"half\"/>\n"
               "</qdRemapFloat>\n"),
         "bad.mtlx:6: input 'mask' of 'a': value 'half': expects a number"},
        {graph("<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"mask\" type=\"float\" value=\"1e99\"/>\n"
               "</qdRemapFloat>\n"),
         "bad.mtlx:5: input 'mask' of 'a': value '1e99': expects a number"},
        {graph("<qdRemapColor name=\"c\" type=\"color3\">\n  <input name=\"input\" type=\"color3\" value=\"1, 2\"/>\n"
               "</qdRemapColor>\n"),
         "bad.mtlx:5: input 'input' of 'c': value '1, 2': expects three numbers"},
        {graph("<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"RMPthreshold\" type=\"boolean\" value=\"yes\"/>\n"
               "</qdRemapFloat>\n"),
         "bad.mtlx:5: input 'RMPthreshold' of 'a': value 'yes': expects true or false"},
        {graph("<qdFractal name=\"f\" type=\"color3\">\n  <input name=\"octaves\" type=\"integer\" value=\"2.5\"/>\n"
               "</qdFractal>\n"),
         "bad.mtlx:5: input 'octaves' of 'f': value '2.5': expects an integer"},
        {graph("<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"input\" type=\"float\" nodename=\"zz\"/>\n"
               "</qdRemapFloat>\n"),
         "bad.mtlx:5: input 'input' of 'a': link to missing node 'zz'"},
        {graph(remap + "<qdRemapFloat name=\"b\" type=\"float\">\n  <input name=\"input\" type=\"float\" nodename=\"A\"/>\n"
               "</qdRemapFloat>\n"),
         "bad.mtlx:6: input 'input' of 'b': link to missing node 'A' (did you mean 'a'?)"},
        {graph("<qdFractal name=\"f\" type=\"color3\"/>\n<qdRemapFloat name=\"a\" type=\"float\">\n"
               "  <input name=\"input\" type=\"float\" nodename=\"f\"/>\n</qdRemapFloat>\n"),
         "bad.mtlx:6: input 'input' of 'a': type 'float' does not match the color3 output of 'f'"},
        {graph("<qdFractal name=\"f\" type=\"color3\"/>\n<qdRemapFloat name=\"a\" type=\"float\">\n"
               "  <input name=\"input\" type=\"float\" nodename=\"f\" channels=\"r\"/>\n</qdRemapFloat>\n"),
         "bad.mtlx:6: input 'input' of 'a': MaterialX 1.39 has no 'channels': link one component through an "
         "extract node"},
        {graph("<qdFractal name=\"f\" type=\"color3\"/>\n<extract name=\"x\" type=\"float\">\n"
               "  <input name=\"in\" type=\"color3\" nodename=\"f\"/>\n  <input name=\"index\" type=\"integer\" value=\"3\"/>\n"
               "</extract>\n"),
         "bad.mtlx:7: input 'index' of 'x': value '3': expects 0, 1 or 2"},
        {graph("<qdRemapColor name=\"c\" type=\"color3\">\n  <input name=\"input\" type=\"color3\" value=\"1, 1, 1\" "
               "colorspace=\"srgb_textur\"/>\n</qdRemapColor>\n"),
         "bad.mtlx:5: input 'input' of 'c': colour space 'srgb_textur' is not in qd-default (built in) (did you mean "
         "'srgb_texture'?)"},
        {graph("<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"input\" type=\"float\" interfacename=\"i\"/>\n"
               "</qdRemapFloat>\n"),
         "bad.mtlx:5: input 'input' of 'a': nodegraph 'g' has no input 'i'"},
        {graph("<qdCurvature name=\"k\" type=\"color3\">\n  <input name=\"traceSet\" type=\"string\" nodename=\"k\"/>\n"
               "</qdCurvature>\n"),
         "bad.mtlx:5: input 'traceSet' of 'k': string inputs cannot be linked"},
        {graph(remap + "<output name=\"o\" type=\"float\" nodename=\"a\"/>\n<output name=\"p\" type=\"float\" nodename=\"a\"/>\n"),
         "bad.mtlx:6: <output> 'p': more than one output ('o', 'p'): a network has one root; a material names one"},
        {graph("<qdFractal name=\"f\" type=\"color3\" nodedef=\"ND_qdFractal_float\"/>\n"),
         "bad.mtlx:4: <qdFractal> 'f': nodedef 'ND_qdFractal_float': the loaded qdFractal is ND_qdFractal_color3"},
        {graph(remap + "<output name=\"o\" type=\"float\" nodename=\"b\"/>\n"),
         "bad.mtlx:5: <output> 'o': link to missing node 'b'"},
        {graph("<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"input\" type=\"float\" nodename=\"b\"/>\n"
               "</qdRemapFloat>\n<qdRemapFloat name=\"b\" type=\"float\">\n"
               "  <input name=\"input\" type=\"float\" nodename=\"a\"/>\n</qdRemapFloat>\n"),
         "bad.mtlx:8: input 'input' of 'b': link cycle through 'a'"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the document is printed to show
    // which case it was.
    for (const auto& [doc, message] : cases) EXPECT_EQ(readError(doc), message) << doc;
}

TEST(MaterialXErrors, StandardNodesThatDoNotResolve) {
    const std::string sep = "<separate3 name=\"s\" type=\"multioutput\"/>\n";
    const std::pair<std::string, std::string> cases[] = {
        {graph("<multipy name=\"m\" type=\"float\"/>\n"),
         "bad.mtlx:4: <multipy> 'm': unknown node type 'multipy' (did you mean 'multiply'?)"},
        {graph("<multiply name=\"m\" type=\"color3\">\n  <input name=\"in2\" type=\"string\" value=\"x\"/>\n"
               "</multiply>\n"),
         "bad.mtlx:4: <multiply> 'm': no nodedef of multiply outputs color3 with inputs in2 string"},
        {graph("<add name=\"a\" type=\"float\" nodedef=\"ND_multiply_float\"/>\n"),
         "bad.mtlx:4: <add> 'a': nodedef 'ND_multiply_float' is no nodedef of add"},
        {graph("<blur name=\"b\" type=\"color3\"/>\n"),
         "bad.mtlx:4: <blur> 'b': ND_blur_color3 is not available (needs the neighbourhood of the shading point "
         "(a filter over the image), which a ray tracer does not have)"},
        {graph("<time name=\"t\" type=\"float\"/>\n"),
         "bad.mtlx:4: <time> 't': ND_time_float is not available (needs the time of the frame, which scenes do "
         "not give)"},
        {graph("<position name=\"p\" type=\"vector3\">\n  <input name=\"space\" type=\"string\" "
               "value=\"screen\"/>\n</position>\n"),
         "bad.mtlx:5: input 'space' of 'p': value 'screen': expects 'model', 'object' or 'world'"},
        {graph("<position name=\"p\" type=\"vector3\">\n  <input name=\"space\" type=\"integer\" value=\"1\"/>\n"
               "</position>\n"),
         "bad.mtlx:4: <position> 'p': no nodedef of position outputs vector3 with inputs space integer"},
        {graph(sep + "<add name=\"a\" type=\"float\">\n  <input name=\"in1\" type=\"float\" nodename=\"s\" "
                     "output=\"outw\"/>\n</add>\n"),
         "bad.mtlx:6: input 'in1' of 'a': output 'outw': 's' has outputs outr, outg, outb"},
        {graph(sep + "<add name=\"a\" type=\"float\">\n  <input name=\"in1\" type=\"float\" nodename=\"s\"/>\n"
                     "</add>\n"),
         "bad.mtlx:6: input 'in1' of 'a': type 'float' does not match the multioutput output of 's'"},
        {graph(sep + "<output name=\"o\" type=\"multioutput\" nodename=\"s\"/>\n"),
         "bad.mtlx:5: <output> 'o': the root must be a node of one output"},
        // A convert MaterialX does not define is no link of ours either.
        {graph("<constant name=\"f\" type=\"float\"/>\n<convert name=\"c\" type=\"integer\">\n"
               "  <input name=\"in\" type=\"float\" nodename=\"f\"/>\n</convert>\n"),
         "bad.mtlx:5: <convert> 'c': no nodedef of convert outputs integer with inputs in float"},
    };
    for (const auto& [doc, message] : cases) EXPECT_EQ(readError(doc), message) << doc;
}

// Editor positions: our "editor" key in JSON, xpos and ypos (in nominal
// node sizes) in MaterialX, both ways through qdinfo --convert; the tools
// ignore them, and a position that is not a number is refused.
TEST(MaterialXTools, EditorPositionsGoBothWaysAndTheToolsIgnoreThem) {
    // "p" and "f" have positions and "loose" has none, so the test also covers a node that was
    // never placed. The link p.g makes the writer add an extract node between the two.
    const std::string json = qdtest::writeTempFile("placed.json", R"({"nodes": [
        {"name": "p", "type": "qdPattern", "editor": {"pos": [-437, 260]}},
        {"name": "f", "type": "qdFractal", "params": {"distortion": {"link": "p.g"}}, "editor": {"pos": [0.5, -33]}},
        {"name": "loose", "type": "qdFlake"}], "root": "f"})");
    const std::string mtlx = convertToMaterialX(json, "placed.mtlx");
    const std::string text = qdtest::readFile(mtlx);
    // A nominal node is 200 wide and 100 high: -437 / 200 = -2.185 and 260 / 100 = 2.6. For "f",
    // 0.5 / 200 = 0.0025 and -33 / 100 = -0.33.
    EXPECT_NE(text.find(R"(<qdPattern name="p" type="color3" xpos="-2.185" ypos="2.6")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(<qdFractal name="f" type="color3" xpos="0.0025" ypos="-0.33")"), std::string::npos) << text;
    // A node without a position gets no xpos or ypos at all; writing zeros would turn "not placed"
    // into a place at the origin.
    EXPECT_NE(text.find(R"(<qdFlake name="loose" type="vector3" />)"), std::string::npos) << text;
    // The extract between p and f is plumbing: it has no place of its own.
    EXPECT_EQ(text.find(R"(<extract name="f_distortion_extract" type="float" xpos)"), std::string::npos) << text;

    const std::string back = qdtest::writeTempFile("placed.back.json", "");
    const auto run = qdtest::runTool("qdinfo", {"--convert", mtlx, back});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json nodes = readJsonFile(back)["nodes"];
    // The positions are scaled back, for example -2.185 * 200 = -437, and have to come back
    // exactly, without a trace of the division.
    EXPECT_EQ(nodes[0]["editor"], Json::parse(R"({"pos": [-437.0, 260.0]})"));
    EXPECT_EQ(nodes[1]["editor"], Json::parse(R"({"pos": [0.5, -33.0]})"));
    // The missing position stays missing: no "editor" key is made up for "loose" on the way back.
    EXPECT_FALSE(nodes[2].contains("editor"));
    // Loading ignores them: the placed network evaluates as the bare one.
    const auto placed = qdtest::runTool("qdshade", {json}, "{\"P\": [0.3, 0.2, 0.1]}\n");
    // The same three nodes, link and root as above without their "editor" keys, shaded at the same
    // point, so the positions are the one thing that could make the outputs differ.
    const auto bare = qdtest::runTool("qdshade", {qdtest::writeTempFile("bare.json", R"({"nodes": [
        {"name": "p", "type": "qdPattern"}, {"name": "f", "type": "qdFractal", "params": {"distortion": {"link": "p.g"}}},
        {"name": "loose", "type": "qdFlake"}], "root": "f"})")}, "{\"P\": [0.3, 0.2, 0.1]}\n");
    ASSERT_EQ(placed.status, 0) << placed.err;
    EXPECT_EQ(placed.out, bare.out);

    // The whole text has to be one finite number: a word, an empty text, a value out of range,
    // "nan" and a leading space are all refused. Parameter values are less strict, as "nan" in the
    // JSON networks above shows.
    for (const char* bad : {"x", "", "1e999", "nan", " 1"})
        EXPECT_EQ(readError(graph(std::string("<qdFractal name=\"f\" type=\"color3\" ypos=\"") + bad + "\"/>\n")),
                  std::string("bad.mtlx:4: <qdFractal> 'f': ypos '") + bad + "': expects a number")
            << bad;
}

TEST(MaterialXErrors, ToolsExitWithStatusTwoAndWriteNothing) {
    const std::string bad = qdtest::writeTempFile(
        "bad.mtlx", graph("<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"mask\" type=\"float\" value=\"x\"/>\n"
                          "</qdRemapFloat>\n"));
    const auto shade = qdtest::runTool("qdshade", {bad}, "{}\n");
    EXPECT_EQ(shade.status, 2);
    // The message starts with the tool's name and then the path as it was given on the command
    // line, followed by the line number.
    EXPECT_EQ(shade.err, "qdshade: " + bad + ":5: input 'mask' of 'a': value 'x': expects a number\n");
    // The refusal comes before any result is printed, so a program reading standard output gets
    // nothing and not a partial answer.
    EXPECT_TRUE(shade.out.empty());
    // Built by hand and not through writeTempFile, which would create the file and so defeat the
    // check below that the failed conversion leaves no output behind.
    const std::string out = fs::path(bad).parent_path().string() + "/never.json";
    const auto convert = qdtest::runTool("qdinfo", {"--convert", bad, out});
    EXPECT_EQ(convert.status, 2);
    EXPECT_NE(convert.err.find(":5: input 'mask'"), std::string::npos) << convert.err;
    EXPECT_FALSE(fs::exists(out));
    // A scene naming a bad or missing node file.
    const std::string scene = qdtest::writeTempFile("scene.json", R"({"nodes": "bad.mtlx", "objects": []})");
    const auto render = qdtest::runTool("qdrender", {"--quiet", scene});
    EXPECT_EQ(render.status, 2);
    // Searched for and not compared as a whole, so the test does not depend on how qdrender writes
    // the folder in front of the file name.
    EXPECT_NE(render.err.find("bad.mtlx:5: input 'mask' of 'a'"), std::string::npos) << render.err;
    // No test here writes a "none.mtlx", so this case reaches the failure to open the file, where
    // the one before it fails on the contents.
    const std::string missing = qdtest::writeTempFile("missing.json", R"({"nodes": "none.mtlx", "objects": []})");
    const auto none = qdtest::runTool("qdrender", {"--quiet", missing});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("none.mtlx: cannot read the file"), std::string::npos) << none.err;
}

}  // namespace
