#include "multibody/CoulombLCP.h"

#include "support/CoulombConditions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double NoBound = 1.7e308;

/// A disc of mass m and inertia I in the vertical x-z plane (coordinates x, z, φ), hung from a fixed
/// pivot by a massless rod pinned at its centre, the rod at θ from the vertical, the disc resting on
/// the floor: rows rod (an equality row along the rod), the floor's normal and its friction at the
/// disc's lowest point (linked to the normal, coefficient mu). Moving at (u, 0) into this step,
/// gravity over dt added: b = −J·v_free, K = J·M⁻¹·Jᵀ. copies: how often the contact rows appear.
struct Pendulum
{
    double m = 2, inertia = 0.04, radius = 0.2, theta = M_PI / 3, u = 0.1, gdt = 9.81 * 0.01, mu = 0.8;
    int copies = 1;

    std::vector<std::array<double, 3>> Rows() const
    {
        std::vector<std::array<double, 3>> rows{{std::sin(theta), -std::cos(theta), 0}};
        for (int c = 0; c < copies; ++c)
        {
            rows.push_back({0, 1, 0});
            rows.push_back({1, 0, radius});
        }
        return rows;
    }

    CoulombProblem Problem() const
    {
        const auto rows = Rows();
        const int n = int(rows.size());
        const double inverseMass[3] = {1 / m, 1 / m, 1 / inertia};
        const double free[3] = {u, -gdt, 0};
        CoulombProblem p;
        p.m = n;
        p.K.assign(std::size_t(n) * n, 0.0);
        for (int i = 0; i < n; ++i)
        {
            for (int j = 0; j < n; ++j)
            {
                for (int d = 0; d < 3; ++d)
                    p.K[std::size_t(i) * n + j] += rows[i][d] * inverseMass[d] * rows[j][d];
            }
            double v = 0;
            for (int d = 0; d < 3; ++d)
                v += rows[i][d] * free[d];
            p.b.push_back(-v);
            const bool friction = i > 0 && (i - 1) % 2 == 1;
            p.lo.push_back(i == 0 ? -NoBound : (friction ? 0.0 : 0.0));
            p.hi.push_back(i == 0 ? NoBound : (friction ? mu : NoBound));
            p.links.push_back(friction ? i - 1 : -1);
        }
        return p;
    }

    /// Velocities (x, z, φ) after the forces x.
    std::array<double, 3> After(const std::vector<double>& x) const
    {
        const auto rows = Rows();
        const double inverseMass[3] = {1 / m, 1 / m, 1 / inertia};
        std::array<double, 3> v{u, -gdt, 0};
        for (std::size_t i = 0; i < rows.size(); ++i)
        {
            for (int d = 0; d < 3; ++d)
                v[d] += inverseMass[d] * rows[i][d] * x[i];
        }
        return v;
    }
};

struct Solved
{
    bool ok = false;
    std::vector<double> x, w;
    CoulombSolveReport report;
};

Solved Solve(const CoulombProblem& p, int nub, CoulombMethod method, int passLimit = CoulombPassLimit)
{
    Solved s;
    const int m = p.m;
    s.x.assign(m, 0.0);
    s.w.assign(m, 0.0);
    std::vector<double> scratch(CoulombLCPScratchSize(m));
    std::vector<int> ints(CoulombLCPIntScratchSize(m));
    const MatrixView K(const_cast<double*>(p.K.data()), m, m);
    s.ok = SolveCoulombLCP(K, p.b.data(), p.lo.data(), p.hi.data(), p.links.data(), nub, s.x.data(),
                           s.w.data(), scratch.data(), scratch.size(), ints.data(), ints.size(), &s.report,
                           passLimit, method);
    return s;
}
} // namespace

/// The disc held by the rod and resting on the floor, checked by hand. Moving sideways at u away from
/// the pivot's foot, it sticks when m·g·dt >= m·u·cot θ: every velocity becomes 0, the friction
/// carries nothing (it would spin the disc), the rod pulls m·u/sin θ and the floor carries the rest of
/// the weight, m·g·dt − m·u·cot θ. Faster, the rod lifts it off: the contact carries nothing and the
/// rod takes −m·(u·sin θ + g·dt·cos θ). Twice the same contact: the floor's share is split, the sum
/// is the same. Without the floor the rod takes what it takes when lifting off. Both methods, the
/// reduced one and the whole system.
TEST(CoulombLCPTest, PendulumBobOnTheFloorMatchesTheHandSolution)
{
    struct Case
    {
        std::string name;
        double u;
        int copies;
    };
    for (const Case& c : {Case{"sticks", 0.1, 1}, Case{"lifts off", 0.3, 1},
                          Case{"two equal contacts", 0.1, 2}, Case{"no floor: the rod alone", 0.1, 0}})
    {
        Pendulum pendulum;
        pendulum.u = c.u;
        pendulum.copies = c.copies;
        const CoulombProblem p = pendulum.Problem();
        const double s = std::sin(pendulum.theta), co = std::cos(pendulum.theta), m = pendulum.m;
        const double stickNormal = m * pendulum.gdt - m * c.u * co / s;
        const bool sticks = c.copies > 0 && stickNormal >= 0;
        const double rod = sticks ? -m * c.u / s : -m * (c.u * s + pendulum.gdt * co);
        const double normal = sticks ? stickNormal : 0.0;
        for (CoulombMethod method : {CoulombMethod::Reduced, CoulombMethod::Full})
        {
            SCOPED_TRACE(c.name + (method == CoulombMethod::Reduced ? ", reduced" : ", full"));
            const Solved r = Solve(p, 1, method);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(MeetsCoulombConditions(p, r.x));
            EXPECT_FALSE(r.report.fellBack);
            EXPECT_NEAR(r.x[0], rod, 1e-12);
            double normalSum = 0;
            for (int k = 0; k < c.copies; ++k)
            {
                normalSum += r.x[1 + 2 * k];
                EXPECT_NEAR(r.x[2 + 2 * k], 0.0, 1e-12);
            }
            EXPECT_NEAR(normalSum, normal, 1e-12);
            const auto v = pendulum.After(r.x);
            if (sticks)
            {
                for (double vd : v)
                    EXPECT_NEAR(vd, 0.0, 1e-12);
            }
            else
            {
                // Along the circle about the pivot; lifting off the floor, upwards.
                if (c.copies > 0)
                {
                    EXPECT_GT(v[1], 0.0);
                }
                EXPECT_NEAR(v[0] * s - v[1] * co, 0.0, 1e-12);
            }
        }
    }
}

/// An equality row without a direction (a joint whose Jacobian came out zero) has a zero pivot: the
/// reduction cannot be made, the solve falls back to the whole system and says so; that fails on the
/// same pivot, and the failure is returned, not a hang or a result that is not finite.
TEST(CoulombLCPTest, ZeroPivotOfTheEqualityRowsFallsBackToTheWholeSystem)
{
    Pendulum pendulum;
    CoulombProblem p = pendulum.Problem();
    for (int j = 0; j < p.m; ++j)
        p.K[j] = p.K[std::size_t(j) * p.m] = 0;
    p.b[0] = 0;
    const Solved r = Solve(p, 1, CoulombMethod::Reduced);
    EXPECT_TRUE(r.report.fellBack);
    EXPECT_FALSE(r.ok);
    const Solved full = Solve(p, 1, CoulombMethod::Full);
    EXPECT_FALSE(full.report.fellBack);
    EXPECT_EQ(r.ok, full.ok);
}
