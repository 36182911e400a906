// MaterialX documents as MaterialX's tools write them: colour spaces, units,
// 1.38 documents, nodegraphs with interfaces, materials, geometric
// defaults; the conversion keeping names and order; their faults.
#include <cmath>
#include <filesystem>

#include "materialx/materialx.h"
#include "testing.h"

namespace {

using namespace qdhost;

// Reads the text under the file name doc.mtlx, which is why the expected messages below begin with
// that name. An empty material names none: a document with a single material then still takes that
// one's shader as root, while one with several gets no root, as the tests on kLooks and on M_a and
// M_b check.
Json read(const std::string& text, const std::string& material = "") {
    return qdmtlx::networkJson(text, qdtest::registry(), "doc.mtlx", true, material);
}

// Gives the message of the InputError that reading throws, or an empty string when the document
// reads. Comparing with "" is therefore how a test asserts that a document is accepted. Only
// InputError is caught, so an exception unrelated to it escapes and fails the test instead of
// passing for a message.
std::string readError(const std::string& text, const std::string& material = "") {
    try {
        read(text, material);
    } catch (const InputError& e) {
        return e.what();
    }
    return "";
}

std::string document(const std::string& attributes, const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\"" + attributes + ">\n" + body + "</materialx>\n";
}

// The parameters of node `name` in a read document.
Json paramsOf(const Json& doc, const std::string& name) {
    // A node found without parameters gives an empty object, so a test can tell it from a missing
    // node only by the failure recorded below.
    for (const Json& n : doc["nodes"])
        if (n["name"] == name) return n.value("params", Json::object());
    // ADD_FAILURE records the fault and lets the function go on to return an empty object, so the
    // caller's own comparison still runs and fails with its own message as well.
    ADD_FAILURE() << "no node " << name << " in " << doc.dump();
    return Json::object();
}

// Compares three channels to within 2e-5, enough to tell an sRGB decode of 0.5 (0.2140) from a
// plain 2.2 gamma (0.2176).
void expectTriple(const Json& value, float r, float g, float b, const std::string& what) {
    // Guards the indexing below against a missing or scalar value. A fatal assertion returns from
    // this helper only, so the calling test goes on, and in a loop the remaining cases are still
    // checked.
    ASSERT_TRUE(value.is_array() && value.size() == 3) << what << ": " << value.dump();
    EXPECT_NEAR(value[0].get<double>(), r, 2e-5) << what;
    EXPECT_NEAR(value[1].get<double>(), g, 2e-5) << what;
    EXPECT_NEAR(value[2].get<double>(), b, 2e-5) << what;
}

// The sRGB decoding curve, written out here so that the expected values do not come from the code
// under test. It is linear up to 0.04045 and a shifted power above: 0.5 gives (0.555 / 1.055) ^
// 2.4, about 0.2140.
float srgbToLinear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// ---------------------------------------------------------------------------
// Colour spaces

TEST(MaterialXColourSpaces, ConstantColoursConvertToSceneLinearFromTheNearestScope) {
    // ACEScg's primaries in Rec.709: the first column of the ACES AP1 to
    // Rec.709 matrix (D60 to D65 by Bradford), as the ACES documents publish it.
    const float ap1Red[3] = {1.70505f, -0.13026f, -0.02400f};
    // The three curves give clearly different results for 0.5: about 0.2140 for sRGB, 0.2176 for
    // gamma 2.2 and 0.2872 for gamma 1.8. A case that took its colour space from the wrong scope
    // would miss its expected value by far more than the tolerance.
    const float half = srgbToLinear(0.5f), gamma22 = std::pow(0.5f, 2.2f), gamma18 = std::pow(0.5f, 1.8f);
    struct Case {
        // The four scopes nest from the outside in, and the innermost one that is set decides. An
        // input marked lin_rec709 under an srgb_texture document keeps its 0.5, and a graph marked
        // "none" cancels the document's acescg, so 1, 0, 0 comes back unchanged.
        std::string document, graph, node, input;  // colorspace attributes at each scope ("" none)
        std::string value;
        float expected[3];
    } cases[] = {
        {"", "", "", "", "0.5, 0.5, 0.5", {0.5f, 0.5f, 0.5f}},
        {"lin_rec709", "", "", "", "0.5, 0.25, 1", {0.5f, 0.25f, 1}},
        {"srgb_texture", "", "", "", "0.5, 0.5, 0.5", {half, half, half}},
        {"lin_rec709", "", "", "srgb_texture", "0.5, 0.5, 0.5", {half, half, half}},
        {"srgb_texture", "", "", "lin_rec709", "0.5, 0.5, 0.5", {0.5f, 0.5f, 0.5f}},
        {"lin_rec709", "g22_rec709", "", "", "0.5, 0.5, 0.5", {gamma22, gamma22, gamma22}},
        {"lin_rec709", "", "g18_rec709", "", "0.5, 0.5, 0.5", {gamma18, gamma18, gamma18}},
        {"acescg", "", "", "", "1, 0, 0", {ap1Red[0], ap1Red[1], ap1Red[2]}},
        {"lin_ap1", "", "", "", "1, 0, 0", {ap1Red[0], ap1Red[1], ap1Red[2]}},
        {"acescg", "none", "", "", "1, 0, 0", {1, 0, 0}},
        {"raw", "", "", "", "0.5, 0.5, 0.5", {0.5f, 0.5f, 0.5f}},
    };
    // An unset scope leaves the attribute out altogether instead of writing an empty one, so the
    // reader has to look further out. The leading space lets the result follow a tag or a name
    // directly.
    const auto attr = [](const std::string& v) { return v.empty() ? std::string() : " colorspace=\"" + v + "\""; };
    for (const Case& c : cases) {
        // The node sits inside a nodegraph so that all four scopes can be set independently. The
        // same node and input serve each case; only the attributes and the value change.
        const std::string doc = document(
            attr(c.document), "<nodegraph name=\"g\"" + attr(c.graph) + ">\n<qdRemapColor name=\"r\" type=\"color3\"" +
                                  attr(c.node) + ">\n  <input name=\"input\" type=\"color3\" value=\"" + c.value + "\"" +
                                  attr(c.input) + "/>\n</qdRemapColor>\n</nodegraph>\n");
        // The ACEScg red lies outside Rec.709, so two of its expected channels are negative: the
        // conversion must not clamp. The whole document is passed as the label, which shows on
        // failure which combination of scopes went wrong.
        expectTriple(paramsOf(read(doc), "r")["input"], c.expected[0], c.expected[1], c.expected[2], doc);
    }
    // Colour is converted, data is not: a float or vector keeps its value in any space.
    const Json data = read(document(" colorspace=\"srgb_texture\"", "<qdRemapFloat name=\"f\" type=\"float\">\n"
                                    "  <input name=\"input\" type=\"float\" value=\"0.5\"/>\n</qdRemapFloat>\n"));
    // An exact comparison is possible because nothing may touch the number; had the document's
    // space been applied to it, 0.5 would have come out near 0.214.
    EXPECT_EQ(paramsOf(data, "f")["input"], 0.5);
}

// Renders the same texture at the same point with and without a colour space, then applies the
// sRGB curve to the first result to predict the second. No texel value has to be written into the
// test, so the texture may change as long as the sampled texel stays bright enough.
TEST(MaterialXColourSpaces, AColourImageReadsItsFileInItsColourSpace) {
    // The path is joined to QD_SOURCE_DIR by literal concatenation, so the build must define that
    // macro as a string literal. Starting from the source directory also keeps the path valid for
    // a document written to a temporary file.
    const std::string texture = QD_SOURCE_DIR "/examples/scenes/lookdev/ground.tx";  // 8-bit sRGB-encoded
    // The type is used for both the image node and the document's output, so one helper covers the
    // colour and the float reading. The attributes go on the materialx element, which makes the
    // image inherit its colour space from the outermost scope.
    const auto shade = [&](const std::string& attributes, const std::string& type) {
        const std::string doc = qdtest::writeTempFile(
            "image.mtlx", document(attributes, "<image name=\"img\" type=\"" + type + "\">\n"
                                               "  <input name=\"file\" type=\"filename\" value=\"" + texture +
                                               "\"/>\n</image>\n"
                                               "<output name=\"out\" type=\"" + type + "\" nodename=\"img\"/>\n"));
        const auto run = qdtest::runTool("qdshade", {doc}, "{\"u\": 0.3, \"v\": 0.6}\n");
        EXPECT_EQ(run.status, 0) << run.err;
        const Json out = Json::parse(run.out)["out"];
        // A float output is a bare number and a colour an array. Wrapping the number lets callers
        // index both the same way, with [0] for the float.
        return out.is_array() ? out : Json::array({out});
    };
    // With no colour space in any scope the file's values come through undecoded, which makes this
    // run the reference for the other two.
    const Json stored = shade("", "color3");
    const Json srgb = shade(" colorspace=\"srgb_texture\"", "color3");
    // Fatal, because the loop below indexes three channels.
    ASSERT_EQ(stored.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        // Near black, the stored and the decoded value are both close to zero and would agree
        // within the tolerance even if nothing were decoded. At 0.05 the curve already gives about
        // 0.004, a difference far above 2e-4.
        EXPECT_GT(stored[k].get<double>(), 0.05) << "a texel dark enough to hide the curve";
        EXPECT_NEAR(srgb[k].get<double>(), srgbToLinear(stored[k].get<float>()), 2e-4) << k;
    }
    // A float image is data: the document's colour space leaves it as stored.
    EXPECT_NEAR(shade(" colorspace=\"srgb_texture\"", "float")[0].get<double>(), stored[0].get<double>(), 1e-6);
}

// Follows a file name and its colour space from the document to JSON, into a network, out to a new
// document and back to JSON, where the result must equal the first reading.
TEST(MaterialXColourSpaces, AFileKeepsItsPrefixAndColourSpaceThroughTheWriter) {
    const std::string doc = document(" colorspace=\"srgb_texture\" fileprefix=\"textures/\"",
                                     "<nodegraph name=\"looks\" fileprefix=\"wood/\">\n"
                                     "<tiledimage name=\"t\" type=\"color3\">\n"
                                     "  <input name=\"file\" type=\"filename\" value=\"grain.tx\"/>\n"
                                     "</tiledimage>\n<image name=\"n\" type=\"vector3\">\n"
                                     "  <input name=\"file\" type=\"filename\" value=\"normal.tx\" colorspace=\"raw\"/>\n"
                                     "</image>\n</nodegraph>\n");
    const Json json = read(doc);
    // The nearest fileprefix replaces the outer one and is not appended to it: the graph's wood/
    // gives wood/grain.tx, with no textures/ in front. The colour space comes from the document
    // element and turns into a parameter beside the file, since the image is a color3.
    EXPECT_EQ(paramsOf(json, "t"), Json::parse(R"({"file": "wood/grain.tx", "colorspace": "srgb_texture"})"));
    EXPECT_EQ(paramsOf(json, "n"), Json::parse(R"({"file": "wood/normal.tx"})"));  // data has no colour space
    // Only the nodes are loaded, with no root, because the document names neither a material nor
    // an output. The writer below is accordingly given a null root, along with the graph name the
    // document used.
    Network network(qdtest::registry());
    loadNodes(read(doc)["nodes"], network, "doc");
    const std::string written = qdmtlx::networkDocument(network, nullptr, "looks");
    // The prefix has become part of the value, so the written document needs no fileprefix, and
    // the colour space stands on the file input itself.
    EXPECT_NE(written.find(R"(<input name="file" type="filename" value="wood/grain.tx" colorspace="srgb_texture" />)"),
              std::string::npos)
        << written;
    // In JSON the colour space is a parameter of its own; written as an input of that name it
    // would be no input of the MaterialX node. It has to go back to being an attribute.
    EXPECT_EQ(written.find("name=\"colorspace\""), std::string::npos) << written;
    EXPECT_EQ(read(written), json);
}

// ---------------------------------------------------------------------------
// Units

TEST(MaterialXUnits, DistancesAndAnglesConvertToTheUnitTheNodeReads) {
    struct Case {
        // The expected value is JSON so that one table holds both shapes: a braced pair builds an
        // array for a vector2 input, and a plain number serves a float. The comparison below
        // branches on that shape. The factors are plain: 50 centimeters are 0.5 and 10 inches are
        // 0.254.
        std::string node, input, type, value, unit;
        Json expected;
    } cases[] = {
        // Distances to the scene's meter.
        {"tiledimage", "realworldimagesize", "vector2", "50, 200", "centimeter", {0.5, 2.0}},
        {"tiledimage", "realworldtilesize", "vector2", "10, 10", "inch", {0.254, 0.254}},
        {"tiledimage", "realworldimagesize", "vector2", "1, 1", "meter", {1.0, 1.0}},
        // Angles to the nodedef's degrees.
        {"rotate2d", "amount", "float", "3.14159265", "radian", 180.0},
        {"rotate2d", "amount", "float", "90", "degree", 90.0},
    };
    for (const Case& c : cases) {
        // The output type has to be one the node offers: rotate2d turns a vector2, and the other
        // node in the table is an image read as color3.
        const std::string out = c.node == "rotate2d" ? "vector2" : "color3";
        const std::string doc = document("", "<" + c.node + " name=\"n\" type=\"" + out + "\">\n  <input name=\"" +
                                                 c.input + "\" type=\"" + c.type + "\" value=\"" + c.value +
                                                 "\" unit=\"" + c.unit + "\"/>\n</" + c.node + ">\n");
        const Json got = paramsOf(read(doc), "n")[c.input];
        if (c.expected.is_array()) {
            // The size is checked first, since the loop runs over the elements of the result and
            // indexes the expected ones alongside.
            ASSERT_EQ(got.size(), c.expected.size()) << doc;
            for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k].get<double>(), c.expected[k].get<double>(), 1e-5) << doc;
        } else {
            // The angle is allowed a wider error than the distances: single-precision numbers near
            // 180 are about 1.5e-5 apart, so 1e-5 would be finer than one step.
            EXPECT_NEAR(got.get<double>(), c.expected.get<double>(), 1e-4) << doc;
        }
    }
}

// ---------------------------------------------------------------------------
// Nodegraphs, materials, geometric defaults, 1.38

// A document in the way an editor writes one: interface inputs (one read
// from the geometry while unset), a nested graph whose inputs take the outer
// graph's, a graph of two outputs bound to a surface's inputs with
// nodegraph= and output=, and a material. (MaterialX's validator asks a
// surfaceshader of the material, which no loaded type gives yet: the lit
// surface stands in; examples/scenes/materialx-tools.mtlx is the validated
// document.)
const char* const kLooks = R"(<?xml version="1.0"?>
<materialx version="1.39" colorspace="lin_rec709">
  <nodegraph name="NG_stone" xpos="-2" ypos="1" uiname="Stone">
    <input name="tint" type="color3" value="0.5, 0.5, 0.5" colorspace="srgb_texture" uifolder="Colour"/>
    <input name="scale" type="float" value="4" uimin="0" uimax="10"/>
    <input name="coords" type="vector2" defaultgeomprop="UV0"/>
    <input name="unused" type="float"/>
    <nodegraph name="pattern">
      <input name="frequency" type="float" interfacename="scale"/>
      <input name="at" type="vector2" interfacename="coords"/>
      <multiply name="scaled" type="vector2">
        <input name="in1" type="vector2" interfacename="at"/>
        <input name="in2" type="float" interfacename="frequency"/>
      </multiply>
      <checkerboard name="checks" type="color3">
        <input name="texcoord" type="vector2" nodename="scaled"/>
      </checkerboard>
      <output name="out" type="color3" nodename="checks"/>
    </nodegraph>
    <multiply name="tinted" type="color3">
      <input name="in1" type="color3" nodegraph="pattern"/>
      <input name="in2" type="color3" interfacename="tint"/>
    </multiply>
    <dotproduct name="scaled" type="float">
      <input name="in1" type="vector3" value="1, 0, 0"/>
      <input name="in2" type="vector3" value="0.25, 0, 0"/>
    </dotproduct>
    <add name="grey" type="float">
      <input name="in1" type="float" nodename="scaled"/>
      <input name="in2" type="float" interfacename="unused"/>
    </add>
    <output name="base_color" type="color3" nodename="tinted"/>
    <output name="specular" type="float" nodename="grey"/>
  </nodegraph>
  <qdsLitSurface name="SR_stone" type="color3">
    <input name="diffuseColor" type="color3" nodegraph="NG_stone" output="base_color"/>
    <input name="specularWeight" type="float" nodegraph="NG_stone" output="specular"/>
  </qdsLitSurface>
  <surfacematerial name="M_stone" type="material">
    <input name="surfaceshader" type="surfaceshader" nodename="SR_stone"/>
  </surfacematerial>
  <look name="L_default">
    <materialassign name="MA_stone" material="M_stone" geom="/stone"/>
  </look>
</materialx>
)";

// Checks the flattening twice: first the structure of the converted network, by names, links and
// parameters, then its meaning, by shading it against a hand-flattened equivalent.
TEST(MaterialXNodegraphs, InterfacesNestedGraphsAndOutputsFlattenIntoOneNetwork) {
    const Json doc = read(kLooks);
    // Names kept where unique; the two 'scaled' take their graphs' paths.
    std::vector<std::string> names;
    for (const Json& n : doc["nodes"]) names.push_back(n["name"]);
    // The order is part of the contract: nodes follow the document, with the nested graph's nodes
    // where that graph stands, and the node made for the geometric default comes last. Graphs,
    // outputs, the material and the look leave no nodes of their own.
    EXPECT_EQ(names, (std::vector<std::string>{"NG_stone_pattern_scaled", "checks", "tinted", "NG_stone_scaled", "grey",
                                               "SR_stone", "geomprop_UV0"}));
    EXPECT_EQ(doc["root"], "SR_stone");  // the material's shader
    // The assignment keeps its material and geometry; its own name, MA_stone, is not carried over.
    EXPECT_EQ(qdmtlx::documentMaterials(kLooks, qdtest::registry(), "doc.mtlx"),
              Json::parse(R"({"materials": {"M_stone": "SR_stone"},
                              "looks": {"L_default": [{"material": "M_stone", "geom": "/stone"}]}})"));
    // Interface values reach the inner inputs, converted from their colour
    // space; an unset one with a geometric default reads the geometry; one
    // with neither leaves its input unset.
    EXPECT_EQ(paramsOf(doc, "NG_stone_pattern_scaled"),
              Json::parse(R"({"in1": {"link": "geomprop_UV0"}, "in2": 4.0})"));
    // The tint carries its own colour space, which overrides the document's lin_rec709, so its 0.5
    // arrives as about 0.2140. The shading comparison at the end uses the same factor.
    const float t = srgbToLinear(0.5f);
    expectTriple(paramsOf(doc, "tinted")["in2"], t, t, t, "tint");
    // The multiply names only the nodegraph, which is enough because that graph has a single
    // output. The link goes straight to the node behind the output.
    EXPECT_EQ(paramsOf(doc, "tinted")["in1"], Json::parse(R"({"link": "checks"})"));
    // The name 'scaled' is looked up in the graph the node belongs to, so it finds the dot product
    // and not the multiply inside the nested graph. The second input is absent from the parameters
    // because 'unused' has neither a value nor a geometric default.
    EXPECT_EQ(paramsOf(doc, "grey"), Json::parse(R"({"in1": {"link": "NG_stone_scaled"}})"));
    // NG_stone has two outputs, so here output= decides: base_color leads to 'tinted' and specular
    // to 'grey'.
    EXPECT_EQ(paramsOf(doc, "SR_stone"),
              Json::parse(R"({"diffuseColor": {"link": "tinted"}, "specularWeight": {"link": "grey"}})"));
    EXPECT_EQ(doc["nodes"].back()["type"], "ND_texcoord_vector2");

    // The flattened network shades as the same arithmetic written flat.
    const std::string flat = qdtest::writeTempFile("flat.mtlx", document("", R"(<nodegraph name="g">
  <texcoord name="uv" type="vector2"/>
  <multiply name="s" type="vector2"><input name="in1" type="vector2" nodename="uv"/><input name="in2" type="float" value="4"/></multiply>
  <checkerboard name="c" type="color3"><input name="texcoord" type="vector2" nodename="s"/></checkerboard>
  <output name="out" type="color3" nodename="c"/>
</nodegraph>
)"));
    // Cuts from the start of the material to the end of the look, where 7 is the length of the
    // closing look tag, and puts a document output in their place. That binds base_color to 'out',
    // the name the flat document uses too, and leaves the closing materialx tag alone.
    const std::string checks = qdtest::writeTempFile("checks.mtlx", std::string(kLooks).replace(
        std::string(kLooks).find("<surfacematerial"), std::string(kLooks).find("</look>") + 7 - std::string(kLooks).find("<surfacematerial"),
        "<output name=\"out\" type=\"color3\" nodegraph=\"NG_stone\" output=\"base_color\"/>"));
    // One sample per line, and one result line is expected for each. The pattern scales the
    // coordinates by 4, so the first sample reaches the checkerboard at 0.4, 0.4 and the third at
    // 1.2, 1.8.
    const std::string samples = "{\"u\": 0.1, \"v\": 0.1}\n{\"u\": 0.2, \"v\": 0.1}\n{\"u\": 0.3, \"v\": 0.45}\n";
    const auto a = qdtest::runTool("qdshade", {flat}, samples);
    const auto b = qdtest::runTool("qdshade", {checks}, samples);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    std::istringstream la(a.out), lb(b.out);
    int lines = 0;
    // The loop ends with the shorter of the two outputs, so on its own it would pass on empty
    // ones. The count checked after it makes sure all three samples were compared.
    for (std::string x, y; std::getline(la, x) && std::getline(lb, y); ++lines) {
        const Json ox = Json::parse(x)["out"], oy = Json::parse(y)["out"];
        // The looks document multiplies the pattern by the converted tint and the flat one does
        // not, hence the factor of about 0.2140 on the flat side.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(oy[k].get<double>(), ox[k].get<double>() * t, 1e-6) << lines;
    }
    EXPECT_EQ(lines, 3);
}

// Reads one document with and without a material name, which separates the two uses: a library of
// shaders kept whole, and a single look reduced to what it needs.
TEST(MaterialXNodegraphs, AMaterialNamedAmongSeveralIsTheRootAndKeepsOnlyWhatItReads) {
    const std::string two = document("", R"(<constant name="a" type="color3"><input name="value" type="color3" value="1, 0, 0"/></constant>
<constant name="b" type="color3"><input name="value" type="color3" value="0, 1, 0"/></constant>
<qdsLitSurface name="SR_a" type="color3"><input name="diffuseColor" type="color3" nodename="a"/></qdsLitSurface>
<qdsLitSurface name="SR_b" type="color3"><input name="diffuseColor" type="color3" nodename="b"/></qdsLitSurface>
<surfacematerial name="M_a" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR_a"/></surfacematerial>
<surfacematerial name="M_b" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR_b"/></surfacematerial>
)");
    // None named: every node, no root (a scene's objects name their shaders).
    const Json all = read(two);
    // The four are the two constants and the two surfaces; materials are not counted as nodes.
    EXPECT_EQ(all["nodes"].size(), 4u);
    EXPECT_FALSE(all.contains("root"));
    const Json b = read(two, "M_b");
    EXPECT_EQ(b["root"], "SR_b");
    // Choosing M_b drops 'a' and 'SR_a', which its shader does not reach, and keeps 'b' ahead of
    // 'SR_b' as in the document. The size check is fatal because the next line indexes the list.
    ASSERT_EQ(b["nodes"].size(), 2u);
    EXPECT_EQ(b["nodes"][0]["name"], "b");
    // Both materials are listed whichever might be chosen, and without a look element there is no
    // "looks" entry at all.
    EXPECT_EQ(qdmtlx::documentMaterials(two, qdtest::registry(), "doc.mtlx"),
              Json::parse(R"({"materials": {"M_a": "SR_a", "M_b": "SR_b"}})"));
    // The wrong name comes from the caller and not from an element, so the message has no line
    // number. It lists the materials there are and suggests the nearest.
    EXPECT_EQ(readError(two, "M_c"), "doc.mtlx: no material 'M_c' (it has 'M_a', 'M_b') (did you mean 'M_a'?)");
}

// Checks the upgrade by its result, not by the nodes it makes: the document is shaded and the
// numbers must match swizzles worked out by hand. Both old forms occur, the swizzle node and the
// channels attribute on a link.
TEST(MaterialXUpgrade, SwizzlesAndChannelsOf138BecomeExtractAndCombine) {
    // Written out in full because the document helper above puts version 1.39 on everything it
    // makes, and the upgrade depends on the version being 1.38.
    const std::string doc = qdtest::writeTempFile("old.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.38">
  <nodegraph name="g">
    <constant name="c" type="color3"><input name="value" type="color3" value="0.1, 0.2, 0.3"/></constant>
    <swizzle name="bgr" type="color3">
      <input name="in" type="color3" nodename="c"/><input name="channels" type="string" value="bgr"/>
    </swizzle>
    <swizzle name="g1g" type="vector3">
      <input name="in" type="color3" nodename="c"/><input name="channels" type="string" value="g1g"/>
    </swizzle>
    <swizzle name="lit" type="color3">
      <input name="in" type="vector3" value="4, 5, 6"/><input name="channels" type="string" value="zx0"/>
    </swizzle>
    <atan2 name="angle" type="float">
      <input name="in1" type="float" value="1"/><input name="in2" type="float" nodename="c" channels="r"/>
    </atan2>
    <add name="sum" type="color3">
      <input name="in1" type="color3" nodename="bgr"/>
      <input name="in2" type="color3" nodename="g1g" channels="zyx"/>
    </add>
    <add name="total" type="color3">
      <input name="in1" type="color3" nodename="sum"/>
      <input name="in2" type="color3" nodename="lit"/>
    </add>
    <combine3 name="result" type="color3">
      <input name="in1" type="float" nodename="total" channels="r"/>
      <input name="in2" type="float" nodename="total" channels="g"/>
      <input name="in3" type="float" nodename="angle"/>
    </combine3>
    <output name="out" type="color3" nodename="result"/>
  </nodegraph>
</materialx>
)");
    // One empty sample is enough to get one line of output: the graph is built from constants and
    // reads nothing from the sample.
    const auto run = qdtest::runTool("qdshade", {doc}, "{}\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // bgr (0.3, 0.2, 0.1) + zyx of (0.2, 1, 0.2) + (6, 4, 0); atan2(1, 0.1).
    const Json out = Json::parse(run.out)["out"];
    // The first two channels come from 'total': 0.3 + 0.2 + 6 = 6.5 and 0.2 + 1 + 4 = 5.2. The
    // third takes the angle directly, about 1.4711, so the blue of 'total' is not used. The digit
    // 1 in a swizzle stands for the constant one and 0 for zero, which is where the 1 and the
    // missing third term come from.
    expectTriple(out, 0.3f + 0.2f + 6, 0.2f + 1 + 4, std::atan2(1.0f, 0.1f), "upgraded");
}

// ---------------------------------------------------------------------------
// Writing

TEST(MaterialXWriting, ConvertKeepsTheGraphNameAndTheInputsOrder) {
    // The inputs are deliberately out of their usual order, with an output range before the input
    // itself, so an order taken from anywhere but the document would show. The blend is given as
    // an index to see it become a name.
    const std::string doc = qdtest::writeTempFile("order.mtlx", document("", R"(  <nodegraph name="looks">
    <qdRemapFloat name="r" type="float">
      <input name="RMPoutputMax" type="float" value="2"/>
      <input name="input" type="float" value="0.5"/>
      <input name="RMPinputMin" type="float" value="0.1"/>
    </qdRemapFloat>
    <qdLayerColor name="l" type="color3">
      <input name="layer1blend" type="integer" value="3"/>
      <input name="layer1a" type="float" nodename="r"/>
    </qdLayerColor>
    <output name="out" type="color3" nodename="l"/>
  </nodegraph>
)"));
    const std::string json = doc + ".json", back = doc + ".back.mtlx";
    // The same command converts both ways: the document to JSON here, and that JSON back to a
    // document further down, so the second file depends on the first.
    ASSERT_EQ(qdtest::runTool("qdinfo", {"--convert", doc, json}).status, 0);
    const std::string text = qdtest::readFile(json);
    // A graph name that is not found gives npos, the largest position, so this comparison fails
    // for a missing name as well as for a late one.
    EXPECT_LT(text.find("\"graph\": \"looks\""), text.find("\"nodes\"")) << text;
    // Document order, not the table's; an integer index of an enumeration read as its name.
    EXPECT_NE(text.find(R"({"RMPoutputMax":2.0,"input":0.5,"RMPinputMin":0.1})"), std::string::npos) << text;
    const std::string blend = "Multiply";  // index 3
    // The index 3 is stored by name, which keeps its meaning visible in the JSON and is the form
    // the writer is checked for below.
    EXPECT_NE(text.find("\"layer1blend\":\"" + blend + "\""), std::string::npos) << text;
    ASSERT_EQ(qdtest::runTool("qdinfo", {"--convert", json, back}).status, 0);
    const std::string written = qdtest::readFile(back);
    EXPECT_NE(written.find("<nodegraph name=\"looks\">"), std::string::npos) << written;
    EXPECT_LT(written.find("\"RMPoutputMax\""), written.find("\"input\""));
    EXPECT_LT(written.find("\"input\""), written.find("\"RMPinputMin\""));
    // The blend comes back as a string input holding the name, not as the integer the first
    // document had. The round trip keeps the meaning and not the spelling.
    EXPECT_NE(written.find(R"(<input name="layer1blend" type="string" value=")" + blend + "\""), std::string::npos)
        << written;
}

// ---------------------------------------------------------------------------
// Faults

TEST(MaterialXDocumentErrors, OneClearMessageAtTheElement) {
    // Takes exactly one line with its newline, which matters for the line numbers expected in the
    // cases that use it.
    const std::string remap = "<qdRemapFloat name=\"a\" type=\"float\"/>\n";
    const std::pair<std::string, std::string> cases[] = {
        {"<materialx version=\"1.40\">\n</materialx>\n",
         "doc.mtlx:1: <materialx>: version '1.40': MaterialX 1.39 documents are read, and 1.38 ones upgraded"},
        {"<materialx version=\"1.39\" namespace=\"lib\">\n</materialx>\n",
         "doc.mtlx:1: <materialx>: unsupported attribute 'namespace': names in a namespace are not read"},
        {document(" colorspace=\"acescgg\"", "<qdRemapColor name=\"c\" type=\"color3\">\n"
                                              "  <input name=\"input\" type=\"color3\" value=\"1, 1, 1\"/>\n</qdRemapColor>\n"),
         "doc.mtlx:4: input 'input' of 'c': colour space 'acescgg' is not in qd-default (built in) (did you mean "
         "'acescg'?)"},
        {document("", "<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"input\" type=\"float\" value=\"1\" "
                      "colorspace=\"srgb_texture\"/>\n</qdRemapFloat>\n"),
         "doc.mtlx:4: input 'input' of 'a': colorspace on a float input: only colours and files have one"},
        {document("", "<nodegraph name=\"g\" nodedef=\"ND_custom\">\n</nodegraph>\n"),
         "doc.mtlx:3: <nodegraph> 'g': a nodegraph implementing 'ND_custom' defines a node type, which documents do "
         "not add here: compound nodegraphs are read"},
        {document("", "<nodegraph name=\"g\">\n<input name=\"scale\" type=\"float\" value=\"1\"/>\n"
                      "<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"input\" type=\"float\" "
                      "interfacename=\"scal\"/>\n</qdRemapFloat>\n</nodegraph>\n"),
         "doc.mtlx:6: input 'input' of 'a': nodegraph 'g' has no input 'scal' (did you mean 'scale'?)"},
        {document("", "<nodegraph name=\"g\">\n<input name=\"scale\" type=\"color3\" value=\"1, 1, 1\"/>\n"
                      "<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"input\" type=\"float\" "
                      "interfacename=\"scale\"/>\n</qdRemapFloat>\n</nodegraph>\n"),
         "doc.mtlx:6: input 'input' of 'a': type 'float' does not match the color3 interface input 'scale'"},
        {document("", "<nodegraph name=\"g\">\n" + remap + "<output name=\"o\" type=\"float\" nodename=\"a\"/>\n"
                      "<output name=\"p\" type=\"float\" nodename=\"a\"/>\n</nodegraph>\n" +
                      "<qdRemapFloat name=\"b\" type=\"float\">\n  <input name=\"input\" type=\"float\" "
                      "nodegraph=\"g\"/>\n</qdRemapFloat>\n<output name=\"out\" type=\"float\" nodename=\"b\"/>\n"),
         "doc.mtlx:9: input 'input' of 'b': nodegraph 'g' has outputs 'o', 'p': name one with output="},
        {document("", "<nodegraph name=\"stone\">\n" + remap + "<output name=\"o\" type=\"float\" nodename=\"a\"/>\n"
                      "</nodegraph>\n<qdRemapFloat name=\"b\" type=\"float\">\n  <input name=\"input\" type=\"float\" "
                      "nodegraph=\"stnoe\" output=\"o\"/>\n</qdRemapFloat>\n"),
         "doc.mtlx:8: input 'input' of 'b': no nodegraph 'stnoe' (did you mean 'stone'?)"},
        {document("", "<nodegraph name=\"g\">\n<input name=\"uv\" type=\"vector2\" defaultgeomprop=\"UV1\"/>\n"
                      "<image name=\"i\" type=\"color3\">\n  <input name=\"texcoord\" type=\"vector2\" "
                      "interfacename=\"uv\"/>\n</image>\n</nodegraph>\n"),
         "doc.mtlx:6: input 'texcoord' of 'i': geometric property 'UV1' is none of 'Bobject', 'Bworld', 'Nobject', "
         "'Nworld', 'Pobject', 'Pworld', 'Tobject', 'Tworld', 'UV0' (did you mean 'UV0'?)"},
        {document("", "<rotate2d name=\"r\" type=\"vector2\">\n  <input name=\"amount\" type=\"float\" value=\"1\" "
                      "unit=\"radians\"/>\n</rotate2d>\n"),
         "doc.mtlx:4: input 'amount' of 'r': unit 'radians' is no angle unit (did you mean 'radian'?)"},
        {document("", "<qdRemapFloat name=\"a\" type=\"float\">\n  <input name=\"input\" type=\"float\" value=\"1\" "
                      "unit=\"degree\"/>\n</qdRemapFloat>\n"),
         "doc.mtlx:4: input 'input' of 'a': unit 'degree': the input declares no angle unit to convert to"},
        {document("", remap + "<qdRemapFloat name=\"b\" type=\"float\">\n  <input name=\"input\" type=\"float\" "
                      "nodename=\"a\" unit=\"meter\"/>\n</qdRemapFloat>\n"),
         "doc.mtlx:5: input 'input' of 'b': a unit on a linked input is not converted: give the unit to the value"},
        {"<materialx version=\"1.38\">\n<swizzle name=\"s\" type=\"vector2\">\n  <input name=\"in\" type=\"color3\" "
         "value=\"1, 2, 3\"/>\n  <input name=\"channels\" type=\"string\" value=\"rq\"/>\n</swizzle>\n</materialx>\n",
         "doc.mtlx:2: <swizzle> 's': channel 'q' is not one of a color3"},
        {"<materialx version=\"1.38\">\n<normalmap name=\"n\" type=\"vector3\">\n  <input name=\"space\" "
         "type=\"string\" value=\"object\"/>\n</normalmap>\n</materialx>\n",
         "doc.mtlx:3: input 'space' of 'n': an object-space normal map has no MaterialX 1.39 normalmap"},
        {document("", remap + "<surfacematerial name=\"m\" type=\"material\">\n  <input name=\"surfaceshader\" "
                      "type=\"surfaceshader\" nodename=\"a\"/>\n  <input name=\"displacementshader\" "
                      "type=\"displacementshader\" nodename=\"a\"/>\n</surfacematerial>\n"),
         "doc.mtlx:6: input 'displacementshader' of 'm': displacement is not rendered"},
        {document("", "<look name=\"L\">\n  <materialassign name=\"a\" material=\"M\" geom=\"/x\"/>\n</look>\n"),
         "doc.mtlx:4: <materialassign> 'a': no material 'M'"},
        {document("", "<look name=\"L\">\n  <visibility name=\"v\"/>\n</look>\n"),
         "doc.mtlx:4: <visibility> 'v': unsupported element: a look's material assignments are read"},
        {document("", "<add name=\"a\" type=\"float\" nodedef=\"ND_add_flaot\"/>\n"),
         "doc.mtlx:3: <add> 'a': nodedef 'ND_add_flaot' is no nodedef of add (did you mean 'ND_add_float'?)"},
        {document("", "<open_pbr_surfce name=\"s\" type=\"surfaceshader\"/>\n"),
         "doc.mtlx:3: <open_pbr_surfce> 's': unknown node type 'open_pbr_surfce' (did you mean 'open_pbr_surface'?)"},
        {document("", "<nodegraph name=\"g\">\n" + remap + "</nodegraph>\n<nodegraph name=\"h\">\n" + remap +
                      "</nodegraph>\n<qdRemapFloat name=\"g_a\" type=\"float\"/>\n"),
         "doc.mtlx:9: <qdRemapFloat> 'g_a': its name in the flattened graph is also that of 'a' on line 4"},
        // Surface models read as open_pbr_surface: by their nodedef, and
        // what the translation cannot carry is refused unless at its default.
        {document("", "<standard_surface name=\"s\" type=\"surfaceshader\">\n  <input name=\"bse\" type=\"float\" "
                      "value=\"1\"/>\n</standard_surface>\n"),
         "doc.mtlx:4: input 'bse' of 's': ND_standard_surface_surfaceshader has no such input"},
        {document("", "<gltf_pbr name=\"s\" type=\"surfaceshader\">\n  <input name=\"metallic\" type=\"color3\" "
                      "value=\"1, 1, 1\"/>\n</gltf_pbr>\n"),
         "doc.mtlx:4: input 'metallic' of 's': type 'color3': the input is float"},
        {document("", "<gltf_pbr name=\"s\" type=\"surfaceshader\">\n  <input name=\"anisotropy_strength\" "
                      "type=\"float\" value=\"0.5\"/>\n</gltf_pbr>\n"),
         "doc.mtlx:4: input 'anisotropy_strength' of 's': not rendered (gltf_pbr is read as open_pbr_surface, which "
         "has nothing for it); only its default '0' is accepted"},
        {document("", "<UsdPreviewSurface name=\"s\" type=\"surfaceshader\">\n  <input name=\"useSpecularWorkflow\" "
                      "type=\"integer\" value=\"1\"/>\n</UsdPreviewSurface>\n"),
         "doc.mtlx:4: input 'useSpecularWorkflow' of 's': not rendered (UsdPreviewSurface is read as open_pbr_surface, "
         "which has nothing for it); only its default '0' is accepted"},
        {document("", "<standard_surface name=\"s\" type=\"color3\"/>\n"),
         "doc.mtlx:3: <standard_surface> 's': type 'color3': standard_surface outputs surfaceshader"},
    };
    for (const auto& [doc, message] : cases) EXPECT_EQ(readError(doc), message) << doc;

    // Nesting is bounded (each level is a frame of the reader's): 64 levels
    // read, the 65th is refused where it opens.
    const auto nested = [](int levels) {
        // Builds the opening and the closing tags side by side, so the graphs nest inside one
        // another with a single constant in the innermost. Graph k opens on its own line, 3 + k.
        std::string open, close;
        for (int k = 0; k < levels; ++k) {
            open += "<nodegraph name=\"g" + std::to_string(k) + "\">\n";
            close += "</nodegraph>\n";
        }
        return document("", open + "<constant name=\"c\" type=\"float\"/>\n" + close);
    };
    // Exactly at the limit: an empty message means that all 64 levels were read.
    EXPECT_EQ(readError(nested(64)), "");
    // At their defaults, inputs with nothing to go to read (gltf_pbr's
    // anisotropy, as tools write every input).
    EXPECT_EQ(readError(document("", "<gltf_pbr name=\"s\" type=\"surfaceshader\">\n  <input name=\"anisotropy_strength\" "
                                     "type=\"float\" value=\"0.0\"/>\n</gltf_pbr>\n")),
              "");
    EXPECT_EQ(readError(nested(65)), "doc.mtlx:67: <nodegraph> 'g64': nodegraphs nested deeper than 64");
}

}  // namespace
