// The lifecycle the host drives, and parameters read per sample.
#include <dlfcn.h>

#include "node.h"
#include "testing.h"

namespace {

std::string& recorderLog() {
    void* handle = dlopen(QD_TEST_FIXTURE_PLUGIN_DIR "/good/qdTestRecorder.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    auto get = reinterpret_cast<std::string* (*)()>(dlsym(handle, "qdTestRecorderLog"));
    return *get();
}

TEST(Lifecycle, InitializeUpdateEvaluateUpdateFinish) {
    qdtest::registry();
    recorderLog().clear();
    {
        qdtest::Shader s(R"({"nodes": [{"name": "rec", "type": "qdTestRecorder", "params": {"gain": 2}}]})");
        EXPECT_EQ(recorderLog(), "IU");
        EXPECT_EQ(s.evalFloat(), 2.0f);  // Update saw the value set on the node

        Node& node = *s.network().find("rec");
        s.network().setFloat(node, 0, 3.0f);
        s.network().update(node);
        EXPECT_EQ(recorderLog(), "IUU");
        EXPECT_EQ(s.evalFloat(), 3.0f);
    }
    EXPECT_EQ(recorderLog(), "IUUF");
}

// A host type whose Update refuses its input, as a node that opens a file does.
int refusingFinishes = 0;
void refuse(Node*, const ParamValue*) {
    throw qdhost::InputError("node refused");
}
void countFinish(Node*, const ParamValue*) {
    ++refusingFinishes;
}
void black(Node*, ShaderGlobals* sg) {
    sg->out.FLT = 0.0f;
}
constexpr auto kNoParams = qd::paramTable(qd::floatParam("x", 0.0f));
constexpr qd::NodeInfo kRefusing{"qdTestRefusing", AI_TYPE_FLOAT, qd::declareTable<kNoParams>, black,
                                 qd::nothing, refuse, countFinish};

TEST(Lifecycle, ANodeWhoseUpdateThrowsIsStillFinished) {
    qdhost::Registry registry;
    registry.addHostType(qd::loadNode<kRefusing>);
    refusingFinishes = 0;
    {
        qdhost::Network network(registry);
        network.addNode("qdTestRefusing", "a");
        network.addNode("qdTestRefusing", "b");
        EXPECT_THROW(network.start(), qdhost::InputError);
        EXPECT_EQ(refusingFinishes, 0);
    }
    EXPECT_EQ(refusingFinishes, 1);  // "a" was initialized; "b" never was
}

TEST(Lifecycle, ConstantsChangeBetweenSamplesWithoutUpdate) {
    // A node without local data reads its parameters per sample.
    qdtest::Shader s(R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": 0.25}}]})");
    EXPECT_EQ(s.evalFloat(), 0.25f);
    s.network().setFloat(*s.network().find("r"), 0, 0.5f);
    EXPECT_EQ(s.evalFloat(), 0.5f);
}

TEST(Lifecycle, UserDataReachesNodesThroughTheHost) {
    qdhost::UserData user;
    user.attributes.push_back({"weight", false, 0.5f, {}});
    user.attributes.push_back({"Pref", true, 0.0f, {1, 2, 3}});
    HostSample host;
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    host.begin(sg, &user);
    float f = -1.0f;
    Vec3 p{};
    EXPECT_TRUE(AiUserGetFltFunc("weight", &sg, &f));
    EXPECT_EQ(f, 0.5f);
    EXPECT_TRUE(AiUserGetPntFunc("Pref", &sg, &p));
    EXPECT_EQ(p.z, 3.0f);
    // wrong type or missing name: false, value untouched
    f = -1.0f;
    EXPECT_FALSE(AiUserGetFltFunc("Pref", &sg, &f));
    EXPECT_FALSE(AiUserGetFltFunc("missing", &sg, &f));
    EXPECT_EQ(f, -1.0f);
}

}  // namespace
