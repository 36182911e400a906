// qdinfo's listing, in text and JSON.
#include "param_table.h"

namespace {

using Json = nlohmann::json;

// The table rows give a name, a type and a default, in index order. The shared remap rows are
// spliced in between input and mask, so a change to that block is made in one place for the tests
// that use it.
TEST(Qdinfo, JsonListsParametersInIndexOrderWithDefaults) {
    // value() with a null fallback turns a missing key into a failed comparison instead of an
    // exception.
    EXPECT_EQ(qdtest::qdinfoNode("qdRemapFloat").value("version", Json()), "4.2.12.2");
    qdtest::expectParamTable("qdRemapFloat", "float", std::string(R"([
        ["input", "float", 0.0],)") + qdtest::kRemapRows + R"(,
        ["mask", "float", 1.0]])");
}

TEST(Qdinfo, TextListingAndErrors) {
    // With no arguments qdinfo lists the types it knows, so the test looks for two pieces of text
    // and does not compare a listing that grows with every new node.
    const auto all = qdtest::runTool("qdinfo", {});
    ASSERT_EQ(all.status, 0);
    EXPECT_NE(all.out.find("qdRemapFloat  output float  version 4.2.12.2"), std::string::npos);
    EXPECT_NE(all.out.find("RMPclampEnable"), std::string::npos);

    const auto unknown = qdtest::runTool("qdinfo", {"qdNoSuchNode"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "qdinfo: unknown node type 'qdNoSuchNode'\n");
    // An error goes to the error stream alone, so a script that reads the listing is not handed
    // half of one.
    EXPECT_TRUE(unknown.out.empty());
}

TEST(Qdinfo, PluginDirectoriesComeFirst) {
    const auto run = qdtest::runTool("qdinfo", {"--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good", "--json", "qdTestColor"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json node = Json::parse(run.out)["nodes"][0];
    EXPECT_EQ(node["output"], "RGB");
    // 0.25, 0.5 and 0.75 are exact in binary, so the defaults can be compared for equality after
    // passing through a float.
    EXPECT_EQ(node["params"][0]["default"], Json::parse("[0.25, 0.5, 0.75]"));
}

TEST(Qdinfo, JsonCarriesDocumentationAsNewKeys) {
    // The checks below pick nodes by position and rely on the JSON keeping the order of these four
    // names: remap is 0, the layer node 1, the fixture 2 and the lit surface 3.
    const auto run = qdtest::runTool("qdinfo", {"--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good", "--json",
                                                "qdRemapFloat", "qdLayerColor", "qdTestFloat", "qdsLitSurface"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json doc = Json::parse(run.out);
    const Json& remap = doc["nodes"][0];
    EXPECT_EQ(remap["group"], "adjustment");
    EXPECT_FALSE(remap["description"].get<std::string>().empty());
    const Json& bias = remap["params"][5];
    // Fatal, because the index 5 is fixed in the test: if the parameters are reordered, the checks
    // that follow would be about another one.
    ASSERT_EQ(bias["name"], "RMPbias");
    EXPECT_EQ(bias["widget"], "slider");
    EXPECT_EQ(bias["softMin"], 0.0);
    EXPECT_EQ(bias["softMax"], 1.0);
    // The slider limits are soft, so no hard min may be reported; an editor could take one as a
    // reason to refuse values outside the slider.
    EXPECT_FALSE(bias.contains("min"));
    EXPECT_NE(bias["description"].get<std::string>().find("0.5"), std::string::npos);
    for (const Json& p : remap["params"]) EXPECT_TRUE(p.contains("description")) << p["name"];
    // Parameters carry the group an editor shows them in: the remap block's,
    // and one per layer; a parameter outside any group has no key.
    EXPECT_EQ(bias["group"], "Remap");
    EXPECT_FALSE(remap["params"][0].contains("group"));
    // An enum carries its widget beside the values it always had.
    const Json& blend = doc["nodes"][1]["params"][2];
    EXPECT_EQ(blend["widget"], "enum");
    EXPECT_EQ(blend["values"].size(), 25u);
    EXPECT_EQ(blend["group"], "Layer 1");
    EXPECT_EQ(doc["nodes"][1]["params"][23]["group"], "Layer 8");
    // A type that declares nothing shows no documentation keys at all.
    const Json& plain = doc["nodes"][2];
    EXPECT_FALSE(plain.contains("description") || plain.contains("group"));
    for (const Json& p : plain["params"])
        for (const char* key : {"description", "group", "widget", "min", "max", "softMin", "softMax"})
            EXPECT_FALSE(p.contains(key)) << p["name"] << " " << key;
    // The host's own types are documented on the same frame.
    const Json& lit = doc["nodes"][3];
    EXPECT_EQ(lit["group"], "shader");
    for (const Json& p : lit["params"]) EXPECT_TRUE(p.contains("description")) << p["name"];
}

TEST(Qdinfo, TextShowsDescriptionGroupAndRanges) {
    const auto run = qdtest::runTool("qdinfo", {"qdGaborNoise"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    // Cuts the output at newlines and drops them. For ab and cd on two lines, the first piece runs
    // from 0 to 2, the second from 3 to 5, and at = 6 ends the loop.
    for (size_t at = 0; at < run.out.size();) {
        const size_t end = run.out.find('\n', at);
        lines.push_back(run.out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("qdGaborNoise  output RGB", 0), 0u);
    EXPECT_EQ(lines[1].rfind("  Sparse-convolution Gabor noise", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "  group: texture");
    // Each parameter line is followed by its notes: description, ranges, widget.
    bool found = false;
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
        // The blanks on both sides pick out the parameter's own line. The note below it also
        // contains the word, but followed by a full stop, so it does not match. The loop bound
        // guarantees that a line k + 1 exists.
        if (lines[k].find(" bandwidth ") == std::string::npos) continue;
        found = true;
        EXPECT_EQ(lines[k + 1], "         Kernel bandwidth.  [range 0.01 to 100]  [soft range 0.1 to 4]");
    }
    EXPECT_TRUE(found);
    // Nothing is printed under a type without documentation.
    const auto plain = qdtest::runTool("qdinfo", {"--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good", "qdTestFloat"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("group:"), std::string::npos);
    // This is the indent of the note lines checked above, so its absence means that no parameter
    // of the type has a note.
    EXPECT_EQ(plain.out.find("\n         "), std::string::npos);
}

}  // namespace
