// The host's matrix calls: row vectors on the left, translation in row 3.
#include "nodeapi/matrix.h"
#include "testing.h"

namespace {

// Rotates 90 degrees about z (x -> y), scales z by 2, moves by (10, 20, 30).
// The fourth column holds values that an affine transform must ignore.
const Matrix kTransform{{{0, 1, 0, 5}, {-1, 0, 0, 6}, {0, 0, 2, 7}, {10, 20, 30, 9}}};

void expectVec(Vec3 got, Vec3 want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
}

TEST(Matrix, IdentityOverwritesEveryEntry) {
    Matrix m;
    for (auto& row : m.m)
        for (float& v : row) v = 42.0f;
    AiM4Identity(&m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f) << r << "," << c;
}

TEST(Matrix, PointIsARowVectorWithTranslation) {
    const Vec3 p{1, 2, 3};
    Vec3 out;
    AiM4PointByMatrixMult(&out, &kTransform, &p);
    expectVec(out, {-2 + 10, 1 + 20, 6 + 30});
}

TEST(Matrix, VectorIgnoresTranslation) {
    const Vec3 p{1, 2, 3};
    Vec3 out;
    AiM4VectorByMatrixMult(&out, &kTransform, &p);
    expectVec(out, {-2, 1, 6});
}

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

}  // namespace
