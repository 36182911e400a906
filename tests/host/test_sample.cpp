// The per-sample stores: named RGB slots.
#include <string>

#include "host/sample.h"
#include "testing.h"

namespace {

using qdhost::RGBSlots;

// Names that share a prefix or a length never stand for each other; a name
// set again replaces its value in place; names of 64 characters or more and
// a 33rd name are refused; clear empties the store.
TEST(RGBSlots, NamesMatchWholly) {
    RGBSlots slots;
    const char* names[] = {"a", "ab", "ba", "abc", "qds_direct_diffuse", "qds_direct_diffuse_raw"};
    for (int k = 0; k < 6; ++k) ASSERT_TRUE(slots.set(names[k], {float(k), 0.0f, 0.0f}));
    EXPECT_EQ(slots.size(), 6);
    for (int k = 0; k < 6; ++k) {
        const RGB* v = slots.find(names[k]);
        ASSERT_NE(v, nullptr) << names[k];
        EXPECT_EQ(v->r, float(k)) << names[k];
    }
    for (const char* absent : {"", "b", "abcd", "qds_direct", "qds_direct_diffuse_ra", "A"})
        EXPECT_EQ(slots.find(absent), nullptr) << absent;
    EXPECT_TRUE(slots.set("ab", {9.0f, 9.0f, 9.0f}));
    EXPECT_EQ(slots.size(), 6);
    EXPECT_EQ(slots.find("ab")->r, 9.0f);
    EXPECT_EQ(slots.find("a")->r, 0.0f);
    EXPECT_STREQ(slots.name(1), "ab");

    const std::string longest(63, 'x'), tooLong(64, 'x');
    EXPECT_TRUE(slots.set(longest.c_str(), {1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(slots.find(longest.c_str())->b, 3.0f);
    EXPECT_FALSE(slots.set(tooLong.c_str(), {1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(slots.find(tooLong.c_str()), nullptr);
    EXPECT_FALSE(slots.set(nullptr, {}));
    EXPECT_EQ(slots.find(nullptr), nullptr);

    for (int k = slots.size(); k < RGBSlots::kCapacity; ++k) {
        std::string name = "n";
        name += std::to_string(k);
        ASSERT_TRUE(slots.set(name.c_str(), {}));
    }
    EXPECT_FALSE(slots.set("one more", {}));
    EXPECT_TRUE(slots.set("ab", {4.0f, 4.0f, 4.0f}));  // a full store still replaces
    EXPECT_EQ(slots.find("ab")->r, 4.0f);
    slots.clear();
    EXPECT_EQ(slots.size(), 0);
    EXPECT_EQ(slots.find("ab"), nullptr);
}

}  // namespace
