// qdinfo's listing, in text and JSON.
#include "testing.h"

namespace {

using Json = nlohmann::json;

TEST(Qdinfo, JsonListsParametersInIndexOrderWithDefaults) {
    const auto run = qdtest::runTool("qdinfo", {"--json", "qdRemapFloat"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json doc = Json::parse(run.out);
    ASSERT_EQ(doc["nodes"].size(), 1u);
    const Json& node = doc["nodes"][0];
    EXPECT_EQ(node["name"], "qdRemapFloat");
    EXPECT_EQ(node["output"], "float");
    EXPECT_EQ(node["version"], "4.2.12.2");
    const std::vector<std::tuple<const char*, const char*, Json>> expected = {
        {"input", "float", 0.0},          {"RMPinputMin", "float", 0.0},     {"RMPinputMax", "float", 1.0},
        {"RMPcontrast", "float", 1.0},    {"RMPcontrastPivot", "float", 0.5}, {"RMPbias", "float", 0.5},
        {"RMPgain", "float", 0.5},        {"RMPoutputMin", "float", 0.0},    {"RMPoutputMax", "float", 1.0},
        {"RMPclampEnable", "bool", true}, {"RMPthreshold", "bool", false},   {"RMPclampMin", "float", 0.0},
        {"RMPclampMax", "float", 1.0},    {"mask", "float", 1.0},
    };
    ASSERT_EQ(node["params"].size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        const Json& p = node["params"][k];
        EXPECT_EQ(p["index"], k);
        EXPECT_EQ(p["name"], std::get<0>(expected[k]));
        EXPECT_EQ(p["type"], std::get<1>(expected[k]));
        EXPECT_EQ(p["default"], std::get<2>(expected[k])) << p["name"];
    }
}

TEST(Qdinfo, TextListingAndErrors) {
    const auto all = qdtest::runTool("qdinfo", {});
    ASSERT_EQ(all.status, 0);
    EXPECT_NE(all.out.find("qdRemapFloat  output float  version 4.2.12.2"), std::string::npos);
    EXPECT_NE(all.out.find("RMPclampEnable"), std::string::npos);

    const auto unknown = qdtest::runTool("qdinfo", {"qdNoSuchNode"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "qdinfo: unknown node type 'qdNoSuchNode'\n");
    EXPECT_TRUE(unknown.out.empty());
}

TEST(Qdinfo, PluginDirectoriesComeFirst) {
    const auto run = qdtest::runTool("qdinfo", {"--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good", "--json", "qdTestColor"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json node = Json::parse(run.out)["nodes"][0];
    EXPECT_EQ(node["output"], "RGB");
    EXPECT_EQ(node["params"][0]["default"], Json::parse("[0.25, 0.5, 0.75]"));
}

}  // namespace
