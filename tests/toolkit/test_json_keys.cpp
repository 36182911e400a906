// The JSON key reader shared by the network and scene loaders: typed reads,
// fallbacks, and one message naming the object and key at fault.
#include <functional>

#include "toolkit/json_keys.h"
#include "testing.h"

namespace {

using qdhost::JsonKeys;

// Parses the text, wraps it as "obj" and runs the read, returning the message of whichever step
// throws InputError, or "" when none does. Making the JsonKeys belongs inside the try, because a
// value that is not an object is already refused there.
std::string readError(const std::string& text, const std::function<void(const JsonKeys&)>& read) {
    try {
        const qdhost::Json j = qdhost::parseJson(text, "test");
        read(JsonKeys(j, "obj"));
    } catch (const qdhost::InputError& e) {
        return e.what();
    }
    return "";
}

TEST(JsonKeys, ReadsEveryTypeAndFallsBackWhenAbsent) {
    // The numbers are exact in binary, so the reads below can be compared with EXPECT_EQ and need
    // no tolerance.
    const qdhost::Json j = qdhost::parseJson(
        R"({"n": 2.5, "i": 7, "t": [1, 2, 3], "c": [0.5, 0.25, 1], "s": "x", "b": true})", "test");
    const JsonKeys k(j, "obj");
    // Passes because all six keys are listed; a key left out here would throw as unknown.
    k.only({"n", "i", "t", "c", "s", "b"});
    EXPECT_EQ(k.number("n", 0.0f), 2.5f);
    // 7 is also the upper bound, which shows that the range includes its ends.
    EXPECT_EQ(k.integer("i", 0, 0, 7), 7);
    const Vec3 t = k.triple("t", {0, 0, 0});
    EXPECT_EQ(t.x, 1.0f);
    EXPECT_EQ(t.z, 3.0f);
    const RGB c = k.color("c", {0, 0, 0});
    EXPECT_EQ(c.g, 0.25f);
    EXPECT_EQ(c.b, 1.0f);
    EXPECT_EQ(k.string("s", ""), "x");
    EXPECT_TRUE(k.boolean("b", false));

    // An empty object rather than some other empty value, since the reader accepts only objects.
    // Every key is then absent and each read returns its fallback unchanged.
    const qdhost::Json empty = qdhost::Json::object();
    const JsonKeys none(empty, "obj");
    EXPECT_EQ(none.number("n", -3.0f), -3.0f);
    EXPECT_EQ(none.integer("i", 99, 0, 7), 99);  // the fallback is not range-checked
    EXPECT_EQ(none.triple("t", {4, 5, 6}).y, 5.0f);
    EXPECT_EQ(none.color("c", {0.1f, 0.2f, 0.3f}).r, 0.1f);
    EXPECT_EQ(none.string("s", "fallback"), "fallback");
    EXPECT_TRUE(none.boolean("b", true));
}

TEST(JsonKeys, EveryErrorNamesTheObjectAndKey) {
    struct Case {
        const char* object;
        std::function<void(const JsonKeys&)> read;
        const char* message;
    };
    // JSON has no literal for infinity or NaN, so they are written as strings. The reader knows
    // these words: "inf" is refused as not finite, while "x" is not a number at all. Integers fail
    // in two steps: 1.5 has the wrong type, so its message names no range, while 9 and -1 are
    // integers outside 0 to 8. The boolean read does not take 1 for true.
    const Case cases[] = {
        {"[1]", [](const JsonKeys&) {}, "obj: expects an object"},
        {R"({"a": 1, "b": 2})", [](const JsonKeys& k) { k.only({"a"}); }, "obj: unknown key 'b'"},
        {R"({"n": "x"})", [](const JsonKeys& k) { k.number("n", 0); }, "obj, key 'n': expects a number"},
        {R"({"n": "inf"})", [](const JsonKeys& k) { k.number("n", 0); }, "obj, key 'n': expects a finite number"},
        {R"({"i": 1.5})", [](const JsonKeys& k) { k.integer("i", 0, 0, 8); }, "obj, key 'i': expects an integer"},
        {R"({"i": 9})", [](const JsonKeys& k) { k.integer("i", 0, 0, 8); },
         "obj, key 'i': expects an integer from 0 to 8"},
        {R"({"i": -1})", [](const JsonKeys& k) { k.integer("i", 0, 0, 8); },
         "obj, key 'i': expects an integer from 0 to 8"},
        {R"({"t": [1, 2]})", [](const JsonKeys& k) { k.triple("t", {}); }, "obj, key 't': expects [x, y, z]"},
        {R"({"t": ["nan", 0, 0]})", [](const JsonKeys& k) { k.triple("t", {}); },
         "obj, key 't': expects finite numbers"},
        {R"({"c": [1, "-inf", 0]})", [](const JsonKeys& k) { k.color("c", {}); },
         "obj, key 'c': expects finite numbers"},
        {R"({"s": 3})", [](const JsonKeys& k) { k.string("s", ""); }, "obj, key 's': expects a string"},
        {R"({"b": 1})", [](const JsonKeys& k) { k.boolean("b", false); }, "obj, key 'b': expects true or false"},
    };
    // No expected message is empty, so a read that wrongly succeeds, giving "", fails its case.
    for (const Case& c : cases) EXPECT_EQ(readError(c.object, c.read), c.message) << c.object;
}

// The network loader reads its document (with its own complaint for a
// document that is not an object) and its node objects through the reader.
TEST(JsonKeys, NetworkDocumentAndNodeKeys) {
    // An empty message means that the network loads.
    struct Case {
        const char* network;
        const char* message;
    };
    // Node errors give the index, as in nodes[0], while the name or type is still in doubt, and
    // the name once it is known, as in node 'a' for bad "params". A missing name and an empty one
    // get the same message. The two networks that load have no "root" key, so a network of a
    // single node can do without it.
    const Case cases[] = {
        {"[1]", "network: expects an object with \"nodes\""},
        {R"({"nodes": [{"name": "a", "type": "qdTestFloat"}], "rooot": "a"})", "network: unknown key 'rooot' (did you mean 'root'?)"},
        {R"({"root": "a"})", "network: needs a \"nodes\" array"},
        {R"({"nodes": []})", "network: \"nodes\" must be a non-empty array"},
        {R"({"nodes": [{"name": "a", "type": "qdTestFloat"}], "root": 1})", "network: \"root\" must be a node name"},
        {R"({"nodes": [5]})", "network: nodes[0]: expects an object"},
        {R"({"nodes": [{"name": "a", "type": "qdTestFloat", "param": {}}]})", "network: nodes[0]: unknown key 'param' (did you mean 'params'?)"},
        {R"({"nodes": [{"type": "qdTestFloat"}]})", "network: nodes[0]: needs a \"name\" string"},
        // A node's place in an editor: not read, whatever it holds.
        {R"({"nodes": [{"name": "a", "type": "qdTestFloat", "editor": {"pos": [1, 2], "any": "thing"}}]})", ""},
        {R"({"nodes": [{"name": "a", "type": "qdTestFloat", "editor": "left"}]})", ""},
        {R"({"nodes": [{"name": "", "type": "qdTestFloat"}]})", "network: nodes[0]: needs a \"name\" string"},
        {R"({"nodes": [{"name": "a", "type": 3}]})", "network: nodes[0]: needs a \"type\" string"},
        {R"({"nodes": [{"name": "a", "type": "qdTestFloat", "params": [1]}]})",
         "network: node 'a': \"params\" must be an object"},
    };
    // The whole message is compared, so rewording one in the loader or in the shared reader means
    // changing the table as well.
    for (const Case& c : cases) EXPECT_EQ(qdtest::loadError(c.network), c.message) << c.network;
}

}  // namespace
