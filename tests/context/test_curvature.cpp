// qdCurvature: the kernel (disk mapping, hit store, sphere fit) and the node
// on real geometry through the renderer's scenes.
#include <nlohmann/json.hpp>

#include <cmath>

#include "curvature.h"
#include "nodeapi/trace.h"
#include "render/scene.h"
#include "render/render.h"
#include "param_table.h"
#include "testing.h"

namespace {

using namespace qd::curvature;

TEST(ConcentricDisk, ExactMappingOfTheSquare) {
    // At the centre both offsets from 0.5 are 0, so a ratio of them would be 0/0. The result must
    // be exactly the origin, hence EXPECT_EQ and no tolerance.
    const Vec2 c = concentricDisk(0.5f, 0.5f);
    EXPECT_EQ(c.x, 0.0f);
    EXPECT_EQ(c.y, 0.0f);
    struct Case {
        float s0, s1, x, y;
    };
    // Edge midpoints and corners of the square land on the unit circle.
    const Case cases[] = {{1.0f, 0.5f, 1.0f, 0.0f},   {0.5f, 1.0f, 0.0f, 1.0f},  {0.0f, 0.5f, -1.0f, 0.0f},
                          {0.5f, 0.0f, 0.0f, -1.0f},  {1.0f, 1.0f, 0.70710677f, 0.70710677f},
                          {0.0f, 0.0f, -0.70710677f, -0.70710677f}, {0.75f, 0.5f, 0.5f, 0.0f}};
    for (const Case& k : cases) {
        const Vec2 d = concentricDisk(k.s0, k.s1);
        EXPECT_NEAR(d.x, k.x, 2e-6f) << k.s0 << " " << k.s1;
        EXPECT_NEAR(d.y, k.y, 2e-6f) << k.s0 << " " << k.s1;
    }
    // A grid stays inside the disk, radius = the larger of |a|, |b|.
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            // The indices stop at 15, so the grid runs from 0 to 0.9375 and the far edges at 1 are
            // left to the cases above. The pair i = j = 8 is the exact centre.
            const float s0 = i / 16.0f, s1 = j / 16.0f;
            const Vec2 d = concentricDisk(s0, s1);
            // For s0 = 0.75 and s1 = 0.5 the offsets are 0.5 and 0, so the point must lie at
            // radius 0.5. Squares about the centre become circles.
            const float rho = std::fmax(std::fabs(2 * s0 - 1), std::fabs(2 * s1 - 1));
            EXPECT_NEAR(std::hypot(d.x, d.y), rho, 1e-5f);
        }
}

TEST(ProbeOrigin, DiskPointMovedBackAlongTheRay) {
    // The disk point scales with the radius along the two axes: x = 1 + 2 * 0.5 = 2 and y = 2 - 2
    // * 0.25 = 1.5. The ray runs towards -z, so moving back raises z, here by 1 from 3 to 4.
    const Vec3 o = probeOrigin({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 2.0f, {0.5f, -0.25f});
    EXPECT_FLOAT_EQ(o.x, 2.0f);
    EXPECT_FLOAT_EQ(o.y, 1.5f);
    EXPECT_FLOAT_EQ(o.z, 4.0f);
}

TEST(HitStore, AcceptanceWeightAndCapacity) {
    HitStore store;
    const Vec3 P{1, 1, 1}, n{0, 0, 1};
    // P has z = 1, so this hit is 2.001 away with r = 2. The rejected hit takes no slot: the next
    // accepted one is record 0.
    EXPECT_FALSE(store.add({1, 1, 3.001f}, n, P, 2.0f));  // beyond r
    EXPECT_TRUE(store.add({1, 1, 3}, n, P, 2.0f));        // exactly r: weight 0
    EXPECT_EQ(store.records()[0].w, 0.0f);
    EXPECT_TRUE(store.add({1, 1, 1}, n, P, 2.0f));        // at P: weight 1
    EXPECT_EQ(store.records()[1].w, 1.0f);
    // A record does not hold the position as it was passed in: x = 1 is stored as 10. Code that
    // reads records() directly has to allow for this scale.
    EXPECT_EQ(store.records()[1].p.x, 10.0f);
    // Two records are already in, and the results of these calls are ignored on purpose. Only the
    // final size matters: it must stop at kCapacity however many hits are offered.
    for (int k = 0; k < 200; ++k) store.add(P, n, P, 2.0f);
    EXPECT_EQ(store.size(), HitStore::kCapacity);
}

TEST(FitCurvature, SpherePlaneAndDegenerateSets) {
    // Points and outward normals on a sphere of radius R about the origin.
    for (float R : {0.5f, 1.0f, 4.0f}) {
        HitStore store;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                // The angle from the pole goes up to 0.4, so the farthest point is 2R * sin(0.2),
                // about 0.4R, from the pole (0, 0, R) and within the radius R. The row i = 0 adds
                // the pole itself five times, so the fit also has to cope with duplicates.
                const float th = 0.1f * i, ph = 1.2f * j;
                const Vec3 n{std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
                store.add({R * n.x, R * n.y, R * n.z}, n, {0, 0, R}, R);
            }
        float k = 0.0f;
        ASSERT_TRUE(fitCurvature(store.records(), store.size(), k));
        // The expected value is half of 1/R: 1 for R = 0.5 and 0.125 for R = 4. The tolerance
        // shrinks with R too, which keeps it at 2 percent of the result.
        EXPECT_NEAR(k, 0.5f / R, 0.01f / R) << R;
    }
    HitStore plane;
    // A 3 by 3 grid in the plane z = 0, spaced 0.1 apart around its middle point, with one shared
    // normal. The positions spread but the normals do not, which is what zero curvature means.
    for (int i = 0; i < 9; ++i) plane.add({0.1f * (i % 3), 0.1f * (i / 3), 0.0f}, {0, 0, 1}, {0.1f, 0.1f, 0}, 1.0f);
    // Starting from 1 proves that the fit writes the 0 itself.
    float k = 1.0f;
    ASSERT_TRUE(fitCurvature(plane.records(), plane.size(), k));
    EXPECT_NEAR(k, 0.0f, 1e-3f);
    // The count decides, not the array: the nine records are still there, but a count of 0 has
    // nothing to fit.
    EXPECT_FALSE(fitCurvature(plane.records(), 0, k));
    HitStore same;  // no spread: den = 0
    // These hits lie at P and have full weight, so it is the missing spread alone that makes the
    // fit fail.
    for (int i = 0; i < 4; ++i) same.add({0, 0, 0}, {0, 0, 1}, {0, 0, 0}, 1.0f);
    // A value no fit here would give, to show that a failed fit leaves the caller's k untouched.
    k = 7.0f;
    EXPECT_FALSE(fitCurvature(same.records(), same.size(), k));
    EXPECT_EQ(k, 7.0f);
    HitStore rim;  // every hit at exactly r: zero total weight
    // Both points are at distance 1 with r = 1, so they are accepted with weight 0. The store is
    // not empty, yet a weighted mean would divide by zero.
    rim.add({1, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1.0f);
    rim.add({0, 1, 0}, {0, 1, 0}, {0, 0, 0}, 1.0f);
    EXPECT_FALSE(fitCurvature(rim.records(), rim.size(), k));
}

TEST(ModeCurvature, SignsAndNaN) {
    // Mode 0 passes positive curvature and mode 1 passes negative curvature with its sign turned.
    // The other sign gives 0, so the result is not negative in either mode.
    EXPECT_EQ(modeCurvature(0.25f, 0), 0.25f);
    EXPECT_EQ(modeCurvature(-0.25f, 0), 0.0f);
    EXPECT_EQ(modeCurvature(-0.25f, 1), 0.25f);
    EXPECT_EQ(modeCurvature(0.25f, 1), 0.0f);
    // NaN has neither sign, so both modes must turn it into 0.
    EXPECT_EQ(modeCurvature(NAN, 0), 0.0f);
    EXPECT_EQ(modeCurvature(NAN, 1), 0.0f);
}

// The node evaluated in-process at the hit of a ray, against a scene.
class CurvatureScene {
public:
    // `objects` is a whole JSON array and `params` a whole JSON object, braces included. The node
    // must be called "c", because eval() looks it up by that name.
    CurvatureScene(const std::string& objects, const std::string& params) {
        const std::string doc = R"({"nodes": [{"name": "c", "type": "qdCurvature", "params": )" + params +
                                R"(}], "objects": )" + objects + "}";
        scene_ = qdhost::loadScene(qdhost::parseJson(doc, "scene"), qdtest::registry(), "scene");
        // The thread is built on the loaded scene, so the scene has to come first.
        thread_ = std::make_unique<qdhost::ShadingThread>(*scene_, 0);
    }
    // The context of the first hit from `from` along `dir`, as the renderer
    // begins a camera sample there.
    ShaderGlobals hitFrom(Vec3 from, Vec3 dir) {
        ShaderGlobals sg;
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // A miss is recorded as a failure and the test goes on.
        EXPECT_TRUE(thread_->traceCamera(from, dir, sg));
        return sg;
    }
    // Takes the context by reference so that a test can inspect afterwards what the node changed
    // or restored in it.
    RGB eval(ShaderGlobals& sg) {
        // Each evaluation starts with empty scratch memory, also when the same context is
        // evaluated twice.
        sg.host->scratch.reset();
        qdhost::evaluate(*scene_->network.find("c"), &sg);
        return sg.out.rgb;
    }
    RGB evalFrom(Vec3 from, Vec3 dir) {
        ShaderGlobals sg = hitFrom(from, dir);
        return eval(sg);
    }
private:
    // Declared before thread_, so it is destroyed after it: the thread was built on a reference to
    // this scene.
    std::unique_ptr<qdhost::Scene> scene_;
    std::unique_ptr<qdhost::ShadingThread> thread_;
};

// No clamp, identity remap: the output is k itself.
constexpr const char* kRaw = R"("RMPclampEnable": false, "samples": 10, "sampleRadius": 0.2)";

TEST(CurvatureNode, SpheresOfRadiusOneTwoFive) {
    for (float R : {1.0f, 2.0f, 5.0f}) {
        const std::string sphere = R"([{"name": "s", "type": "sphere", "radius": )" + std::to_string(R) +
                                   R"(, "transform": {"translate": [0.3, -0.2, 0.1]}}])";
        CurvatureScene pos(sphere, std::string("{") + kRaw + R"(, "mode": "positive"})");
        CurvatureScene neg(sphere, std::string("{") + kRaw + R"(, "mode": "negative"})");
        // Head-on and at a glancing 60 degrees.
        for (Vec3 dir : {Vec3{0, 0, -1}, Vec3{0.0f, -0.866025f, -0.5f}}) {
            // Starts 20 units before the centre (0.3, -0.2, 0.1), outside even the sphere of
            // radius 5. The extra 0.1 in x keeps the ray from aiming exactly at the centre.
            const Vec3 from{0.3f - 20 * dir.x + 0.1f, -0.2f - 20 * dir.y, 0.1f - 20 * dir.z};
            // Within 5 percent of 0.5 / R: for R = 2 that is 0.25, give or take 0.0125.
            EXPECT_NEAR(pos.evalFrom(from, dir).r, 0.5f / R, 0.05f * 0.5f / R) << "R " << R;
            EXPECT_EQ(neg.evalFrom(from, dir).g, 0.0f) << "R " << R;
        }
        // The inside of a sphere (normals towards the centre): the reverse.
        const std::string inside = R"([{"name": "s", "type": "sphere", "flipNormals": true, "radius": )" +
                                   std::to_string(R) + "}]";
        CurvatureScene ipos(inside, std::string("{") + kRaw + R"(, "mode": "positive"})");
        CurvatureScene ineg(inside, std::string("{") + kRaw + R"(, "mode": "negative"})");
        // This sphere has no translation, so the ray starts at its centre and meets the wall from
        // within.
        EXPECT_EQ(ipos.evalFrom({0, 0, 0}, {0.6f, 0, -0.8f}).r, 0.0f) << "R " << R;
        EXPECT_NEAR(ineg.evalFrom({0, 0, 0}, {0.6f, 0, -0.8f}).r, 0.5f / R, 0.05f * 0.5f / R) << "R " << R;
    }
}

TEST(CurvatureNode, PlaneIsFlat) {
    CurvatureScene plane(R"([{"name": "g", "type": "plane", "size": 10}])",
                         std::string("{") + kRaw + R"(, "RMPoutputMin": 0.25})");
    // The slanted ray covers 3 / 0.8 = 3.75 units and lands at x = 2.25, still on the plane.
    for (Vec3 dir : {Vec3{0, -1, 0}, Vec3{0.6f, -0.8f, 0}}) {
        const RGB c = plane.evalFrom({0, 3, 0}, dir);
        // A node without hits would return color1, black by default. Reaching 0.25 therefore also
        // shows that the probes found the plane.
        EXPECT_NEAR(c.r, 0.25f, 1e-3f);  // the remap of about 0
    }
}

TEST(CurvatureNode, NoHitsGiveColorOneWithoutRemap) {
    const std::string sphere = R"([{"name": "s", "type": "sphere", "traceSets": ["mine"]}])";
    const std::string colors = R"("color1": [0.1, 0.2, 0.3], "color2": [1, 1, 1], "RMPoutputMin": 0.5)";
    // The first case looks in a set the sphere is not in; the other two ask for no probes. The
    // camera ray still hits the sphere in each.
    for (const std::string extra : {R"("traceSet": "empty")", R"("samples": 0)", R"("samples": -4)"}) {
        CurvatureScene s(sphere, "{" + colors + ", " + extra + "}");
        const RGB c = s.evalFrom({0, 0, 5}, {0, 0, -1});
        // Compared exactly: with the remap, the mix factor would be at least 0.5 and red at least
        // 0.55.
        EXPECT_EQ(c.r, 0.1f) << extra;
        EXPECT_EQ(c.g, 0.2f) << extra;
        EXPECT_EQ(c.b, 0.3f) << extra;
    }
    // The object's own set: probes see it.
    CurvatureScene own(sphere, "{" + colors + R"(, "traceSet": "mine"})");
    // Red is 0.1 + 0.9 * t with t at least 0.5 after the remap, so it must be 0.55 or more.
    EXPECT_GT(own.evalFrom({0, 0, 5}, {0, 0, -1}).r, 0.5f);
}

TEST(CurvatureNode, RestoresFaceIndexAndTraceSet) {
    CurvatureScene s(R"([{"name": "s", "type": "sphere", "traceSets": ["a"]}])", R"({"traceSet": "a"})");
    ShaderGlobals sg = s.hitFrom({0, 0, 5}, {0, 0, -1});
    // An arbitrary marker; if the probes' hits leaked into the context, it would be overwritten.
    sg.fi = 1234;
    s.eval(sg);
    EXPECT_EQ(sg.fi, 1234u);
    EXPECT_FALSE(sg.host->traceSet.active);
    // A restriction set by the caller is lifted too, as the node promises.
    AiShaderGlobalsSetTraceSet(&sg, "a", true);
    s.eval(sg);
    EXPECT_FALSE(sg.host->traceSet.active);
}

TEST(CurvatureNode, SamplesAboveTenBehaveLikeTen) {
    const std::string sphere = R"([{"name": "s", "type": "sphere", "radius": 2}])";
    CurvatureScene ten(sphere, std::string("{") + kRaw + "}");
    CurvatureScene many(sphere, R"({"RMPclampEnable": false, "samples": 20, "sampleRadius": 0.2})");
    const RGB a = ten.evalFrom({0.1f, 0, 5}, {0, 0, -1});
    const RGB b = many.evalFrom({0.1f, 0, 5}, {0, 0, -1});
    // Bit equality and no tolerance: extra probes would fit nearly the same sphere and could slip
    // through a loose comparison.
    EXPECT_TRUE(qdtest::sameFloat(a.r, b.r));
}

TEST(CurvatureNode, ParameterTable) {
    // A row holds name, type and default, plus the choices for an enum. The shared remap rows
    // follow, so the literal has to end in a comma.
    qdtest::expectParamTable("qdCurvature", "RGB", std::string(R"([
        ["mode", "enum", "positive", ["positive", "negative"]], ["samples", "int", 3],
        ["sampleRadius", "float", 1.0], ["traceSet", "string", ""],
        ["color1", "RGB", [0.0, 0.0, 0.0]], ["color2", "RGB", [1.0, 1.0, 1.0]],)") +
                                                     qdtest::kRemapRows + "]");
}

}  // namespace
