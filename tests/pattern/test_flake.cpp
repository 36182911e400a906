// qdFlake: the TEA draws, the flake normal, the frames, and the node.
#include <cmath>
#include <string>

#include "flake.h"
#include "nodeapi/cellular.h"
#include "nodeapi/vector_math.h"
#include "testing.h"

namespace {

using namespace qd::flake;

TEST(FlakeRandom, TeaWithSixtyFourCyclesAndTheFixedKey) {
    // Reference words from an independent implementation of the cipher.
    EXPECT_EQ(teaHash(0, 0), 0x437c1053u);
    EXPECT_EQ(teaHash(0, 1), 0x3941f9bbu);
    EXPECT_EQ(teaHash(1, 0), 0x4e7b0c67u);
    EXPECT_EQ(teaHash(123456789, 1), 0xd2064d79u);
    // The draw is the hash scaled to [0, 1) with its low bits dropped: 0x437c10 / 2^24 =
    // 0.26361179…, from the word 0x437c1053 above. Rounding the whole word to the nearest float
    // would give a slightly larger value.
    EXPECT_EQ(cellRandom(0, 0), 0.2636117935180664f);
    double sum = 0.0;
    float lo = 1.0f, hi = 0.0f;
    for (uint32_t id = 0; id < 20000; ++id) {
        // The product wraps modulo 2^32, and since the multiplier is odd no two ids collide. The
        // second argument alternates between 0 and 1, so both of the draws used by cellFlake are
        // sampled.
        const float u = cellRandom(id * 2654435761u, id & 1);
        ASSERT_TRUE(u >= 0.0f && u < 1.0f);
        sum += u;
        lo = std::fmin(lo, u);
        hi = std::fmax(hi, u);
    }
    // The mean of 20000 uniform draws has a standard error near 0.002, so 0.01 leaves ample room
    // while still catching a skewed hash.
    EXPECT_NEAR(sum / 20000.0, 0.5, 0.01);
    EXPECT_LT(lo, 0.001f);
    EXPECT_GT(hi, 0.999f);
}

TEST(FlakeKernel, AmountDecidesWhichCellsHoldAFlake) {
    int some = 0;
    // Ids 1, 4, ... 3997 make 1333 cells, the divisor used for the share at the end; change both
    // together.
    for (uint32_t id = 1; id < 4000; id += 3) {
        EXPECT_FALSE(cellFlake(id, 0.0f).present);
        EXPECT_FALSE(cellFlake(id, -2.0f).present);
        // NAN must count as no flakes, as zero and negative amounts do. At 1 and above each cell
        // has one, because a draw stays below 1.
        EXPECT_FALSE(cellFlake(id, NAN).present);
        EXPECT_TRUE(cellFlake(id, 1.0f).present);
        EXPECT_TRUE(cellFlake(id, 3.0f).present);
        const Flake f = cellFlake(id, 0.3f);
        some += f.present;
        EXPECT_EQ(f.present, cellRandom(id, 0) < 0.3f);
        if (f.present) {
            const Vec3 d = f.direction;
            EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-5f);
            // A flake exists when the draw is below the amount, so dividing by the amount
            // stretches the surviving draws back over [0, 1): a draw of 0.15 at amount 0.3 gives a
            // height of 0.5. The direction thus never points below the surface.
            EXPECT_EQ(d.z, cellRandom(id, 0) / 0.3f);  // height from the same draw
            // The second draw is the angle around the normal. atan2 answers in -pi to pi, so the
            // expected angle is folded the same way: a draw of 0.75 gives 4.71, which becomes
            // -1.57.
            EXPECT_NEAR(std::atan2(d.y, d.x), std::remainder(6.2831853f * cellRandom(id, 1), 6.2831853f), 1e-4f);
        }
    }
    EXPECT_NEAR(some / 1333.0, 0.3, 0.05);
}

TEST(FlakeKernel, DivergenceBlendsFromTheUnperturbedNormal) {
    const Vec3 dir{0.6f, 0.0f, 0.8f};
    // The tilt is a straight blend from (0, 0, 1) to the direction. Halfway to (0.6, 0, 0.8) is
    // (0.3, 0, 0.9), whose length is about 0.95, so callers must not expect a unit vector.
    const Vec3 none = tiltNormal(dir, 0.0f), full = tiltNormal(dir, 1.0f), half = tiltNormal(dir, 0.5f);
    EXPECT_TRUE(none.x == 0 && none.y == 0 && none.z == 1);
    EXPECT_TRUE(full.x == dir.x && full.y == dir.y && full.z == dir.z);
    EXPECT_TRUE(half.x == 0.3f && half.y == 0 && half.z == 0.9f);  // not normalised
    // NAN becomes 0, which as a divergence means the unperturbed normal.
    EXPECT_EQ(clampUnit(NAN), 0.0f);
    EXPECT_EQ(clampUnit(7.0f), 1.0f);
}

TEST(FlakeKernel, FrameFromDPduOrThePolarFallback) {
    const float s = std::sqrt(0.5f);
    const Vec3 Nf{0.0f, s, s};
    // dPdu has length 3 here, yet T comes out with length 1: the frame takes its direction from
    // dPdu and not its scale.
    const Frame f = shadingFrame(Nf, {3.0f, 0.0f, 0.0f});
    // U = x; B = Nf x U; T = B x Nf.
    EXPECT_TRUE(f.T.x == 1 && f.T.y == 0 && f.T.z == 0);
    EXPECT_NEAR(f.B.x, 0.0f, 1e-7f);
    EXPECT_NEAR(f.B.y, s, 1e-6f);
    EXPECT_NEAR(f.B.z, -s, 1e-6f);
    // The result is x * T + y * B + z * Nf, so y and z here mix the 0.25 along B with the 2 along
    // the normal.
    const Vec3 w = toWorld(f, {0.5f, 0.25f, 2.0f});
    EXPECT_NEAR(w.x, 0.5f, 1e-6f);
    EXPECT_NEAR(w.y, 0.25f * s + 2.0f * s, 1e-6f);
    EXPECT_NEAR(w.z, -0.25f * s + 2.0f * s, 1e-6f);

    Vec3 pu, pv;
    AiBuildLocalFramePolar(&pu, &pv, &Nf);
    // A zero, tiny or non-finite dPdu gives no usable tangent, and the frame must then be exactly
    // the polar one built from Nf alone.
    for (const Vec3& bad : {Vec3{0, 0, 0}, Vec3{9e-5f, -9e-5f, 0}, Vec3{NAN, 1, 0}, Vec3{INFINITY, 0, 0}}) {
        const Frame p = shadingFrame(Nf, bad);
        EXPECT_TRUE(p.T.x == pu.x && p.T.y == pu.y && p.T.z == pu.z && p.B.x == pv.x &&
                    p.B.y == pv.y && p.B.z == pv.z)
            << bad.x;
    }
    // dPdu along Nf: the cross product is zero and stays zero.
    const Frame parallel = shadingFrame({0, 0, 1}, {0, 0, 2});
    EXPECT_TRUE(parallel.B.x == 0 && parallel.B.y == 0 && parallel.B.z == 0);
}

// --- the node through the host

std::string flakeNode(const std::string& params, const std::string& extraNodes = "") {
    // As the text is joined inside the node array, extraNodes must start with a comma.
    return R"({"nodes": [{"name": "f", "type": "qdFlake", "params": {)" + params + "}}" + extraNodes +
           R"(], "root": "f"})";
}

ShaderGlobals at(Vec3 P) {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.P = P;
    return sg;
}

Vec3 samplePoint(int k) {
    // The points cover 0.3 units in x and y, about 30 cells of size 0.01 on each of those axes, so
    // 300 samples meet many different cells.
    return Vec3{std::fmod(k * 0.7548777f, 1.0f) * 0.3f, std::fmod(k * 0.5698403f, 1.0f) * 0.3f, k * 1e-4f};
}

uint32_t cellOf(Vec3 P, float size) {
    uint32_t id;
    // Scaling by the reciprocal can round differently from dividing by size. The id must be the
    // one the node finds, since a point near a cell border could otherwise fall into the
    // neighbouring cell.
    AiCellular({P.x * (1.0f / size), P.y * (1.0f / size), P.z * (1.0f / size)}, 1, 1, 2.0f, 1.0f,
               nullptr, nullptr, &id);
    return id;
}

TEST(FlakeNode, MatchesTheKernelsInBothSpaces) {
    qdtest::Shader tangent(flakeNode(R"("amount": 0.6, "divergence": 0.7)"));
    qdtest::Shader world(flakeNode(R"("amount": 0.6, "divergence": 0.7, "space": "world")"));
    int flakes = 0;
    for (int k = 0; k < 300; ++k) {
        ShaderGlobals sg = at(samplePoint(k));
        const float s = std::sqrt(1.0f / 3.0f);
        sg.Nf = Vec3{s, -s, s};
        // Odd samples get a tangent perpendicular to Nf and even ones a zero dPdu, so both the
        // dPdu frame and the polar fallback are compared with the node.
        sg.dPdu = k % 2 ? Vec3{1.0f, 1.0f, 0.0f} : Vec3{0.0f, 0.0f, 0.0f};
        // Neither node sets size, so 0.01 has to be the node's default.
        const Flake f = cellFlake(cellOf(sg.P, 0.01f), 0.6f);
        flakes += f.present;
        const Vec3 n = f.present ? tiltNormal(f.direction, 0.7f) : Vec3{0, 0, 1};
        const Vec3 t = tangent.evalVec(sg), et = encodeTangent(n);
        EXPECT_TRUE(t.x == et.x && t.y == et.y && t.z == et.z) << k;
        const Vec3 w = world.evalVec(sg), ew = toWorld(shadingFrame(sg.Nf, sg.dPdu), n);
        EXPECT_TRUE(w.x == ew.x && w.y == ew.y && w.z == ew.z) << k;
    }
    // About 0.6 * 300 = 180 flakes are expected. The two limits make sure that cells with and
    // without a flake were both compared.
    EXPECT_GT(flakes, 100);
    EXPECT_LT(flakes, 260);
}

TEST(FlakeNode, AmountZeroKeepsTheNormal) {
    qdtest::Shader tangent(flakeNode(R"("amount": 0)"));
    qdtest::Shader world(flakeNode(R"("amount": -1, "space": "world")"));
    for (int k = 0; k < 100; ++k) {
        ShaderGlobals sg = at(samplePoint(k));
        sg.Nf = Vec3{0.6f, 0.0f, 0.8f};
        const Vec3 t = tangent.evalVec(sg);
        // Tangent output maps each component from [-1, 1] to [0, 1], so the untouched normal (0,
        // 0, 1) reads as (0.5, 0.5, 1). World output returns Nf itself.
        EXPECT_TRUE(t.x == 0.5f && t.y == 0.5f && t.z == 1.0f);
        const Vec3 w = world.evalVec(sg);
        EXPECT_TRUE(w.x == 0.6f && w.y == 0.0f && w.z == 0.8f);
    }
}

TEST(FlakeNode, DivergenceZeroAndOne) {
    qdtest::Shader zero(flakeNode(R"("amount": 1, "divergence": 0)"));
    qdtest::Shader one(flakeNode(R"("amount": 1, "divergence": 1, "space": "world")"));
    for (int k = 0; k < 100; ++k) {
        const ShaderGlobals sg = at(samplePoint(k));
        // Amount 1 puts a flake in each cell, so the flat result here comes from the zero
        // divergence and not from missing flakes.
        const Vec3 t = zero.evalVec(sg);
        EXPECT_TRUE(t.x == 0.5f && t.y == 0.5f && t.z == 1.0f);
        // World frame of Nf = z with no dPdu: the unit flake direction itself.
        const Vec3 w = one.evalVec(sg), d = cellFlake(cellOf(sg.P, 0.01f), 1.0f).direction;
        EXPECT_NEAR(w.x * w.x + w.y * w.y + w.z * w.z, 1.0f, 1e-5f);
        EXPECT_TRUE(w.x == d.x && w.y == d.y && w.z == d.z);
    }
}

TEST(FlakeNode, OneOutputPerCellAndALinkedP) {
    qdtest::Shader s(flakeNode(R"("size": 0.05)"));
    for (int k = 0; k < 50; ++k) {
        const Vec3 P = samplePoint(k);
        Vec3 delta;
        AiCellular({P.x * 20.0f, P.y * 20.0f, P.z * 20.0f}, 1, 1, 2.0f, 1.0f, nullptr, &delta, nullptr);
        const Vec3 a = s.evalVec(at(P));
        // delta leads from the scaled point to its feature point. One scaled unit is 0.05 in P, so
        // 0.025 * delta moves halfway there, and a point moved straight towards its nearest
        // feature keeps that feature and so the same cell.
        const Vec3 b = s.evalVec(at({P.x + 0.025f * delta.x, P.y + 0.025f * delta.y, P.z + 0.025f * delta.z}));
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << k;
    }
    qdtest::Shader linked(flakeNode(R"("size": 0.05, "P": {"link": "p"})",
                                    R"(, {"name": "p", "type": "qdTestVector", "params": {"value": [0.1, 0.2, 0.3]}})"));
    qdtest::Shader fixed(flakeNode(R"("size": 0.05)"));
    // The shading point (5, 5, 5) differs from the linked value, so the outputs agree only if the
    // link replaces the globals' P.
    const Vec3 a = linked.evalVec(at({5, 5, 5})), b = fixed.evalVec(at({0.1f, 0.2f, 0.3f}));
    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z);
}

TEST(FlakeNode, SizeZeroOrNaNIsDefined) {
    for (const char* size : {"0", "-0", "\"nan\"", "\"inf\""}) {
        qdtest::Shader s(flakeNode(std::string(R"("amount": 1, "size": )") + size));
        const Vec3 v = s.evalVec(at({0.3f, -0.2f, 0.1f}));
        // The z limit is 0.5 because a flake's height is at least 0 and is encoded as 0.5 + 0.5 *
        // z. A NaN fails these comparisons too, so the ranges also demand a finite result.
        EXPECT_TRUE(v.x >= 0 && v.x <= 1 && v.y >= 0 && v.y <= 1 && v.z >= 0.5f && v.z <= 1) << size;
    }
}

TEST(FlakeNode, EveryParameterIsReadPerSample) {
    const std::string source = R"(, {"name": "d", "type": "qdTestFloat", "params": {"value": 0.5}})";
    qdtest::Shader none(flakeNode(R"("amount": 0, "divergence": {"link": "d"})", source));
    qdtest::Shader all(flakeNode(R"("amount": 1, "divergence": {"link": "d"})", source));
    none.evalVec(at({0.1f, 0.1f, 0.1f}));
    all.evalVec(at({0.1f, 0.1f, 0.1f}));
    // With amount 0 there is no flake to tilt, yet the linked divergence is still evaluated once,
    // the same as when a flake is present.
    EXPECT_EQ(none.evals("d"), 1u);
    EXPECT_EQ(all.evals("d"), 1u);
}

}  // namespace
