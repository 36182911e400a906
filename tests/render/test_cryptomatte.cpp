// Cryptomatte's hash and id: MurmurHash3_x86_32 against its published test
// vectors and the reference suite's verification value, the float id, and a
// pixel's names ranked by coverage.
#include <cstring>

#include "render/coverage.h"
#include "render/cryptomatte.h"
#include "testing.h"

namespace {

using qdhost::cryptomatteId;
using qdhost::murmurHash3;

uint32_t hashOf(const std::string& s, uint32_t seed) {
    return murmurHash3(s.data(), s.size(), seed);
}

TEST(MurmurHash3, PublishedVectors) {
    struct Case {
        std::string key;
        uint32_t seed, hash;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7u},
        {"", 0xffffffffu, 0x81F16F39u},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DEu},
        {std::string("\0\0\0", 3), 0, 0x85F0B427u},
        {std::string("\0\0", 2), 0, 0x30F4C306u},
        {std::string("\0", 1), 0, 0x514E28B7u},
        {"\xff\xff\xff\xff", 0, 0x76293B50u},
        {"\x21\x43\x65\x87", 0, 0xF55B516Bu},
        {"\x21\x43\x65\x87", 0x5082EDEEu, 0x2362F9DEu},
        {"\x21\x43\x65", 0, 0x7E4A8634u},
        {"\x21\x43", 0, 0xA0F7B07Au},
        {"\x21", 0, 0x72661CF4u},
        {"aaaa", 0x9747b28cu, 0x5A97808Au},
        {"aaa", 0x9747b28cu, 0x283E0130u},
        {"aa", 0x9747b28cu, 0x5D211726u},
        {"a", 0x9747b28cu, 0x7FA09EA6u},
        {"abcd", 0x9747b28cu, 0xF0478627u},
        {"abc", 0x9747b28cu, 0xC84A62DDu},
        {"ab", 0x9747b28cu, 0x74875592u},
        {"Hello, world!", 0x9747b28cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 0x9747b28cu, 0x2FA826CDu},
    };
    for (const Case& c : cases) EXPECT_EQ(hashOf(c.key, c.seed), c.hash) << '"' << c.key << "\" seed " << c.seed;
}

// The reference suite's check: keys 0, 01, 012, ... hashed with seed 256 - n,
// the 256 hashes hashed again; the first four bytes, little-endian.
TEST(MurmurHash3, ReferenceVerificationValue) {
    unsigned char key[256];
    unsigned char hashes[256 * 4];
    for (int n = 0; n < 256; ++n) {
        key[n] = static_cast<unsigned char>(n);
        const uint32_t h = murmurHash3(key, static_cast<size_t>(n), static_cast<uint32_t>(256 - n));
        for (int b = 0; b < 4; ++b) hashes[4 * n + b] = static_cast<unsigned char>(h >> (8 * b));
    }
    EXPECT_EQ(murmurHash3(hashes, sizeof hashes, 0), 0xB0F57EE3u);
}

TEST(Cryptomatte, IdIsTheHashAsAFiniteNormalFloat) {
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    struct Case {
        uint32_t hash, id;
    };
    const Case cases[] = {
        {0x3f800000u, 0x3f800000u},  // exponent neither 0 nor 255: unchanged
        {0x00000001u, 0x00800001u},  // exponent 0 (a denormal): bit 23 set
        {0x807fffffu, 0x80ffffffu},  // negative denormal
        {0x7f800000u, 0x7f000000u},  // infinity: bit 23 cleared
        {0xffc00001u, 0xff400001u},  // a NaN
        {0x00800000u, 0x00800000u},  // smallest normal: unchanged
    };
    for (const Case& c : cases) EXPECT_EQ(bits(cryptomatteId(c.hash)), c.id) << std::hex << c.hash;
    EXPECT_EQ(qdhost::hashHex(0x0a0b0c0du), "0a0b0c0d");
}

// Objects 0 and 2 go by one name: their samples add up. Ties rank in the
// layer's order, pairs past the names seen (or past the depth) are 0, and
// the next pixel starts from nothing.
TEST(Cryptomatte, RankingSumsSharedNamesAndBreaksTiesInSceneOrder) {
    qdhost::CryptomatteLayer layer;
    layer.name = "CryptoMaterial";
    layer.names = {"a", "b", "c"};
    layer.slotOfObject = {0, 1, 0, 2};
    layer.ids = {1.5f, 2.5f, 3.5f};
    qdhost::CryptomatteRanking ranking({layer});
    qdhost::ObjectCoverage coverage(4);
    for (int object : {2, 1, 3, 0, 3, 1, 2, 3, 1, 3}) coverage.add(object);  // a 3, b 3, c 4
    struct Case {
        int depth;
        std::vector<float> out;
    };
    const Case cases[] = {
        {1, {3.5f, 4 * 0.1f, 0, 0}},
        {2, {3.5f, 4 * 0.1f, 1.5f, 3 * 0.1f}},
        {5, {3.5f, 4 * 0.1f, 1.5f, 3 * 0.1f, 2.5f, 3 * 0.1f, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<float> out(c.out.size(), -1.0f);
        ranking.write(layer, coverage, c.depth, 0.1f, out.data());
        EXPECT_EQ(out, c.out) << "depth " << c.depth;
    }
    coverage.clear();
    coverage.add(1);
    std::vector<float> out(4, -1.0f);
    ranking.write(layer, coverage, 2, 0.5f, out.data());
    EXPECT_EQ(out, (std::vector<float>{2.5f, 0.5f, 0, 0}));
}

}  // namespace
