// Shading contexts of hits, and the tracing calls nodes make.
#include <cmath>
#include <cstring>
#include <set>

#include "nodeapi/trace.h"
#include "render/scene.h"
#include "render/render.h"
#include "render/shade.h"
#include "testing.h"

namespace {

using namespace qdhost;

// Objects are numbered in the order of the JSON list, and the tests compare sg.object with those
// indices. The scene must outlive a Probe, which keeps a bare pointer to it.
std::unique_ptr<Scene> scene(const std::string& text) {
    return loadScene(parseJson(text, "scene"), qdtest::registry(), "scene");
}

// The geometry of the context the renderer shades for a camera ray from
// `org` along `dir`.
bool cameraHit(const Scene& scene, Vec3 org, Vec3 dir, ShaderGlobals& sg) {
    ShadingThread thread(scene, 0);
    const bool hit = thread.traceCamera(org, dir, sg);
    sg.host = nullptr;  // the thread's sample context ends here
    return hit;
}

float len(Vec3 a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}
float dot3(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The ray starts (0.3, 4, 5) from the sphere's centre and meets it after about 4.43 units. The
// transform only translates, so Po is P minus (1, 2, 3), about (0.3, 1.34, 1.45), and Po over the
// radius 2 is the unit normal.
TEST(HitContext, SphereFieldsAreExact) {
    auto s = scene(R"({"lights": [{"type": "point", "position": [0, 10, 0]}],
      "objects": [{"name": "a", "type": "box", "transform": {"translate": [9, 9, 9]}},
                  {"name": "s", "type": "sphere", "radius": 2, "transform": {"translate": [1, 2, 3]}}]})");
    ShaderGlobals sg = defaultShaderGlobals();
    const Vec3 dir{0.0f, -0.6f, -0.8f};
    ASSERT_TRUE(cameraHit(*s, {1.3f, 6.0f, 8.0f}, dir, sg));
    EXPECT_EQ(sg.object, 1);
    EXPECT_EQ(sg.fi, 0u);
    EXPECT_NEAR(len({sg.P.x - 1, sg.P.y - 2, sg.P.z - 3}), 2.0f, 1e-6f);
    EXPECT_NEAR(len(sg.Po), 2.0f, 1e-6f);
    EXPECT_NEAR(sg.Po.x + 1.0f, sg.P.x, 1e-6f);
    EXPECT_NEAR(sg.N.x, sg.Po.x / 2.0f, 1e-6f);  // exact outward normal
    EXPECT_NEAR(sg.N.y, sg.Po.y / 2.0f, 1e-6f);
    EXPECT_LT(dot3(sg.Nf, dir), 0.0f);
    EXPECT_LT(dot3(sg.Ngf, dir), 0.0f);
    EXPECT_EQ(sg.Ns.x, sg.N.x);
    EXPECT_NEAR(dot3(sg.dPdu, sg.N), 0.0f, 1e-5f);
    EXPECT_NEAR(dot3(sg.dPdv, sg.N), 0.0f, 1e-5f);
    EXPECT_GE(sg.u, 0.0f);
    EXPECT_LT(sg.u, 1.0f);
    EXPECT_GT(sg.v, 0.5f);  // upper half
    EXPECT_NEAR(len(sg.Ld), 1.0f, 1e-6f);
    // Perpendicular vectors have a cross product as long as the product of their lengths, so the
    // lengths alone give the expected area.
    EXPECT_NEAR(sg.area, len(sg.dPdu) * len(sg.dPdv), 1e-3f * sg.area);  // orthogonal derivatives
    EXPECT_EQ(sg.Rd.y, dir.y);
    EXPECT_EQ(sg.Ro.x, 1.3f);
    // From inside, the nearest hit is the far side; flipped normals point in.
    auto inside = scene(R"({"objects": [{"name": "s", "type": "sphere", "radius": 3, "flipNormals": true}]})");
    // sg still holds the previous hit, so the fill has to overwrite it. At z = -3 the outward
    // normal is (0, 0, -1), which flipNormals turns to +1.
    ASSERT_TRUE(cameraHit(*inside, {0, 0, 0}, {0, 0, -1}, sg));
    EXPECT_NEAR(sg.P.z, -3.0f, 1e-6f);
    EXPECT_NEAR(sg.N.z, 1.0f, 1e-6f);
}

// The scene names q.obj and r.obj without a directory, so all three files must land in the same
// one; writing x first finds out which.
TEST(HitContext, MeshFieldsAndRestPositions) {
    const std::string dir = std::filesystem::path(qdtest::writeTempFile("x", "")).parent_path().string();
    qdtest::writeTempFile("q.obj", "v 0 0 0\nv 2 0 0\nv 0 2 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
    qdtest::writeTempFile("r.obj", "v 10 0 0\nv 12 0 0\nv 10 4 0\nf 1 2 3\n");
    qdtest::writeTempFile("s.json", R"({"objects": [{"name": "m", "type": "mesh", "file": "q.obj", "rest": "r.obj",
        "transform": {"scale": 2}}]})");
    auto s = loadSceneFile(dir + "/s.json", qdtest::registry());
    ShaderGlobals sg = defaultShaderGlobals();
    ASSERT_TRUE(cameraHit(*s, {1.0f, 1.0f, 5.0f}, {0, 0, -1}, sg));
    // Scale 2 makes the legs 4 long, so world (1, 1, 0) is (0.5, 0.5, 0) in object space, with
    // weight 0.25 on the second and third corners. Their texture coordinates (1, 0) and (0, 1)
    // then give u = v = 0.25.
    EXPECT_NEAR(sg.P.x, 1.0f, 1e-6f);
    EXPECT_NEAR(sg.Po.x, 0.5f, 1e-6f);
    EXPECT_NEAR(sg.u, 0.25f, 1e-6f);
    EXPECT_NEAR(sg.v, 0.25f, 1e-6f);
    EXPECT_NEAR(sg.N.z, 1.0f, 1e-6f);  // computed smooth normals
    EXPECT_NEAR(sg.Ng.z, 1.0f, 1e-6f);
    EXPECT_NEAR(sg.dPdu.x, 4.0f, 1e-5f);  // 4 world units of x per unit of u
    EXPECT_NEAR(sg.dPdv.y, 4.0f, 1e-5f);
    // For a mesh, area is that of the world-space triangle, 4 * 4 / 2 = 8, not the length of dPdu
    // x dPdv, which is 16 here.
    EXPECT_NEAR(sg.area, 8.0f, 1e-5f);
    Hit hit;
    ASSERT_TRUE(s->accel().intersect({1.0f, 1.0f, 5.0f}, {0, 0, -1}, 0.0f, INFINITY, nullptr, hit));
    const Vec3 pref = fillShaderGlobals(*s, hit, {1.0f, 1.0f, 5.0f}, {0, 0, -1}, sg);
    // The same weights applied to the rest corners: x = 10 + 0.25 * 2 and y = 0.25 * 4. The
    // object's scale does not touch rest positions.
    EXPECT_NEAR(pref.x, 10.5f, 1e-5f);
    EXPECT_NEAR(pref.y, 1.0f, 1e-5f);
}

// The triangle frames built with the scene give every hit the same floats as
// the triangle's corners transformed at the hit: a rotated, scaled and moved
// mesh, full and probe fills over a fan of rays.
TEST(HitContext, MeshTriangleFramesMatchTheCorners) {
    auto s = loadScene(parseJson(R"({"objects": [{"name": "b", "type": "mesh", "file": "blob.obj",
        "transform": {"scale": 0.9, "rotate": [20, 30, 10], "translate": [0.3, -0.2, 0.1]}}]})", "scene"),
                       qdtest::registry(), QD_SOURCE_DIR "/examples/scenes/blob.json");
    // Without this check a scene that built no frames would compare the corner path with itself
    // and pass.
    ASSERT_EQ(s->objects[0].frames.size(), s->objects[0].mesh.indices.size() / 3);
    std::vector<Hit> hits;
    for (int i = 0; i < 200; ++i) {
        // z falls evenly from 0.995 to -0.995 while the angle turns by 0.37 radians, which spreads
        // the directions over the sphere. Each ray starts 4 units from the origin and points at
        // it.
        const float a = 0.37f * i, z = 1.0f - 2.0f * ((i + 0.5f) / 200.0f), r = std::sqrt(1.0f - z * z);
        const Vec3 dir{-r * std::cos(a), -z, -r * std::sin(a)};
        Hit h;
        if (s->accel().intersect({-4 * dir.x, -4 * dir.y, -4 * dir.z}, dir, 0.0f, INFINITY, nullptr, h)) hits.push_back(h);
    }
    ASSERT_GT(hits.size(), 150u);
    auto fills = [&] {
        std::vector<ShaderGlobals> out;
        for (const Hit& h : hits)
            for (bool full : {true, false}) {
                // Starting from defaults gives a field that the fill leaves alone the same value
                // in both runs. Full and probe fills alternate, so k / 2 below is the hit's index.
                ShaderGlobals sg = defaultShaderGlobals();
                fillShaderGlobals(*s, h, {0, 0, 4}, {0, 0, -1}, sg, full);
                out.push_back(sg);
            }
        return out;
    };
    const std::vector<ShaderGlobals> framed = fills();
    s->objects[0].frames.clear();  // each triangle from its corners, at the hit
    const std::vector<ShaderGlobals> direct = fills();
    ASSERT_EQ(framed.size(), direct.size());
    // Comparing bytes is stricter than comparing floats: 0 and -0 differ, and a NaN matches only
    // its own bit pattern.
    for (size_t k = 0; k < framed.size(); ++k)
        EXPECT_EQ(std::memcmp(&framed[k], &direct[k], sizeof(ShaderGlobals)), 0) << "hit " << k / 2;
}

// A probe traced from a context with a scene and trace-set state.
struct Probe {
    explicit Probe(const Scene& s) {
        host.begin(sg, nullptr);
        host.tracer = &s;
    }
    // Returns the index of the object hit, or -1 for a miss. The index must be read before the hit
    // context is destroyed.
    int trace(Vec3 from, Vec3 dir, double maxdist = 1e30) {
        TraceRay ray;
        AiMakeRay(&ray, AI_RAY_CAMERA, &from, &dir, maxdist, &sg);
        ShaderGlobals* hit = AiShaderGlobals();
        const int object = AiTraceProbe(&ray, hit) ? hit->object : -1;
        AiShaderGlobalsDestroy(hit);
        return object;
    }
    // Trace-set calls on sg end up in host.traceSet and hold for later traces until replaced or
    // unset.
    HostSample host;
    ShaderGlobals sg = defaultShaderGlobals();
};

TEST(TraceProbe, TraceSetsAndDistance) {
    // Three spheres along -z: a in {x}, b in {x, y}, c in none.
    auto s = scene(R"({"objects": [
      {"name": "a", "type": "sphere", "transform": {"translate": [0, 0, -3]}, "traceSets": ["x"]},
      {"name": "b", "type": "sphere", "transform": {"translate": [0, 0, -6]}, "traceSets": ["x", "y"]},
      {"name": "c", "type": "sphere", "transform": {"translate": [0, 0, -9]}}]})");
    Probe p(*s);
    const Vec3 o{0, 0, 0}, d{0, 0, -2};  // the direction is normalised
    EXPECT_EQ(p.trace(o, d), 0);
    // With its length of 2 kept, the direction would reach a at ray parameter 1, inside 1.5. The
    // miss shows that maxdist counts scene units.
    EXPECT_EQ(p.trace(o, d, 1.5), -1);  // a starts at distance 2
    AiShaderGlobalsSetTraceSet(&p.sg, "y", true);
    EXPECT_EQ(p.trace(o, d), 1);
    // This replaces the set y rather than adding to it: excluding x drops a and b, and leaves c,
    // which is in no set.
    AiShaderGlobalsSetTraceSet(&p.sg, "x", false);
    EXPECT_EQ(p.trace(o, d), 2);
    AiShaderGlobalsSetTraceSet(&p.sg, "nobody", true);
    EXPECT_EQ(p.trace(o, d), -1);
    AiShaderGlobalsUnsetTraceSet(&p.sg);
    EXPECT_EQ(p.trace(o, d), 0);
    // A context without a scene traces nothing.
    ShaderGlobals bare = defaultShaderGlobals();
    TraceRay ray;
    AiMakeRay(&ray, AI_RAY_CAMERA, &o, &d, 100.0, &bare);
    ShaderGlobals* hit = AiShaderGlobals();
    EXPECT_FALSE(AiTraceProbe(&ray, hit));
    AiShaderGlobalsDestroy(hit);
}

// A trace set restricts probes only when some object fails it; one that
// every object passes traces as no set at all.
TEST(TraceProbe, TraceSetsThatEveryObjectPasses) {
    auto s = scene(R"({"objects": [
      {"name": "a", "type": "sphere", "transform": {"translate": [0, 0, -3]}, "traceSets": ["all", "x"]},
      {"name": "b", "type": "box", "transform": {"translate": [0, 0, -6]}, "traceSets": ["all"]}]})");
    struct Case {
        const char* set;
        // Including x restricts because b fails it, although the ray hits a either way. Excluding
        // nobody fails no object, so it does not restrict.
        bool inclusive, restricts;
        int hit;
    } cases[] = {{"all", true, false, 0}, {"x", true, true, 0},  {"nobody", true, true, -1},
                 {"all", false, true, -1}, {"x", false, true, 1}, {"nobody", false, false, 0}};
    for (const Case& c : cases) {
        Probe p(*s);
        AiShaderGlobalsSetTraceSet(&p.sg, c.set, c.inclusive);
        EXPECT_EQ(s->restricts(p.host.traceSet), c.restricts) << c.set << " inclusive " << c.inclusive;
        EXPECT_EQ(p.trace({0, 0, 0}, {0, 0, -1}), c.hit) << c.set << " inclusive " << c.inclusive;
        AiShaderGlobalsUnsetTraceSet(&p.sg);
        EXPECT_FALSE(s->restricts(p.host.traceSet));
    }
}

TEST(TraceProbe, TrianglesHonourTraceSets) {
    auto s = scene(R"({"objects": [
      {"name": "near", "type": "box", "transform": {"translate": [0, 0, -3]}, "traceSets": ["front"]},
      {"name": "far", "type": "box", "transform": {"translate": [0, 0, -6]}}]})");
    Probe p(*s);
    EXPECT_EQ(p.trace({0, 0, 0}, {0, 0, -1}), 0);
    // The exclusion skips the near box, and the far one passes because it is in no set.
    AiShaderGlobalsSetTraceSet(&p.sg, "front", false);
    EXPECT_EQ(p.trace({0, 0, 0}, {0, 0, -1}), 1);
}

TEST(Sampler, StratifiedDeterministicPerPoint) {
    Sampler* sampler = AiSampler(4, 2);
    HostSample host;
    auto positions = [&](Vec3 P) {
        ShaderGlobals sg = defaultShaderGlobals();
        sg.P = P;
        // begin must come before the iterator, which takes its memory from this host's scratch by
        // way of sg.
        host.begin(sg, nullptr);
        std::vector<std::pair<float, float>> out;
        SamplerIterator* it = AiSamplerIterator(sampler, &sg);
        float s[2];
        while (AiSamplerGetSample(it, s)) out.emplace_back(s[0], s[1]);
        return out;
    };
    const auto a = positions({1, 2, 3});
    ASSERT_EQ(a.size(), 16u);
    std::set<int> cells;
    for (auto [x, y] : a) {
        EXPECT_GE(x, 0.0f);
        EXPECT_LT(x, 1.0f);
        EXPECT_GE(y, 0.0f);
        EXPECT_LT(y, 1.0f);
        // Column plus 4 times row: (0.3, 0.8) falls in cell 1 + 4 * 3 = 13. The range checks above
        // keep the number within 0 to 15.
        cells.insert(static_cast<int>(x * 4) + 4 * static_cast<int>(y * 4));
    }
    EXPECT_EQ(cells.size(), 16u);  // one position per cell
    EXPECT_EQ(positions({1, 2, 3}), a);
    EXPECT_NE(positions({1, 2, 3.5f}), a);
    AiSamplerDestroy(sampler);
    // A count of zero or less still gives something to iterate, but the first request for a sample
    // ends the loop.
    for (int n : {0, -3}) {
        sampler = AiSampler(n, 2);
        EXPECT_TRUE(positions({0, 0, 0}).empty());
        AiSamplerDestroy(sampler);
    }
    EXPECT_EQ(AiSampler(3, 1), nullptr);
    // The iterator lives in the sample's scratch memory.
    sampler = AiSampler(2, 2);
    ShaderGlobals sg = defaultShaderGlobals();
    host.begin(sg, nullptr);
    void* it = AiSamplerIterator(sampler, &sg);
    // If the next allocation lands on the iterator's address, the iterator was the first block
    // taken from scratch after begin. It is never freed by itself, and after the reset its pointer
    // serves only for this comparison.
    host.scratch.reset();
    EXPECT_EQ(host.scratch.allocate(1), it);
    AiSamplerDestroy(sampler);
}

TEST(LocalFrame, OrthonormalRightHanded) {
    for (Vec3 n : {Vec3{0, 0, 1}, Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0.6f, 0.0f, -0.8f}}) {
        Vec3 U, V;
        AiBuildLocalFrameShirley(&U, &V, &n);
        EXPECT_NEAR(len(U), 1.0f, 1e-6f);
        EXPECT_NEAR(len(V), 1.0f, 1e-6f);
        EXPECT_NEAR(dot3(U, n), 0.0f, 1e-6f);
        EXPECT_NEAR(dot3(V, n), 0.0f, 1e-6f);
        EXPECT_NEAR(dot3(U, V), 0.0f, 1e-6f);
        const Vec3 c{U.y * V.z - U.z * V.y, U.z * V.x - U.x * V.z, U.x * V.y - U.y * V.x};
        // For unit vectors at right angles, U x V is either n or -n, so 1 means right-handed and a
        // swapped pair would give -1.
        EXPECT_NEAR(dot3(c, n), 1.0f, 1e-6f);
    }
}

}  // namespace
