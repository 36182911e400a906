// The host's matrix calls and arithmetic: row vectors on the left,
// translation in row 3.
#include "nodeapi/matrix.h"

#include <cmath>
#include <limits>

#include "host/matrix.h"
#include "host/vecmath.h"
#include "testing.h"

namespace {

using qdhost::operator-;

// Rotates 90 degrees about z (x -> y), scales z by 2, moves by (10, 20, 30).
// The fourth column holds values that an affine transform must ignore.
const Matrix kTransform{{{0, 1, 0, 5}, {-1, 0, 0, 6}, {0, 0, 2, 7}, {10, 20, 30, 9}}};

using qdtest::expectVec;

TEST(Matrix, IdentityOverwritesEveryEntry) {
    Matrix m;
    // The 42s make an entry that AiM4Identity leaves unwritten show up as a failure, where stale
    // memory might have held the right value by chance.
    for (auto& row : m.m)
        for (float& v : row) v = 42.0f;
    AiM4Identity(&m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f) << r << "," << c;
}

TEST(Matrix, PointIsARowVectorWithTranslation) {
    const Vec3 p{1, 2, 3};
    Vec3 out;
    // By hand: x = 2 * -1 + 10 = 8, y = 1 * 1 + 20 = 21, z = 3 * 2 + 30 = 36. The fourth column
    // would give w = 5 + 12 + 21 + 9 = 47, so a divide by w would be seen at once.
    AiM4PointByMatrixMult(&out, &kTransform, &p);
    expectVec(out, {-2 + 10, 1 + 20, 6 + 30});
}

TEST(Matrix, VectorIgnoresTranslation) {
    const Vec3 p{1, 2, 3};
    Vec3 out;
    AiM4VectorByMatrixMult(&out, &kTransform, &p);
    expectVec(out, {-2, 1, 6});
}

// The result must be complete before it is stored. If x were written first, y would be computed
// from the new x: 8 + 20 = 28 where 21 is wanted.
TEST(Matrix, OutputMayAliasInput) {
    Vec3 p{1, 2, 3};
    AiM4PointByMatrixMult(&p, &kTransform, &p);
    expectVec(p, {8, 21, 36});
    Vec3 v{1, 2, 3};
    AiM4VectorByMatrixMult(&v, &kTransform, &v);
    expectVec(v, {-2, 1, 6});
}

TEST(Matrix, IdentityLeavesPointsUnchanged) {
    Matrix id;
    AiM4Identity(&id);
    const Vec3 p{-1.5f, 2.25f, 1e30f};
    Vec3 out;
    AiM4PointByMatrixMult(&out, &id, &p);
    expectVec(out, p);
}

// The tolerance is absolute and applies to each component by itself, so it has to suit the size of
// the values compared.
void expectNear(Vec3 got, Vec3 want, float tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Scales (2, 0.5, 3), rotates 30 degrees about x and moves by (1, -2, 4).
Matrix affine() {
    // The angle is pi/6, so c is about 0.866 and s about 0.5. With row vectors the rows are the
    // images of the axes: y goes to 0.5 * (0, c, s) and z to 3 * (0, -s, c), which scales before
    // it rotates.
    const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
    return Matrix{{{2, 0, 0, 0}, {0, 0.5f * c, 0.5f * s, 0}, {0, -3 * s, 3 * c, 0}, {1, -2, 4, 1}}};
}

TEST(Matrix, MultiplyAppliesTheLeftMatrixFirst) {
    const Matrix a = affine();
    const Vec3 p{0.3f, -1.2f, 2.5f};
    const Vec3 twice = qdhost::transformPoint(qdhost::transformPoint(p, a), kTransform);
    expectNear(qdhost::transformPoint(p, qdhost::multiply(a, kTransform)), twice, 1e-4f);
    // The other order is another transform.
    const Vec3 swapped = qdhost::transformPoint(p, qdhost::multiply(kTransform, a));
    EXPECT_GT(qdhost::length(swapped - twice), 1.0f);
}

TEST(Matrix, InverseUndoesTheTransform) {
    Matrix inverse;
    // An assertion, since the checks below would read an inverse that was not written.
    ASSERT_TRUE(qdhost::invert(affine(), inverse));
    const Matrix product = qdhost::multiply(affine(), inverse);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, 1e-6f) << r << "," << c;
    const Vec3 p{0.3f, -1.2f, 2.5f};
    expectNear(qdhost::transformPoint(qdhost::transformPoint(p, affine()), inverse), p, 1e-5f);
}

TEST(Matrix, InvertRejectsSingularAndNonFiniteMatrices) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Matrix m;
        bool invertible;
    };
    const Case cases[] = {
        {"zero row", {{{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, false},
        {"two equal rows", {{{1, 2, 3, 0}, {1, 2, 3, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, false},
        {"zero matrix", {}, false},
        {"pivot below 1e-9 of the largest entry", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1e-10f, 0}, {0, 0, 0, 1}}}, false},
        {"infinite entry", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {inf, 0, 0, 1}}}, false},
        {"NaN entry", {{{1, 0, 0, 0}, {0, nan, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, false},
        // The threshold is relative: a uniformly tiny matrix is fine.
        {"uniformly tiny", {{{1e-12f, 0, 0, 0}, {0, 1e-12f, 0, 0}, {0, 0, 1e-12f, 0}, {0, 0, 0, 1e-12f}}}, true},
        // Zeros on the diagonal need row exchanges.
        {"permutation", {{{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}}, true},
    };
    for (const Case& c : cases) {
        Matrix inverse;
        // A refused matrix must leave the output as it was, so the output starts with a value that
        // can be recognised afterwards.
        for (auto& row : inverse.m)
            for (float& v : row) v = 42.0f;
        EXPECT_EQ(qdhost::invert(c.m, inverse), c.invertible) << c.what;
        if (!c.invertible) {
            EXPECT_EQ(inverse.m[0][0], 42.0f) << c.what << ": the inverse was written";
            continue;
        }
        // In the accepted cases the product shows that the inverse is right, beyond the return
        // value: the permutation would fail here if its row exchanges were lost.
        const Matrix product = qdhost::multiply(c.m, inverse);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(product.m[r][k], r == k ? 1.0f : 0.0f, 1e-6f) << c.what;
    }
}

TEST(Matrix, NormalsStayPerpendicularUnderNonUniformScale) {
    Matrix inverse;
    ASSERT_TRUE(qdhost::invert(affine(), inverse));
    const Vec3 n = qdhost::normalize(Vec3{1, 1, 1});
    const Vec3 tangents[] = {{1, -1, 0}, {0, 1, -1}};
    for (const Vec3& t : tangents) {
        const Vec3 worldT = qdhost::transformVector(t, affine());
        // transformNormal takes the inverse, not the matrix itself. For the tangent (1, -1, 0) the
        // plain vector gives, before rotation, (2, 0.5, 3) . (2, -0.5, 0) = 3.75, divided by the
        // length 3.64, about 1.03. That is far above the 0.1 asked for below.
        EXPECT_NEAR(qdhost::dot(qdhost::transformNormal(n, inverse), worldT), 0.0f, 1e-5f);
        // Transformed as a plain vector the normal leans off the surface.
        EXPECT_GT(std::fabs(qdhost::dot(qdhost::normalize(qdhost::transformVector(n, affine())), worldT)), 0.1f);
    }
}

}  // namespace
