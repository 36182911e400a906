// qdinfo's listing, in text and JSON.
#include "param_table.h"

namespace {

using Json = nlohmann::json;

TEST(Qdinfo, JsonListsParametersInIndexOrderWithDefaults) {
    EXPECT_EQ(qdtest::qdinfoNode("qdRemapFloat").value("version", Json()), "4.2.12.2");
    qdtest::expectParamTable("qdRemapFloat", "float", std::string(R"([
        ["input", "float", 0.0],)") + qdtest::kRemapRows + R"(,
        ["mask", "float", 1.0]])");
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
