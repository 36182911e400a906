// The plug-in loader: good plug-ins registered, bad ones rejected by name.
#include "testing.h"

namespace {

// A library that exports NodeLoader but is no valid plug-in is named with
// the reason; one without NodeLoader is no plug-in at all and is passed over
// unopened, without a word.
TEST(Loader, RejectsBadLibrariesNamingTheFile) {
    qdhost::Registry registry;
    std::vector<std::string> problems;
    registry.loadDirectory(QD_TEST_FIXTURE_PLUGIN_DIR "/bad", problems);
    EXPECT_EQ(registry.find("qdBadNode"), nullptr);
    const std::pair<const char*, const char*> expected[] = {
        {"badVersion.so", "version is not \"4.2.12.2\""},
        {"badNodeType.so", "node type 8, expected 16"},
        {"badOutputType.so", "output type 6, expected 4, 5 or 7"},
        {"badLoaderFalse.so", "NodeLoader(0) returned false"},
        {"badMetadata.so", "metadata 'desc' on undeclared parameter 'y'"},
    };
    ASSERT_EQ(problems.size(), std::size(expected));
    for (const auto& [file, why] : expected) {
        bool found = false;
        for (const std::string& p : problems)
            found = found || (p.find(file) != std::string::npos && p.find(why) != std::string::npos);
        EXPECT_TRUE(found) << file << ": " << why;
    }
    for (const std::string& p : problems) EXPECT_EQ(p.find("badNoLoader.so"), std::string::npos) << p;
}

TEST(Loader, RegistersDeclaredParametersInOrder) {
    const NodeEntry* e = qdtest::registry().find("qdRemapFloat");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->params.size(), 14u);
    EXPECT_EQ(e->params[0].name, "input");
    EXPECT_EQ(e->params[9].name, "RMPclampEnable");
    EXPECT_EQ(e->params[9].type, qd::ParamType::Bool);
    EXPECT_TRUE(e->params[9].defaultValue.BOOL);
    EXPECT_EQ(e->params[13].name, "mask");
    EXPECT_EQ(e->params[13].defaultValue.FLT, 1.0f);
    EXPECT_EQ(e->paramIndex("mask"), 13);
    EXPECT_EQ(e->paramIndex("nope"), -1);
}

TEST(Loader, FirstDirectoryWins) {
    // The fixtures directory is searched before the build's own plug-ins;
    // both provide no common type, so each type has exactly one provider.
    const NodeEntry* f = qdtest::registry().find("qdTestFloat");
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->file.find("test-plugins/good"), std::string::npos);
}

}  // namespace
