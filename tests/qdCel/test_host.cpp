// The host calls the cel node relies on: array parameters and their checked
// access, link and node queries, and collapsed warnings.
#include <cstdio>
#include <thread>

#include "nodeapi/arrays.h"
#include "nodeapi/links.h"
#include "host/messages.h"
#include "testing.h"

namespace {

using qdtest::Shader;
using qdtest::Warnings;

std::string rampNetwork(const std::string& params) {
    // The node is named "ramp" because the error tests below expect that name in the message.
    return qdtest::oneNode("MayaRamp", params, "ramp");
}

TEST(HostArrays, ElementAccessChecksTheIndex) {
    Shader s(rampNetwork(R"("position": [0.25, 0.75], "color": [[1, 2, 3]], "interpolation": 4)"));
    const Node& ramp = s.root();
    const Array* position = AiNodeGetArray(&ramp, "position");
    const Array* color = AiNodeGetArray(&ramp, "color");
    ASSERT_NE(position, nullptr);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(AiArrayGetNumElements(position), 2u);
    EXPECT_EQ(AiArrayGetNumElements(color), 1u);
    EXPECT_EQ(AiArrayGetNumElements(nullptr), 0u);
    EXPECT_EQ(AiNodeGetInt(&ramp, "interpolation"), 4);

    // Collecting starts here. The two valid reads must add nothing, so that the later count of
    // five covers the bad reads alone.
    Warnings warnings;
    EXPECT_EQ(AiArrayGetFltFunc(position, 1, "here.cpp", 7), 0.75f);
    EXPECT_EQ(AiArrayGetRGBFunc(color, 0, "here.cpp", 8).b, 3.0f);
    EXPECT_TRUE(warnings.items.empty());

    struct Bad {
        float value;
        const char* text;
    };
    // This read comes before the table of bad reads, so its warning is item 0. Braced initializers
    // run from left to right, so the table's warnings follow as items 1 to 4, hence the k + 1
    // below.
    const RGB past = AiArrayGetRGBFunc(color, 1, "here.cpp", 9);
    // Each bad read returns zero and leaves one warning with the caller's file and line. The index
    // 0xFFFFFFFF guards against a check on index + 1, which would wrap to 0 and pass.
    const Bad bad[] = {
        {AiArrayGetFltFunc(position, 2, "here.cpp", 10), "array index 2 out of range (2 elements) at here.cpp:10"},
        {AiArrayGetFltFunc(position, 0xFFFFFFFFu, "here.cpp", 11),
         "array index 4294967295 out of range (2 elements) at here.cpp:11"},
        {AiArrayGetFltFunc(color, 0, "here.cpp", 12), "array read of the wrong element type at here.cpp:12"},
        {AiArrayGetRGBFunc(nullptr, 0, "here.cpp", 13).g, "array read from a null array at here.cpp:13"},
    };
    EXPECT_EQ(past.r, 0.0f);
    EXPECT_EQ(past.b, 0.0f);
    ASSERT_EQ(warnings.items.size(), 5u);
    EXPECT_EQ(warnings.items[0], "array index 1 out of range (1 elements) at here.cpp:9");
    for (size_t k = 0; k < std::size(bad); ++k) {
        EXPECT_EQ(bad[k].value, 0.0f);
        EXPECT_EQ(warnings.items[k + 1], bad[k].text);
    }
}

TEST(HostArrays, LookupsByNameAndType) {
    Shader s(R"({"nodes": [
        {"name": "c", "type": "qdTestColor", "params": {"value": {"link": "v.y"}}},
        {"name": "v", "type": "qdTestVector"}], "root": "c"})");
    const Node& c = s.root();
    EXPECT_EQ(AiNodeGetArray(&c, "value"), nullptr);  // not an array parameter
    EXPECT_EQ(AiNodeGetArray(&c, "nothing"), nullptr);
    EXPECT_EQ(AiNodeGetInt(&c, "value"), 0);
    // -7 is no valid component, so it shows whether the call wrote one. The link "v.y" has to give
    // 1, and the unlinked parameter further down has to leave -7 in place.
    int component = -7;
    const Node* v = AiNodeGetLink(&c, "value", &component);
    ASSERT_EQ(v, s.network().find("v"));
    EXPECT_EQ(component, 1);
    EXPECT_STREQ(AiNodeEntryGetName(AiNodeGetNodeEntry(v)), "qdTestVector");
    EXPECT_STREQ(AiNodeEntryGetName(AiNodeGetNodeEntry(&c)), "qdTestColor");
    component = -7;
    EXPECT_EQ(AiNodeGetLink(v, "value", &component), nullptr);
    EXPECT_EQ(component, -7);
    // The component pointer may be null when the caller does not need it.
    EXPECT_EQ(AiNodeGetLink(&c, "nothing", nullptr), nullptr);
}

TEST(HostArrays, JsonArraysAndTheirErrors) {
    struct Case {
        const char* params;
        const char* error;
    };
    const Case cases[] = {
        {R"("position": 0.5)", "parameter 'position': expects an array of numbers"},
        {R"("position": [0, "x"])", "parameter 'position', element 1: expects a number"},
        {R"("color": [[1, 2, 3], [1, 2]])", "parameter 'color', element 1: expects [x, y, z]"},
        {R"("color": [1, 2, 3])", "parameter 'color', element 0: expects [x, y, z]"},
        {R"("color": {"r": 1})", "expects a value or {\"link\": \"node\"}"},
        {R"("interpolation": [1])", "parameter 'interpolation': expects an integer"},
    };
    for (const Case& c : cases) {
        const std::string error = qdtest::loadError(rampNetwork(c.params));
        EXPECT_NE(error.find(c.error), std::string::npos) << c.params << " gave: " << error;
        // Position 0 means that the message starts with the node's name, whatever detail follows.
        EXPECT_EQ(error.find("network: node 'ramp'"), 0u) << error;
    }
    // Empty arrays and a negative interpolation load without error, as do the strings "nan" and
    // "inf" in the next check, although "x" is refused as a number above.
    EXPECT_EQ(qdtest::loadError(rampNetwork(R"("position": [], "color": [], "interpolation": -3)")), "");
    EXPECT_EQ(qdtest::loadError(rampNetwork(R"("position": ["nan", "inf", 1e30])")), "");

    // The source here is a float node, so the refusal comes from the parameter being an array and
    // not from a mismatch of element types.
    const std::string linked = qdtest::loadError(R"({"nodes": [
        {"name": "ramp", "type": "MayaRamp", "params": {"position": {"link": "f"}}},
        {"name": "f", "type": "qdTestFloat"}], "root": "ramp"})");
    EXPECT_NE(linked.find("parameter 'position': float[] parameters cannot be linked"), std::string::npos) << linked;
}

TEST(HostArrays, LengthIsBoundedAtLoad) {
    // At most 1,000,000 elements; one more is an error naming the file, the
    // node and the parameter, before anything starts.
    auto repeated = [](const char* element, size_t n) {
        std::string text = "[";
        // The comma goes before each element but the first, so three elements give [0.5,0.5,0.5].
        for (size_t k = 0; k < n; ++k) (text += k ? "," : "") += element;
        return text + "]";
    };
    struct Case {
        const char* param;
        const char* element;
    };
    // The limit itself must load. It counts elements and not floats, so a color array of 1000001
    // triples reports the same number as a position array.
    EXPECT_EQ(qdtest::loadError(rampNetwork(R"("position": )" + repeated("0.5", 1000000))), "");
    for (const Case& c : {Case{"position", "0.5"}, Case{"color", "[1,0,0]"}}) {
        const std::string at = std::string("\"") + c.param + "\": ";
        EXPECT_EQ(qdtest::loadError(rampNetwork(at + repeated(c.element, 1000001))),
                  std::string("network: node 'ramp', parameter '") + c.param +
                      "': 1000001 elements, more than the 1000000 an array parameter may hold");
    }
}

TEST(HostArrays, UpdateSeesTheArrays) {
    Shader s(rampNetwork(R"("position": [0.5, 1.5, 2.5])"));
    qdhost::Network& net = s.network();
    // Parameters are addressed by index from here on: 0 is position and 1 is color.
    Node& ramp = *net.find("ramp");
    EXPECT_EQ(AiArrayGetNumElements(ramp.values[0].ARRAY), 3u);
    net.setRGBArray(ramp, 1, {{1, 1, 1}});
    EXPECT_EQ(AiArrayGetNumElements(ramp.values[1].ARRAY), 1u);
    // A setter must match the type of its target: a float array is refused for the RGB array at 1,
    // and a single float for the float array at 0.
    EXPECT_THROW(net.setFloatArray(ramp, 1, {1.0f}), qdhost::InputError);
    EXPECT_THROW(net.setFloat(ramp, 0, 1.0f), qdhost::InputError);
}

std::string readAll(std::FILE* f) {
    // C requires a flush or a seek between writing and reading the same stream. The rewind also
    // makes each call return the whole text from the start.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    return text;
}

TEST(CollapsingLog, PrintsAFewRepeatsThenCounts) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        qdhost::CollapsingLog log(f);
        // Of ten equal messages three are printed, the third with the notice, and seven are only
        // counted. That is the 7 in the summary below.
        for (int k = 0; k < 10; ++k) log.warning("same");
        log.warning("other");
        const std::string shown =
            "warning: same\nwarning: same\nwarning: same (further repeats are counted)\n"
            "warning: other\n";
        EXPECT_EQ(readAll(f), shown);
        // Goes back from reading to writing with a seek to the end, so that the summary is
        // appended to what is already there.
        std::fseek(f, 0, SEEK_END);
        log.summary();
        EXPECT_EQ(readAll(f), shown + "warning: same (repeated 7 more times)\n");
        // From many threads at once; the destructor reports what came since.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // Each thread sends 500 of each message, 2000 in all. "same" is past its three
                // prints and its count restarted at the summary, so all 2000 are counted; "third"
                // is new and prints three, leaving 1997.
                for (int k = 0; k < 1000; ++k) log.warning(k % 2 ? "same" : "third");
            });
        // The threads must be joined before the scope ends, because they use the log, which is
        // destroyed there.
        for (auto& t : threads) t.join();
        std::fseek(f, 0, SEEK_END);
    }
    // Read only after the scope, once the destructor has written its report. The log does not
    // close the stream, so the test does.
    const std::string text = readAll(f);
    EXPECT_NE(text.find("warning: same (repeated 2000 more times)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("warning: third (repeated 1997 more times)\n"), std::string::npos) << text;
    // "other" came once and was printed, so there is no repeat to report.
    EXPECT_EQ(text.find("other (repeated"), std::string::npos);
    std::fclose(f);
}

}  // namespace
