#include "multibody/SparseFactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
/// E = J·M⁻¹·Jᵀ of joints between bodies (six velocities each, a random positive definite M⁻¹ per
/// body): joint q ties bodies ends[q].first and ends[q].second with rowsPerJoint random rows. Two rows
/// meet where their joints share a body, as a figure's joints do.
struct Joints
{
    int bodies = 0;
    int rowsPerJoint = 3;
    std::vector<std::pair<int, int>> ends;

    std::vector<double> Matrix(unsigned seed, int& n) const
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        // M⁻¹ of each body as A·Aᵀ + I.
        std::vector<double> inverseMass(std::size_t(bodies) * 36);
        for (int k = 0; k < bodies; ++k)
        {
            double a[36];
            for (double& e : a)
                e = value(random);
            for (int r = 0; r < 6; ++r)
            {
                for (int c = 0; c < 6; ++c)
                {
                    double s = r == c ? 1.0 : 0.0;
                    for (int t = 0; t < 6; ++t)
                        s += a[6 * r + t] * a[6 * c + t];
                    inverseMass[36 * k + 6 * r + c] = s;
                }
            }
        }
        n = int(ends.size()) * rowsPerJoint;
        // Each row: six entries on each of its two bodies.
        std::vector<double> jacobian(std::size_t(n) * 12);
        for (double& e : jacobian)
            e = value(random);
        auto bodyOf = [&](int row, int slot)
        { return slot == 0 ? ends[row / rowsPerJoint].first : ends[row / rowsPerJoint].second; };
        std::vector<double> e(std::size_t(n) * n, 0.0);
        for (int i = 0; i < n; ++i)
        {
            for (int j = 0; j < n; ++j)
            {
                for (int si = 0; si < 2; ++si)
                {
                    for (int sj = 0; sj < 2; ++sj)
                    {
                        const int k = bodyOf(i, si);
                        if (k != bodyOf(j, sj))
                            continue;
                        for (int r = 0; r < 6; ++r)
                        {
                            for (int c = 0; c < 6; ++c)
                                e[std::size_t(i) * n + j] += jacobian[12 * i + 6 * si + r] *
                                                             inverseMass[36 * k + 6 * r + c] *
                                                             jacobian[12 * j + 6 * sj + c];
                        }
                    }
                }
            }
        }
        return e;
    }
};

/// A figure's tree: a pelvis (0) with a spine of three, two legs of three and two arms, of three and
/// two, from the spine's top; the joints listed root first, the worst order for the fill.
Joints Figure()
{
    Joints j;
    j.bodies = 15;
    j.ends = {{0, 1}, {1, 2}, {2, 3},  {0, 4},   {4, 5},   {5, 6},  {0, 7},
              {7, 8}, {8, 9}, {3, 10}, {10, 11}, {11, 12}, {3, 13}, {13, 14}};
    return j;
}

/// A chain of `count` bodies closed into a ring by one more joint.
Joints Ring(int count, int rowsPerJoint)
{
    Joints j;
    j.bodies = count;
    j.rowsPerJoint = rowsPerJoint;
    for (int k = 0; k + 1 < count; ++k)
        j.ends.push_back({k, k + 1});
    j.ends.push_back({count - 1, 0});
    return j;
}

/// An open chain of `count` bodies.
Joints Chain(int count, int rowsPerJoint)
{
    Joints j = Ring(count, rowsPerJoint);
    j.ends.pop_back();
    return j;
}

int LowerNonZeros(const std::vector<double>& e, int n)
{
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < i; ++j)
            count += e[std::size_t(i) * n + j] != 0 ? 1 : 0;
    }
    return count;
}
} // namespace

/// The factor solves E·x = b on trees, rings and long chains, with E's rows spread among other rows
/// of a larger matrix; on a tree (and a chain) it adds no entry to those of E whatever order the
/// joints come in, and on a ring only what closing the loop needs.
TEST(SparseFactorTest, SolvesTheJointsBlockAndFillsOnlyAroundLoops)
{
    struct Case
    {
        std::string name;
        Joints joints;
        bool tree;
    };
    const Case cases[] = {
        {"figure, root first", Figure(), true},
        {"ring of twelve", Ring(12, 3), false},
        {"chain of ninety, one row per joint (more groups than are ordered)", Chain(90, 1), true},
        {"ring of ninety, one row per joint", Ring(90, 1), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int n = 0;
        const std::vector<double> e = c.joints.Matrix(7, n);
        // The block as rows 1, 3, 5, ... of a matrix twice its size; the other rows hold noise.
        const int size = 2 * n + 1;
        std::vector<double> k(std::size_t(size) * size, 5.0);
        std::vector<int> rows(n);
        for (int i = 0; i < n; ++i)
            rows[i] = 2 * i + 1;
        for (int i = 0; i < n; ++i)
        {
            for (int j = 0; j < n; ++j)
                k[std::size_t(rows[i]) * size + rows[j]] = e[std::size_t(i) * n + j];
        }
        const MatrixView view(k.data(), size, size);
        std::vector<double> doubles(SparseFactor::Doubles(n));
        std::vector<int> ints(SparseFactor::Ints(n));
        SparseFactor factor;
        ASSERT_TRUE(factor.Factor(view, rows.data(), n, doubles.data(), ints.data()));
        std::vector<int> sorted = rows;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(sorted[i], 2 * i + 1) << "the positions must hold the block's rows";

        const int lower = LowerNonZeros(e, n);
        if (c.tree)
            EXPECT_EQ(factor.NonZeros(), lower);
        else
        {
            EXPECT_GT(factor.NonZeros(), lower);
            EXPECT_LE(factor.NonZeros(), 3 * lower);
        }

        // x = E⁻¹·b through the factor; b chosen from a known x.
        std::vector<double> truth(n), b(n, 0.0);
        for (int i = 0; i < n; ++i)
            truth[i] = std::sin(1.0 + i);
        for (int i = 0; i < n; ++i)
        {
            for (int j = 0; j < n; ++j)
                b[i] += k[std::size_t(rows[i]) * size + rows[j]] * truth[j];
        }
        std::vector<double> x = b;
        factor.SolveLower(x.data());
        for (int i = 0; i < n; ++i)
            x[i] *= factor.InvD()[i];
        factor.SolveLowerTransposed(x.data());
        double largest = 0;
        for (int i = 0; i < n; ++i)
            largest = std::max(largest, std::fabs(x[i] - truth[i]));
        EXPECT_LT(largest, 1e-9);
    }
}

/// A joint whose rows came out zero has no pivot: the factorisation says so.
TEST(SparseFactorTest, ZeroPivotIsRefused)
{
    int n = 0;
    std::vector<double> e = Chain(5, 3).Matrix(3, n);
    for (int j = 0; j < n; ++j)
        e[std::size_t(4) * n + j] = e[std::size_t(j) * n + 4] = 0;
    std::vector<int> rows(n);
    for (int i = 0; i < n; ++i)
        rows[i] = i;
    const MatrixView view(e.data(), n, n);
    std::vector<double> doubles(SparseFactor::Doubles(n));
    std::vector<int> ints(SparseFactor::Ints(n));
    SparseFactor factor;
    EXPECT_FALSE(factor.Factor(view, rows.data(), n, doubles.data(), ints.data()));
}
