// The host's 2D cell noise.
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "nodeapi/cell_noise2.h"
#include "testing.h"

namespace {

using qdtest::kInf;
using qdtest::kNaN;

// Pairs every special value with every other. A NaN result fails too, because both comparisons are
// then false.
TEST(CellNoise2, InUnitRangeForEveryInput) {
    // Includes values around integer limits: 2147483648 is one past the largest 32-bit int, and
    // -2147483904 is the next float below the smallest one.
    const float specials[] = {kNaN, -kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -0.0f, 3.4e38f, -3.4e38f,
                              1e-45f, 16777217.0f, 2147483648.0f, -2147483904.0f};
    for (float x : specials)
        for (float y : specials) {
            const float n = AiCellNoise2({x, y});
            EXPECT_TRUE(n >= 0.0f && n <= 1.0f) << x << ", " << y << ": " << n;
        }
}

// The cell is found by rounding down, not towards zero: -3 + 0.99 = -2.01 must still match the
// corner at -3.
TEST(CellNoise2, ConstantOverEachUnitCell) {
    for (float cx : {-3.0f, 0.0f, 7.0f, 51731.0f, -1000.0f})
        for (float cy : {-1.0f, 0.0f, 173.0f}) {
            const float corner = AiCellNoise2({cx, cy});
            for (float dx : {0.0f, 0.25f, 0.99f})
                for (float dy : {0.0f, 0.5f, 0.9999f})
                    EXPECT_EQ(AiCellNoise2({cx + dx, cy + dy}), corner) << cx << "+" << dx << ", " << cy << "+" << dy;
        }
    // -0 is in the cell of +0; every NaN shares one cell.
    EXPECT_EQ(AiCellNoise2({-0.0f, 2.5f}), AiCellNoise2({0.0f, 2.5f}));
    EXPECT_EQ(AiCellNoise2({kNaN, 2.5f}), AiCellNoise2({-kNaN, 2.5f}));
    // A value just below a cell boundary belongs to the cell below.
    EXPECT_EQ(AiCellNoise2({-1e-8f, 0.0f}), AiCellNoise2({-0.5f, 0.0f}));
}

TEST(CellNoise2, RandomFromCellToCell) {
    // Neighbouring cells along either axis, and far-out cells, differ; the
    // values spread evenly over [0, 1].
    std::set<float> seen;
    double sum = 0.0;
    int below = 0;
    const int n = 4000;
    for (int k = 0; k < n; ++k) {
        // Alternates between two rows, so neighbouring samples differ in both coordinates.
        const float v = AiCellNoise2({static_cast<float>(k), (k % 2) ? 413.7254f : 173.1231f});
        seen.insert(v);
        sum += v;
        below += v < 0.25f;
    }
    // Tolerates up to four repeated values among the 4000, since separate cells may draw the same
    // float.
    EXPECT_GT(seen.size(), static_cast<size_t>(n - 5));
    // The mean of 4000 even draws has a standard deviation near 0.005, so the margin is about four
    // of them.
    EXPECT_NEAR(sum / n, 0.5, 0.02);
    EXPECT_NEAR(static_cast<double>(below) / n, 0.25, 0.03);
    EXPECT_NE(AiCellNoise2({5.0f, 0.0f}), AiCellNoise2({5.0f, 1.0f}));
    EXPECT_NE(AiCellNoise2({5.0f, 0.0f}), AiCellNoise2({0.0f, 5.0f}));  // not symmetric
    // Adjacent floats at this size are different whole numbers, so large coordinates must not be
    // clamped to one shared cell.
    EXPECT_NE(AiCellNoise2({1e30f, 0.0f}), AiCellNoise2({std::nextafter(1e30f, kInf), 0.0f}));
    EXPECT_NE(AiCellNoise2({kInf, 0.0f}), AiCellNoise2({-kInf, 0.0f}));
}

// The expected values are computed on one thread before the others start, with the same coordinate
// expression, so that an exact comparison is fair.
TEST(CellNoise2, SameValuesOnEveryThread) {
    std::vector<float> expected(1000);
    for (int k = 0; k < 1000; ++k) expected[k] = AiCellNoise2({k * 0.37f - 100.0f, 51731.133f});
    std::vector<std::thread> threads;
    // Each thread writes only its own counter, so no lock is needed; the counters are read after
    // the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int rep = 0; rep < 20; ++rep)
                for (int k = 0; k < 1000; ++k)
                    mismatches[t] += AiCellNoise2({k * 0.37f - 100.0f, 51731.133f}) != expected[k];
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
