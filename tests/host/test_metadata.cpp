// Node and parameter metadata: what the host records from the declaration
// calls, and the calls it refuses.
#include "nodeapi/metadata.h"

#include "remap.h"
#include "testing.h"

namespace {

TEST(Metadata, FrameDeclaresDescriptionsRangesAndWidgets) {
    // The table is a constant expression, so the chained calls must all work at compile time. The
    // nested table is flattened into the outer one: five entries of its own and two from the group
    // make the seven expected below.
    constexpr auto table = qd::paramTable(
        qd::floatParam("f", 1.0f).doc("a float").range(-1.0f, 2.0f).slider(0.0f, 1.5f),
        qd::intParam("n", 3).minimum(1.0f),
        qd::rgbParam("c", 0.0f, 0.0f, 0.0f),
        qd::stringParam("s", "").doc("a name").file(),
        qd::boolParam("b", false),
        qd::inGroup("Pair", qd::paramTable(qd::floatParam("p1", 0.0f), qd::floatParam("p2", 0.0f).inGroup("Other"))));
    // The list stands in for a plug-in being loaded: both declare and declareNode write to it, and
    // problem stays empty as long as no call is refused.
    ParamList list;
    qd::declare(&list, table);
    constexpr qd::NodeInfo info = qd::NodeInfo{"qdTestNode", AI_TYPE_FLOAT, nullptr, nullptr}
                                      .doc("the node")
                                      .group(qd::NodeGroup::Texture);
    qd::declareNode(&list, info);
    ASSERT_TRUE(list.problem.empty()) << list.problem;
    ASSERT_EQ(list.decls.size(), 7u);
    const qdhost::ParamDecl& f = list.decls[0];
    EXPECT_EQ(f.description, "a float");
    // No widget was named for this parameter; slider() sets it along with the soft limits, while
    // range() sets the hard ones.
    EXPECT_EQ(f.widget, "slider");
    EXPECT_EQ(f.min, -1.0f);
    EXPECT_EQ(f.max, 2.0f);
    EXPECT_EQ(f.softMin, 0.0f);
    EXPECT_EQ(f.softMax, 1.5f);
    const qdhost::ParamDecl& n = list.decls[1];
    EXPECT_EQ(n.min, 1.0f);
    // A minimum alone must not bring in the other limits, which test false while they are unset.
    EXPECT_FALSE(n.max || n.softMin || n.softMax);
    EXPECT_TRUE(n.description.empty() && n.widget.empty());
    EXPECT_EQ(list.decls[2].widget, "color");  // implied by the type
    EXPECT_EQ(list.decls[3].widget, "file");
    EXPECT_TRUE(list.decls[4].widget.empty() && list.decls[4].description.empty() && list.decls[4].group.empty());
    // A block's group applies to each of its entries, over their own.
    EXPECT_EQ(list.decls[5].group, "Pair");
    // p2 asked for "Other" itself, and the enclosing block replaces that.
    EXPECT_EQ(list.decls[6].group, "Pair");
    EXPECT_EQ(list.description, "the node");
    EXPECT_EQ(list.group, "texture");
    EXPECT_FALSE(list.reusesPerPoint);
    // A fresh list keeps this apart from the declaration above. info is constant, so
    // reusedPerPoint() gives a changed value and leaves info without the flag.
    ParamList reused;
    qd::declareNode(&reused, info.reusedPerPoint());
    EXPECT_TRUE(reused.reusesPerPoint && reused.problem.empty()) << reused.problem;
    EXPECT_TRUE(qdtest::registry().find("qdCache")->reusesPerPoint);
}

TEST(Metadata, RemapBlockIsDocumentedOnce) {
    // Every node with a remap stage shows the same twelve descriptions, in
    // the group "Remap".
    for (const char* type : {"qdRemapFloat", "qdFractal", "qdCurvature", "qdInputScalar"}) {
        const NodeEntry* e = qdtest::registry().find(type);
        ASSERT_NE(e, nullptr) << type;
        // The block is found by its first entry and compared by position from there. An entry
        // inserted, dropped or moved inside it makes the names disagree. A missing block gives -1,
        // which must not be used as an index.
        const int first = e->paramIndex("RMPinputMin");
        ASSERT_GE(first, 0) << type;
        const auto block = qd::remapBlock();
        for (size_t k = 0; k < block.size(); ++k) {
            const qdhost::ParamDecl& d = e->params[first + k];
            EXPECT_EQ(d.name, block[k].name);
            EXPECT_EQ(d.description, block[k].description) << type << " " << d.name;
            EXPECT_EQ(d.group, "Remap") << type << " " << d.name;
            EXPECT_FALSE(d.description.empty());
        }
    }
}

TEST(Metadata, RefusedCallsNameTheFault) {
    // The lambdas capture nothing, so they convert to a plain function pointer. The problem text
    // is compared whole, so a change of wording in the host must be repeated here.
    struct Case {
        const char* what;
        void (*declare)(ParamList*);
        const char* problem;
    };
    // A null parameter name addresses the node itself, and the message then says "on the node".
    // The same key can be known in one place and refused in another: "desc" is a string key, yet
    // unknown when given as a float.
    const Case cases[] = {
        {"undeclared parameter", [](ParamList* l) { AiNodeMetaStr(l, "zz", "desc", "x"); },
         "metadata 'desc' on undeclared parameter 'zz'"},
        {"unknown string key", [](ParamList* l) { AiNodeMetaStr(l, "a", "label", "x"); },
         "metadata 'label' on parameter 'a': unknown string key"},
        {"unknown widget", [](ParamList* l) { AiNodeMetaStr(l, "a", "widget", "knob"); },
         "metadata 'widget' on parameter 'a': unknown widget 'knob'"},
        {"unknown reuse", [](ParamList* l) { AiNodeMetaStr(l, nullptr, "reuse", "sample"); },
         "metadata 'reuse' on the node: unknown value 'sample', expected 'point'"},
        {"empty group", [](ParamList* l) { AiNodeMetaStr(l, "a", "group", ""); },
         "metadata 'group' on parameter 'a': empty group name"},
        {"float key on the node", [](ParamList* l) { AiNodeMetaFlt(l, nullptr, "min", 0.0f); },
         "metadata 'min' on the node: unknown float key"},
        {"string key as float", [](ParamList* l) { AiNodeMetaFlt(l, "a", "desc", 1.0f); },
         "metadata 'desc' on parameter 'a': unknown float key"},
        {"first problem kept", [](ParamList* l) {
             // Both calls are faulty, and the message must still be that of the first.
             AiNodeMetaStr(l, nullptr, "colour", "x");
             AiNodeMetaStr(l, "zz", "desc", "x");
         },
         "metadata 'colour' on the node: unknown string key"},
    };
    for (const Case& c : cases) {
        ParamList list;
        // Metadata attaches to a parameter that has been declared, so "a" comes before the call
        // under test. "zz" is left undeclared on purpose.
        AiNodeParamFlt(&list, -1, "a", 0.0f);
        c.declare(&list);
        EXPECT_EQ(list.problem, c.problem) << c.what;
    }
}

TEST(Metadata, EveryBuiltPluginAndHostTypeDocumentsItselfAndEachParameter) {
    size_t plugins = 0, standard = 0;
    for (const NodeEntry* e : qdtest::registry().all()) {
        // A type without a file belongs to the host. The rfind from position 0 asks whether the
        // path starts with the build's plug-in directory, which leaves out libraries loaded from
        // elsewhere.
        const bool hostType = e->file.empty();
        if (!hostType && e->file.rfind(QD_TEST_PLUGIN_DIR, 0) != 0) continue;  // fixtures
        // The standard library's types, with MaterialX's descriptions.
        const bool fromStandard = !e->category.empty();
        // The bools add as 0 or 1. A type with a category counts as standard, whether or not it
        // came from a file, so no type is counted twice.
        standard += fromStandard;
        plugins += !hostType && !fromStandard;
        EXPECT_FALSE(e->description.empty()) << e->name;
        EXPECT_FALSE(e->group.empty()) << e->name;
        for (const auto& p : e->params) EXPECT_FALSE(p.description.empty()) << e->name << " " << p.name;
    }
    // The exact count catches a plug-in that failed to load, which the loop alone would pass over
    // in silence. Adding or removing a plug-in means changing it. The standard types have just a
    // lower bound.
    EXPECT_EQ(plugins, 22u);
    EXPECT_GT(standard, 100u);
}

TEST(Metadata, OlderPluginsDeclareNone) {
    // Missing metadata is no fault: the type must be registered all the same, with empty texts.
    for (const char* type : {"qdTestFloat"}) {
        const NodeEntry* e = qdtest::registry().find(type);
        ASSERT_NE(e, nullptr) << type;
        EXPECT_TRUE(e->description.empty() && e->group.empty()) << type;
        for (const auto& p : e->params) EXPECT_TRUE(p.description.empty()) << type << " " << p.name;
    }
}

}  // namespace
