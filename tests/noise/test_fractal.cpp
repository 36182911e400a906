// The fractal octave sums with a recording noise source: which points,
// times and amplitudes each octave uses, and the edge cases of the loop.
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fractal.h"
#include "nodeapi/noise.h"
#include "testing.h"

namespace {

// Checks the octave loop of qd::fractalScalar and qd::fractalVector in two ways. The first half
// passes Recorder as the noise type: it logs each lookup in the shared `calls` and returns values
// simple enough to sum by hand, so a test runs the loop and then inspects both the log and the
// sum. The second half uses the host's noise and compares the loop with sums built octave by
// octave from the host primitives. For huge octave counts BudgetedNoise throws when the loop makes
// more lookups than the test allows.
struct Call {
    char kind;  // 's' scalar, 'v' vector, 'd' displacement
    Vec3 p;
    float time;
};

std::vector<Call> calls;

// A noise whose value encodes its lookup, so the sums can be checked by hand;
// `sign` lets a test make the values negative.
float sign = 1.0f;
// The weights differ per coordinate, so swapped or dropped components change the value. For
// example (1, 2, -1) at time 0.5 gives 1 + 6 - 5 + 3.5 = 5.5.
float encode(Vec3 p, float t) {
    return sign * (p.x + 3.0f * p.y + 5.0f * p.z + 7.0f * t);
}

// The loop is handed this type and not an object, so the functions are static and the log has to
// live in a global.
struct Recorder {
    static float scalar(Vec3 p, float t) {
        calls.push_back({'s', p, t});
        return encode(p, t);
    }
    // The three components differ in sign or size, so mixing them up shows in the sum: an encoded
    // value of -4 becomes (-4, 4, -8).
    static Vec3 vector(Vec3 p, float t) {
        calls.push_back({'v', p, t});
        return {encode(p, t), -encode(p, t), 2.0f * encode(p, t)};
    }
    // The offset is the same at every point and exact in binary, which lets the tests compare
    // displaced points with ==. No time is passed in, so 0 is logged.
    static Vec3 displacement(Vec3 p) {
        calls.push_back({'d', p, 0.0f});
        return {0.5f, -0.25f, 1.0f};
    }
};

class FractalSum : public ::testing::Test {
protected:
    // Both globals outlive a test, and one test leaves `sign` at -1, so each test has to start
    // from a reset.
    void SetUp() override {
        calls.clear();
        sign = 1.0f;
    }
};

// Mind the order of the float arguments: time comes before distortion, so a distorted call has to
// spell out the time as well. `turbulent` keeps the struct's default.
qd::FractalOctaves loop(int octaves, float lacunarity, float gain, float time = 0.0f, float distortion = 0.0f) {
    qd::FractalOctaves o;
    o.octaves = octaves;
    o.lacunarity = lacunarity;
    o.gain = gain;
    o.time = time;
    o.distortion = distortion;
    return o;
}

// Exact comparison, so it suits only points whose arithmetic does not round. A NaN coordinate
// never matches, and -0 equals 0.
bool samePoint(Vec3 a, Vec3 b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

TEST_F(FractalSum, OctavePointsAmplitudesAndTime) {
    const qd::FractalOctaves o = loop(3, 2.0f, 0.25f, 0.5f);
    const Vec3 p{1.0f, 2.0f, -1.0f};
    const float sum = qd::fractalScalar<Recorder>(p, o);
    // ASSERT and not EXPECT, because the lines below index `calls` and must not run on a shorter
    // log.
    ASSERT_EQ(calls.size(), 3u);  // no displacement calls with distortion 0
    const Vec3 expectedPoints[] = {{1, 2, -1}, {2, 4, -2}, {4, 8, -4}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].kind, 's');
        EXPECT_TRUE(samePoint(calls[i].p, expectedPoints[i])) << i;
        EXPECT_EQ(calls[i].time, 0.5f) << "time is not scaled by lacunarity";
    }
    // Values 5.5, 7.5, 11.5 at amplitudes 1, 1/4, 1/16.
    EXPECT_FLOAT_EQ(sum, 5.5f + 7.5f * 0.25f + 11.5f * 0.0625f);
}

TEST_F(FractalSum, DistortionAtTheOctavePointScaledByDistortionOnly) {
    const qd::FractalOctaves o = loop(2, 3.0f, 0.5f, 0.0f, 2.0f);
    const Vec3 p{1.0f, 1.0f, 1.0f};
    qd::fractalScalar<Recorder>(p, o);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, 'd');
    EXPECT_TRUE(samePoint(calls[0].p, {1, 1, 1}));
    EXPECT_TRUE(samePoint(calls[1].p, {2.0f, 0.5f, 3.0f}));  // p + (0.5, -0.25, 1) * 2
    EXPECT_EQ(calls[2].kind, 'd');
    // If the displaced point were carried into the next octave, this would be (6, 1.5, 9).
    EXPECT_TRUE(samePoint(calls[2].p, {3, 3, 3}));  // the undisplaced point times lacunarity
    // An offset scaled by the second octave's amplitude of 0.5 would give (3.5, 2.75, 4) instead.
    EXPECT_TRUE(samePoint(calls[3].p, {4.0f, 2.5f, 5.0f}));  // same displacement, not scaled by amplitude
}

// NaN != 0 is true, so the displacement is looked up and the NaN spreads through the point into
// the sum. A test such as distortion > 0 would skip it and return a finite value.
TEST_F(FractalSum, NaNDistortionCountsAsNonZero) {
    qd::FractalOctaves o;
    o.octaves = 1;
    o.distortion = std::nanf("");
    const float sum = qd::fractalScalar<Recorder>({0.1f, 0.2f, 0.3f}, o);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, 'd');
    EXPECT_TRUE(std::isnan(sum));
}

TEST_F(FractalSum, NoOctavesGiveZero) {
    // The last value is the smallest int, written as a difference because 2147483648 does not fit
    // an int literal.
    for (int octaves : {0, -1, -2147483647 - 1}) {
        qd::FractalOctaves o;
        o.octaves = octaves;
        // With distortion on, a displacement looked up ahead of the count check would show up in
        // `calls`.
        o.distortion = 1.0f;
        EXPECT_EQ(qd::fractalScalar<Recorder>({1, 2, 3}, o), 0.0f);
        const Vec3 v = qd::fractalVector<Recorder>({1, 2, 3}, o);
        EXPECT_TRUE(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f);
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(FractalSum, TurbulentSumsAbsoluteValues) {
    sign = -1.0f;
    qd::FractalOctaves o = loop(2, 2.0f, 0.5f);
    o.turbulent = true;
    // Values -4 and -8 become 4 and 8.
    EXPECT_FLOAT_EQ(qd::fractalScalar<Recorder>({1, 1, 0}, o), 4.0f + 8.0f * 0.5f);
    // The noise is (-4, 4, -8) and then (-8, 8, -16). The absolute value is taken per component
    // before weighting by 1 and 0.5.
    const Vec3 v = qd::fractalVector<Recorder>({1, 1, 0}, o);
    EXPECT_FLOAT_EQ(v.x, 8.0f);
    EXPECT_FLOAT_EQ(v.y, 8.0f);
    EXPECT_FLOAT_EQ(v.z, 16.0f);
    o.turbulent = false;
    EXPECT_FLOAT_EQ(qd::fractalScalar<Recorder>({1, 1, 0}, o), -8.0f);
}

TEST_F(FractalSum, VectorModeUsesTheVectorNoiseOnly) {
    // At time 1 the x values are 1 + 7 = 8 and 2 + 7 = 9: lacunarity doubles the point but leaves
    // the time term alone.
    const qd::FractalOctaves o = loop(2, 2.0f, 0.5f, 1.0f);
    const Vec3 v = qd::fractalVector<Recorder>({1, 0, 0}, o);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, 'v');
    EXPECT_EQ(calls[1].kind, 'v');
    EXPECT_FLOAT_EQ(v.x, 8.0f + 9.0f * 0.5f);
    EXPECT_FLOAT_EQ(v.y, -(8.0f + 9.0f * 0.5f));
}

// With the host's noise: turbulent sums are never negative for a
// non-negative gain, plain ones are.
TEST(FractalHostNoise, TurbulentSumsAreNonNegative) {
    qd::FractalOctaves o;
    int negativePlain = 0;
    for (int i = 0; i < 3000; ++i) {
        const Vec3 p{i * 0.37f, i * 0.011f, -i * 0.05f};
        o.turbulent = true;
        o.gain = (i % 3) * 0.6f;  // 0, 0.6, 1.2
        EXPECT_GE(qd::fractalScalar(p, o), 0.0f);
        const Vec3 v = qd::fractalVector(p, o);
        EXPECT_TRUE(v.x >= 0.0f && v.y >= 0.0f && v.z >= 0.0f);
        o.turbulent = false;
        // Adds 1 for each negative plain sum. The count checked after the loop shows that the
        // noise does go below zero at these points, without which the turbulent checks would prove
        // nothing.
        negativePlain += qd::fractalScalar(p, o) < 0.0f;
    }
    EXPECT_GT(negativePlain, 500);
}

TEST(FractalHostNoise, SumMatchesTheHostPrimitives) {
    const qd::FractalOctaves o = loop(3, 2.121f, 0.5f, 0.3f, 0.75f);
    const Vec3 p{0.4f, 1.7f, -2.2f};
    float expected = 0.0f, a = 1.0f;
    Vec3 pi = p;
    for (int i = 0; i < 3; ++i) {
        const Vec3 d = AiVNoise3(pi, 1, 0.0f, 0.0f);
        // The offset goes into a separate `q`, so `pi` advances undisplaced. The order of the
        // float operations matters here, since regrouping them can round differently.
        const Vec3 q{pi.x + d.x * 0.75f, pi.y + d.y * 0.75f, pi.z + d.z * 0.75f};
        expected = expected + AiPerlin4(q, 0.3f) * a;
        pi = {pi.x * 2.121f, pi.y * 2.121f, pi.z * 2.121f};
        a = a * 0.5f;
    }
    EXPECT_TRUE(qdtest::sameFloat(qd::fractalScalar(p, o), expected));
}

// ---------------------------------------------------------------------------
// Stopping early: the loop ends once its state repeats, and the sum it returns
// is the one the full count ends on.

// The sums after 0, 1, ..., count octaves of the host's noise, every octave run.
std::vector<Vec3> fullLoopSums(Vec3 p, const qd::FractalOctaves& o, bool vector, int count) {
    std::vector<Vec3> sums{Vec3{0.0f, 0.0f, 0.0f}};
    Vec3 s{0.0f, 0.0f, 0.0f};
    float a = 1.0f;
    for (int i = 0; i < count; ++i) {
        Vec3 q = p;
        if (o.distortion != 0.0f) {
            const Vec3 d = AiVNoise3(p, 1, 0.0f, 0.0f);
            q = {q.x + d.x * o.distortion, q.y + d.y * o.distortion, q.z + d.z * o.distortion};
        }
        if (vector) {
            Vec3 n = AiVNoise4(q, o.time, 1, 0.0f, 0.0f);
            if (o.turbulent) n = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
            s = {s.x + n.x * a, s.y + n.y * a, s.z + n.z * a};
        } else {
            float n = AiPerlin4(q, o.time);
            if (o.turbulent) n = std::fabs(n);
            s.x = s.x + n * a;
        }
        sums.push_back(s);
        p = {p.x * o.lacunarity, p.y * o.lacunarity, p.z * o.lacunarity};
        a = a * o.gain;
    }
    return sums;
}

// The host's noise, throwing once a loop has used up its budget of calls.
long noiseBudget = 0;
// All three lookups draw on the one `noiseBudget`, which the caller must set before each run
// because whatever is left carries over.
struct BudgetedNoise {
    static void spend() {
        // The decrement comes first, so a budget of N allows N lookups and the next one throws.
        // This ends a loop that would otherwise go on for up to two billion octaves.
        if (--noiseBudget < 0) throw std::runtime_error("the octave loop ran on");
    }
    static float scalar(Vec3 p, float t) {
        spend();
        return qd::HostNoise::scalar(p, t);
    }
    static Vec3 vector(Vec3 p, float t) {
        spend();
        return qd::HostNoise::vector(p, t);
    }
    static Vec3 displacement(Vec3 p) {
        spend();
        return qd::HostNoise::displacement(p);
    }
};

bool sameVec(Vec3 a, Vec3 b, bool vector) {
    return qdtest::sameFloat(a.x, b.x) && (!vector || (qdtest::sameFloat(a.y, b.y) && qdtest::sameFloat(a.z, b.z)));
}

TEST(FractalHostNoise, EarlyStopEndsOnTheFullLoopsSum) {
    using qdtest::kInf;
    const float nan = std::nanf("");
    const Vec3 p{0.3f, 0.2f, 0.1f};
    // Rows fill these fields in order, so one that sets `reach` must also spell out distortion,
    // time and turbulent before it.
    struct Case {
        const char* what;
        Vec3 p;
        float lacunarity, gain, distortion = 0.0f, time = 0.25f;
        bool turbulent = false;
        int reach = 400;    // octaves run by the reference, each count up to it compared
        bool stops = true;  // the state repeats within `reach`: huge counts are compared too
    };
    const Case cases[] = {
        {"defaults: the point overflows, then the amplitude underflows", p, 2.121f, 0.5f},
        {"distorted", p, 2.121f, 0.5f, 0.5f},
        {"turbulent", p, 2.121f, 0.5f, 0.0f, 0.25f, true},
        {"gain 0: the amplitude is 0 long before the point overflows", p, 2.121f, 0.0f},
        {"gain 0, infinite distortion: NaN noise long after the amplitude is 0", p, 2.121f, 0.0f, kInf},
        {"lacunarity 1.5: the amplitude underflows before the point overflows", p, 1.5f, 0.5f},
        {"lacunarity 1: the point never changes", p, 1.0f, 0.5f},
        {"lacunarity 1, gain 0", p, 1.0f, 0.0f},
        {"lacunarity 1, gain 0.9: the amplitude underflows late", p, 1.0f, 0.9f, 0.0f, 0.25f, false, 1200},
        {"lacunarity 0.5: the point underflows", p, 0.5f, 0.5f},
        {"lacunarity 0", p, 0.0f, 0.5f, 0.3f},
        {"negative lacunarity: the point's signs alternate", p, -2.121f, 0.5f},
        {"negative gain: the amplitude's sign alternates", p, 1.0f, -0.5f},
        {"negative gain and lacunarity, distorted", p, -0.5f, -0.5f, 0.25f},
        {"gain -1", p, 2.121f, -1.0f},
        {"gain 2: the amplitude overflows", p, 2.121f, 2.0f},
        {"NaN gain", p, 2.121f, nan},
        {"infinite gain", p, 1.0f, kInf},
        {"NaN lacunarity", p, nan, 0.5f},
        {"infinite lacunarity", p, kInf, 0.5f},
        {"NaN distortion", p, 2.121f, 0.5f, nan},
        {"infinite distortion", p, 1.0f, 0.5f, kInf},
        {"NaN time", p, 1.0f, 0.5f, 0.0f, nan},
        {"at the origin", {0.0f, 0.0f, 0.0f}, 2.121f, 0.5f},
        {"at -0", {-0.0f, 0.0f, -0.0f}, 2.121f, 0.5f, 0.0f, 0.0f},
        {"NaN point", {nan, 0.2f, 0.1f}, 2.121f, 0.5f},
        {"infinite point", {0.3f, -kInf, 0.1f}, 1.0f, 0.5f},
        {"huge point", {1e30f, -1e30f, 3e38f}, 2.121f, 0.5f},
        // No repeat within reach: only the counts up to it are compared.
        {"lacunarity 1, gain 1: every octave adds the same", p, 1.0f, 1.0f, 0.0f, 0.25f, false, 400, false},
        {"gain 1: the same once the point has overflowed", p, 2.121f, 1.0f, 0.0f, 0.25f, false, 400, false},
        {"lacunarity one step above 1: the point creeps", p, 1.0000001f, 0.5f, 0.0f, 0.25f, false, 400, false},
    };
    for (const Case& c : cases) {
        for (bool vector : {false, true}) {
            const std::string what = std::string(c.what) + (vector ? ", vector" : ", scalar");
            qd::FractalOctaves o;
            o.lacunarity = c.lacunarity;
            o.gain = c.gain;
            o.distortion = c.distortion;
            o.time = c.time;
            o.turbulent = c.turbulent;
            // Writes the count into the shared `o`, so `o.octaves` holds the last count tried
            // until it is set again below.
            auto sum = [&](int octaves) {
                o.octaves = octaves;
                return vector ? qd::fractalVector(c.p, o) : Vec3{qd::fractalScalar(c.p, o), 0.0f, 0.0f};
            };
            const std::vector<Vec3> full = fullLoopSums(c.p, o, vector, c.reach);
            // Trying each count in turn catches a stop that comes a single octave too early or too
            // late.
            for (int n = 0; n <= c.reach; ++n)
                ASSERT_TRUE(sameVec(sum(n), full[n], vector))
                    << what << ", " << n << " octaves: " << qdtest::str(sum(n)) << " against " << qdtest::str(full[n]);
            // These rows have no settled sum in `full` that could stand for a huge count.
            if (!c.stops) continue;
            // Huge counts end where the full loop at the same parity does,
            // after no more octaves than the reference ran.
            const int even = c.reach - c.reach % 2;
            // One even count, one odd, and the largest int, which is odd and leaves a loop counter
            // no room to step past it.
            for (int n : {1000000000, 1000000001, std::numeric_limits<int>::max()}) {
                o.octaves = n;
                // A distorted octave makes two lookups, displacement and noise, so 400 octaves
                // need 800.
                noiseBudget = 2L * c.reach;
                Vec3 s{0.0f, 0.0f, 0.0f};
                try {
                    s = vector ? qd::fractalVector<BudgetedNoise>(c.p, o)
                               : Vec3{qd::fractalScalar<BudgetedNoise>(c.p, o), 0.0f, 0.0f};
                } catch (const std::runtime_error& e) {
                    ADD_FAILURE() << what << ", " << n << " octaves: " << e.what();
                    // Goes on to the next count, as `s` holds no result after a throw.
                    continue;
                }
                // A negative gain or lacunarity flips signs every octave, so the state may repeat
                // with period two and the sum can depend on parity. With reach 400, count
                // 1000000000 is compared with entry 400 and 1000000001 with entry 399.
                const Vec3 expected = full[n % 2 == 0 ? even : even - 1];
                EXPECT_TRUE(sameVec(s, expected, vector))
                    << what << ", " << n << " octaves: " << qdtest::str(s) << " against " << qdtest::str(expected);
            }
        }
    }
}

}  // namespace
