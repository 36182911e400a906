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
    EXPECT_EQ(registry.find("qdBadSecond"), nullptr);
    const std::pair<const char*, const char*> expected[] = {
        {"badVersion.so", "version is not \"4.2.12.2\""},
        {"badNodeType.so", "node type 8, expected 16"},
        {"badOutputType.so", "output type 2, not one of the host's"},
        {"badLoaderFalse.so", "NodeLoader(0) returned false"},
        {"badMetadata.so", "metadata 'desc' on undeclared parameter 'y'"},
        {"badSecondType.so", "NodeLoader(1): incomplete method table"},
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

// A library of several node types registers each, in the order its loader
// gives them, with its own output type and parameters.
TEST(Loader, RegistersEveryTypeOfALibrary) {
    const std::pair<const char*, uint8_t> kTypes[] = {
        {"qdTestInt", AI_TYPE_INT},         {"qdTestBool", AI_TYPE_BOOLEAN},  {"qdTestRGBA", AI_TYPE_RGBA},
        {"qdTestVector2", AI_TYPE_VECTOR2}, {"qdTestVector4", AI_TYPE_VECTOR4}, {"qdTestMatrix", AI_TYPE_MATRIX},
        {"qdTestMatrix33", AI_TYPE_MATRIX33}};
    for (const auto& [name, output] : kTypes) {
        const NodeEntry* e = qdtest::registry().find(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->outputType, output) << name;
        EXPECT_NE(e->file.find("qdTestValues.so"), std::string::npos) << name;
        ASSERT_EQ(e->params.size(), 1u) << name;
    }
    const NodeEntry* m = qdtest::registry().find("qdTestMatrix33");
    EXPECT_EQ(m->params[0].type, qd::ParamType::Matrix33);
    EXPECT_EQ(m->params[0].defaultMatrix33.m[2][1], 8.0f);
    EXPECT_EQ(qdtest::registry().find("qdTestRGBA")->params[0].defaultValue.rgba.a, 0.4f);
}

TEST(Loader, FirstDirectoryWins) {
    // The fixtures directory is searched before the build's own plug-ins;
    // both provide no common type, so each type has exactly one provider.
    const NodeEntry* f = qdtest::registry().find("qdTestFloat");
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->file.find("test-plugins/good"), std::string::npos);
}

}  // namespace
