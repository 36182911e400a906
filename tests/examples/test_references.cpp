// How outputs are compared with stored references (support/references.h):
// the limits per value and by statistics, the table's lookup and its
// checks, and that the project's table names only what is stored.
#include <cmath>
#include <filesystem>
#include <limits>

#include "references.h"
#include "testing.h"

namespace {

using qdtest::Tolerance;
using Json = nlohmann::json;

// The three limits work together: `fail` bounds one value's difference, `fraction` is the share of
// values that may exceed it, and `hard` is a ceiling that no value may pass, whatever the
// fraction.
Tolerance values(double fail, double fraction, double hard) {
    Tolerance t;
    t.kind = Tolerance::Kind::Values;
    t.fail = fail;
    t.failFraction = fraction;
    t.hardFail = hard;
    return t;
}

// This kind sets no `hardFail`. It limits the share of outliers beyond `fail` and, separately, how
// far the mean of each channel may move.
Tolerance statistics(double fail, double fraction, double meanShift) {
    Tolerance t;
    t.kind = Tolerance::Kind::Statistics;
    t.fail = fail;
    t.failFraction = fraction;
    t.meanShift = meanShift;
    return t;
}

TEST(ReferenceComparison, DifferencesPerValue) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::vector<float> out, ref;
        Tolerance tolerance;
        // Kept apart from `largest` because the two can disagree: 0.0 against -0.0 counts as one
        // value over in an exact comparison, although the numeric difference is 0.
        size_t over;
        // The difference is absolute for small values and relative for large ones: 1000.005
        // against 1000 gives 0.005 / 1000 = 5e-6, which is within 1e-5, where the plain 0.005
        // would not be.
        double largest;
        bool passes;
    } kCases[] = {
        {"exact: the sign of zero counts", {0.0f, 1.0f}, {-0.0f, 1.0f}, Tolerance{}, 1, 0.0, false},
        {"exact: NaN matches NaN", {nan, 2.0f}, {nan, 2.0f}, Tolerance{}, 0, 0.0, true},
        {"absolute below 1", {0.5f, 0.25f}, {0.50002f, 0.25f}, values(1e-5, 0.0, 1e-4), 1, 2e-5, false},
        {"relative above 1", {1000.005f, -3000.0f}, {1000.0f, -3000.01f}, values(1e-5, 0.0, 1e-4), 0, 5e-6, true},
        {"the hard limit binds whatever the fraction", {0.0f, 0.0f}, {0.0f, 0.01f}, values(1e-5, 1.0, 1e-3), 1, 0.01,
         false},
        {"a NaN on one side is an infinite difference", {nan, 1.0f}, {1.0f, 1.0f}, values(1e-5, 1.0, 1e30), 1, INFINITY,
         false},
        {"an infinity matches itself only", {inf, -inf}, {inf, inf}, values(1e-5, 1.0, 1e30), 1, INFINITY, false},
        {"one of two over: 50 % allowed", {0.1f, 0.2f}, {0.1f, 0.2001f}, values(1e-5, 0.5, 1e-3), 1, 1e-4, true},
        {"one of two over: 49 % allowed", {0.1f, 0.2f}, {0.1f, 0.2001f}, values(1e-5, 0.49, 1e-3), 1, 1e-4, false},
    };
    for (const auto& c : kCases) {
        // The size counts values, not pixels. With a channel count of 1 the row is one plain list.
        const qdtest::Difference d = qdtest::difference(c.out.data(), c.ref.data(), c.ref.size(), 1, c.tolerance);
        EXPECT_EQ(d.values, c.ref.size()) << c.what;
        EXPECT_EQ(d.over, c.over) << c.what;
        // Infinity minus infinity is NaN, so a near comparison cannot confirm an infinite result.
        // Finite rows get 1 % of slack because their inputs are rounded to float, plus 1e-12 so
        // that an expected 0 still has a margin.
        if (std::isinf(c.largest)) EXPECT_TRUE(std::isinf(d.largest)) << c.what;
        else EXPECT_NEAR(d.largest, c.largest, c.largest * 1e-2 + 1e-12) << c.what;
        // An empty verdict means a pass. Comparing it with `passes` also catches rows that should
        // fail but are let through.
        EXPECT_EQ(qdtest::verdict(d, c.tolerance).empty(), c.passes) << c.what << ": " << qdtest::verdict(d, c.tolerance);
    }
}

// A stochastic output: scattered outliers within the fraction pass however
// large they are; a shift of one channel's mean or too many outliers fail.
TEST(ReferenceComparison, StatisticsSeeBiasAndOutliersNotScatter) {
    // 1000 pixels of three channels are 3000 values, so the fraction of 0.02 below allows 60
    // outliers.
    const size_t pixels = 1000;
    std::vector<float> ref;
    for (size_t p = 0; p < pixels; ++p) ref.insert(ref.end(), {0.5f, 0.25f, 0.1f * static_cast<float>(p % 7)});
    const Tolerance t = statistics(0.05, 0.02, 0.002);

    std::vector<float> scattered = ref;  // ten pixels' red up, ten down: 1 % of the values, mean unchanged
    // Even pixels go down and odd ones up, so the changes cancel. If all 20 went the same way,
    // red's mean would move by 20 * 0.4 / 1000 = 0.008, beyond the limit of 0.002.
    for (size_t p = 0; p < 20; ++p) scattered[p * 3] += p % 2 ? 0.4f : -0.4f;
    qdtest::Difference d = qdtest::difference(scattered.data(), ref.data(), ref.size(), 3, t);
    EXPECT_NEAR(d.largest, 0.4, 1e-6);
    EXPECT_EQ(qdtest::verdict(d, t), "");

    std::vector<float> biased = ref;  // green up by 0.003 everywhere: no outlier at all
    for (size_t p = 0; p < pixels; ++p) biased[p * 3 + 1] += 0.003f;
    d = qdtest::difference(biased.data(), ref.data(), ref.size(), 3, t);
    // 0.003 is far below the limit of 0.05 per value, so only the mean, allowed to move by 0.002,
    // can reveal this change.
    EXPECT_EQ(d.over, 0u);
    // `meanShift` is indexed by channel: 1 is green, and red at 0 must stay unmoved.
    EXPECT_NEAR(d.meanShift[1], 0.003, 1e-6);
    EXPECT_NEAR(d.meanShift[0], 0.0, 1e-9);
    EXPECT_NE(qdtest::verdict(d, t).find("a channel's mean moves by 0.003"), std::string::npos)
        << qdtest::verdict(d, t);

    std::vector<float> noisy = ref;  // 70 pixels' blue, alternately up and down: 2.3 % of the values
    // Each change of 0.1 exceeds 0.05, and 35 up against 35 down leave the mean alone. The verdict
    // can therefore come only from the count, 70 against the 60 allowed.
    for (size_t p = 0; p < 70; ++p) noisy[p * 3 + 2] += p % 2 ? 0.1f : -0.1f;
    d = qdtest::difference(noisy.data(), ref.data(), ref.size(), 3, t);
    EXPECT_EQ(d.over, 70u);
    EXPECT_NE(qdtest::verdict(d, t).find("% of the values are outliers"), std::string::npos) << qdtest::verdict(d, t);
}

TEST(ToleranceTable, EntriesByPartThenFileThenFolderThenDefault) {
    const qdtest::ToleranceTable table(Json::parse(R"({
      "default": {"compare": "exact"},
      "a/": {"compare": "values", "fail": 1e-5, "failFraction": 0, "hardFail": 1e-4},
      "a/b.exr": {"compare": "statistics", "fail": 0.05, "failFraction": 0.1, "meanShift": 0.01, "measured": "..."},
      "a/b.exr#part": {"compare": "exact"},
      "a/d/": {"compare": "values", "fail": 0, "failFraction": 0, "hardFail": 0}
    })"), "t.json");
    const struct {
        const char* reference;
        // The key expected to win. A part without its own entry takes its file's, then its
        // folder's. The deepest folder wins, so "a/d/e/f.png" takes "a/d/" over "a/". The slash
        // belongs to the match, so "ab/c.exr" does not fall under "a/".
        const char* entry;
    } kCases[] = {
        {"a/b.exr#part", "a/b.exr#part"}, {"a/b.exr#other", "a/b.exr"}, {"a/b.exr", "a/b.exr"},
        {"a/c.exr", "a/"},                {"a/c.exr#part", "a/"},       {"a/d/e/f.png", "a/d/"},
        {"ab/c.exr", "default"},          {"c.exr", "default"},
    };
    for (const auto& c : kCases) EXPECT_EQ(table.lookup(c.reference).entry, c.entry) << c.reference;
    EXPECT_EQ(table.lookup("a/b.exr").kind, Tolerance::Kind::Statistics);
    EXPECT_DOUBLE_EQ(table.lookup("a/b.exr").meanShift, 0.01);
    EXPECT_DOUBLE_EQ(table.lookup("a/x").hardFail, 1e-4);
    // The keys come sorted and without "default", which names no reference.
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"a/", "a/b.exr", "a/b.exr#part", "a/d/"}));
}

TEST(ToleranceTable, MalformedEntriesNameTheTableAndKey) {
    // A valid default starts most rows, so that the only fault left is the one in entry "a".
    const std::string ok = R"("default": {"compare": "exact"})";
    const struct {
        // The whole message is compared, including ranges that depend on the entry: `hardFail` may
        // not be below `fail`, so with a `fail` of 0.1 its range starts at 0.1.
        std::string doc, message;
    } kCases[] = {
        {"[]", "t.json: expects an object"},
        {R"({"a": {"compare": "exact"}})", "t.json: needs a \"default\" entry"},
        {"{" + ok + R"(, "a": 1})", "t.json, \"a\": expects an object"},
        {"{" + ok + R"(, "a": {"compare": "near"}})", "t.json, \"a\": \"compare\" expects \"exact\", \"values\" or \"statistics\""},
        {"{" + ok + R"(, "a": {"compare": 3}})", "t.json, \"a\": \"compare\" expects \"exact\", \"values\" or \"statistics\""},
        {"{" + ok + R"(, "a": {"compare": "values", "fail": 1e-5, "hardFail": 1}})", "t.json, \"a\": needs \"failFraction\""},
        {"{" + ok + R"(, "a": {"compare": "values", "fail": 1e-5, "failFraction": 2, "hardFail": 1}})",
         "t.json, \"a\": \"failFraction\" must be a number from 0 to 1"},
        {"{" + ok + R"(, "a": {"compare": "values", "fail": 0.1, "failFraction": 0, "hardFail": 0.01}})",
         "t.json, \"a\": \"hardFail\" must be a number from 0.1 to 1e+30"},
        {"{" + ok + R"(, "a": {"compare": "statistics", "fail": "0.1", "failFraction": 0, "meanShift": 0}})",
         "t.json, \"a\": \"fail\" must be a number from 0 to 1e+30"},
        {"{" + ok + R"(, "a": {"compare": "statistics", "fail": 0.1, "failFraction": 0, "meanShift": 0, "hardFail": 1}})",
         "t.json, \"a\": unknown key 'hardFail' for \"compare\": \"statistics\""},
        {"{" + ok + R"(, "a": {"compare": "exact", "measured": 3}})", "t.json, \"a\": \"measured\" must be a string"},
    };
    for (const auto& c : kCases) {
        try {
            // Construction alone must throw. A typo in a row's JSON would not pass for the
            // expected error, since nlohmann's parse exception is not a `std::runtime_error` and
            // escapes the catch.
            qdtest::ToleranceTable(Json::parse(c.doc), "t.json");
            ADD_FAILURE() << "no error for " << c.doc;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message) << c.doc;
        }
    }
}

// Each key of tests/tolerances.json names a stored reference (a part, one
// of the gallery picture: a node type's swatch or its labels), so that no
// entry outlives what it was measured for or misses it by a typo.
TEST(ToleranceTable, TheProjectsTableNamesStoredReferences) {
    const std::vector<std::string> keys = qdtest::tolerances().keys();
    // Without this an empty table would pass, as the loop would check nothing.
    ASSERT_FALSE(keys.empty());
    for (const std::string& key : keys) {
        const size_t hash = key.find('#');
        // Without a '#', `hash` is `npos` and `substr` returns the whole key.
        const std::string file = key.substr(0, hash);
        // Folder keys pass here too, since `exists` accepts directories.
        EXPECT_TRUE(std::filesystem::exists(std::string(QD_SOURCE_DIR) + "/" + file))
            << qdtest::kToleranceTable << ": \"" << key << "\" names no stored reference";
        if (hash == std::string::npos) continue;
        const std::string part = key.substr(hash + 1);
        // "labels" is let through by name because it is no node type; any other part must be a
        // registered one.
        EXPECT_TRUE(part == "labels" || qdtest::pluginRegistry().find(part))
            << qdtest::kToleranceTable << ": \"" << key << "\": no node type " << part;
    }
}

}  // namespace
