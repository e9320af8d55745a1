/*
 * Times one boxed solve on synthetic chains of bodies with joints and ground contacts. MakeIsland
 * draws random bodies, fills a Jacobian J row by row together with bounds and links, then forms
 * the dense matrix K and the right-hand side b from it. The benchmark builds that island once per
 * size, outside the timed loop, and copies it into work buffers before each solve. The generator
 * is seeded from the row count, so repeated runs of one size solve the same system.
 */
#include "multibody/BoxedLCP.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double NoBound = 1.7e308;
constexpr double TimeStep = 0.005; ///< s

using Vec3 = std::array<double, 3>;

Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

/// One island's system as the constraint pass hands it over: rows of ball joints first (equality
/// rows), then ground contacts with two friction rows each, K = J·M⁻¹·Jᵀ plus the regularisation.
struct Island
{
    int m = 0;
    // Number of leading rows without finite bounds; the joint rows must therefore come first.
    int nub = 0;
    // K is m × m, stored row by row; the others hold one entry per row.
    std::vector<double> K, b, lo, hi;
    // For a friction row, the index of its contact's normal row; -1 for the rest.
    std::vector<int> links;
};

/// A chain of bodies joined by ball joints, `contacts` of them touching the ground.
Island MakeIsland(int balls, int contacts, unsigned seed)
{
    // Every value comes from this one stream, so adding, removing or reordering a draw changes all
    // that follow.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const int n = balls + 1;
    const int m = 3 * balls + 3 * contacts;

    // Bodies: mass (kg), world inverse inertia (1/(kg m²)) of a randomly turned box, position (m).
    std::vector<double> mass(n);
    std::vector<std::array<double, 9>> inverseInertia(n);
    std::vector<Vec3> position(n);
    for (int k = 0; k < n; ++k)
    {
        mass[k] = 2 + 60 * uniform(rng);
        const double sx = 0.1 + 0.4 * uniform(rng), sy = 0.1 + 0.4 * uniform(rng),
                     sz = 0.1 + 0.4 * uniform(rng);
        // Inverse of the solid box inertia, mass · (sum of two squared edges) / 12, about each
        // principal axis.
        const double principal[3] = {12 / (mass[k] * (sy * sy + sz * sz)),
                                     12 / (mass[k] * (sx * sx + sz * sz)),
                                     12 / (mass[k] * (sx * sx + sy * sy))};
        // Rotation about a random axis: R·diag·Rᵀ.
        const double angle = 6.28 * uniform(rng);
        Vec3 axis = {uniform(rng) - 0.5, uniform(rng) - 0.5, uniform(rng) - 0.5};
        // The small term keeps the division below finite if all three draws give a zero axis.
        const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) + 1e-12;
        for (double& c : axis)
            c /= len;
        const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
        const double r[9] = {t * axis[0] * axis[0] + c,
                             t * axis[0] * axis[1] - s * axis[2],
                             t * axis[0] * axis[2] + s * axis[1],
                             t * axis[0] * axis[1] + s * axis[2],
                             t * axis[1] * axis[1] + c,
                             t * axis[1] * axis[2] - s * axis[0],
                             t * axis[0] * axis[2] - s * axis[1],
                             t * axis[1] * axis[2] + s * axis[0],
                             t * axis[2] * axis[2] + c};
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
            {
                double e = 0;
                for (int q = 0; q < 3; ++q)
                    e += r[3 * i + q] * principal[q] * r[3 * j + q];
                inverseInertia[k][3 * i + j] = e;
            }
        }
        position[k] = {0.5 * k, 0.3 * uniform(rng), 0.3 + 0.2 * uniform(rng)};
    }

    // Six columns per body: three linear, then three angular.
    const int columns = 6 * n;
    std::vector<double> J(std::size_t(m) * columns, 0.0), b0(m, 0.0);
    Island island;
    island.m = m;
    island.nub = 3 * balls;
    island.lo.assign(m, -NoBound);
    island.hi.assign(m, NoBound);
    island.links.assign(m, -1);
    auto write = [&](int row, int body, const Vec3& linear, const Vec3& angular)
    {
        for (int c = 0; c < 3; ++c)
        {
            J[std::size_t(row) * columns + 6 * body + c] = linear[c];
            J[std::size_t(row) * columns + 6 * body + 3 + c] = angular[c];
        }
    };
    // One value serves all rows: 0.01 over the heaviest mass that any joint or contact touches.
    double regularisation = NoBound;
    int row = 0;
    for (int k = 0; k < balls; ++k, row += 3)
    {
        // Ball joint at the midpoint of bodies k and k + 1, with a small gap to close.
        Vec3 p;
        for (int c = 0; c < 3; ++c)
            p[c] = 0.5 * (position[k][c] + position[k + 1][c]);
        const Vec3 a1 = {p[0] - position[k][0], p[1] - position[k][1], p[2] - position[k][2]};
        const Vec3 a2 = {p[0] - position[k + 1][0], p[1] - position[k + 1][1], p[2] - position[k + 1][2]};
        for (int c = 0; c < 3; ++c)
        {
            Vec3 e = {0, 0, 0};
            e[c] = 1;
            // The velocity along e of a point at arm a is e·v + ω·(a × e), hence a × e as the
            // angular part. Body k + 1 enters negated, so the row measures relative velocity.
            const Vec3 r1 = Cross(a1, e), r2 = Cross(a2, e);
            write(row + c, k, e, r1);
            write(row + c, k + 1, {-e[0], -e[1], -e[2]}, {-r2[0], -r2[1], -r2[2]});
            // 5 / 0.005 · 1e-3 is 1, so the term lies within ±0.5.
            b0[row + c] = 5.0 / TimeStep * 1e-3 * (uniform(rng) - 0.5);
        }
        regularisation = std::min(regularisation, 0.01 / std::max(mass[k], mass[k + 1]));
    }
    for (int k = 0; k < contacts; ++k, row += 3)
    {
        // Truncation gives an index from 0 to n - 1; several contacts may land on the same body.
        const int body = int(uniform(rng) * n);
        Vec3 normal = {0.1 * (uniform(rng) - 0.5), 0.1 * (uniform(rng) - 0.5), 1};
        const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + 1);
        for (double& c : normal)
            c /= len;
        const Vec3 point = {position[body][0] + 0.3 * (uniform(rng) - 0.5),
                            position[body][1] + 0.3 * (uniform(rng) - 0.5), 0};
        const Vec3 r = {point[0] - position[body][0], point[1] - position[body][1],
                        point[2] - position[body][2]};
        // The normal stays close to vertical, so its product with the x axis cannot vanish and l1
        // is never zero.
        Vec3 t1 = Cross(normal, {1, 0, 0});
        const double l1 = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
        for (double& c : t1)
            c /= l1;
        // Already of unit length, since normal and t1 are perpendicular unit vectors.
        const Vec3 t2 = Cross(normal, t1);
        // The ground has no columns in J, so a contact writes to one body only.
        write(row, body, normal, Cross(r, normal));
        write(row + 1, body, t1, Cross(r, t1));
        write(row + 2, body, t2, Cross(r, t2));
        b0[row] = 0.1 / TimeStep;
        // The normal row can only push; its upper bound stays NoBound.
        island.lo[row] = 0;
        for (int f = 1; f <= 2; ++f)
        {
            island.lo[row + f] = -0.8;
            island.hi[row + f] = 0.8;
            // With 2 joints the first contact has rows 6, 7 and 8, and rows 7 and 8 link to 6.
            island.links[row + f] = row;
        }
        regularisation = std::min(regularisation, 0.01 / mass[body]);
    }

    // A = J·M⁻¹ (M⁻¹ block diagonal), K = A·Jᵀ + regularisation on the diagonal.
    std::vector<double> A(J.size(), 0.0);
    for (int i = 0; i < m; ++i)
    {
        for (int k = 0; k < n; ++k)
        {
            const double* j = &J[std::size_t(i) * columns + 6 * k];
            double* a = &A[std::size_t(i) * columns + 6 * k];
            for (int c = 0; c < 3; ++c)
                a[c] = j[c] / mass[k];
            for (int c = 0; c < 3; ++c)
                a[3 + c] = inverseInertia[k][3 * c] * j[3] + inverseInertia[k][3 * c + 1] * j[4] +
                           inverseInertia[k][3 * c + 2] * j[5];
        }
    }
    island.K.assign(std::size_t(m) * m, 0.0);
    for (int i = 0; i < m; ++i)
    {
        for (int j = 0; j < m; ++j)
        {
            double s = 0;
            for (int c = 0; c < columns; ++c)
                s += A[std::size_t(i) * columns + c] * J[std::size_t(j) * columns + c];
            // The positive diagonal term keeps K positive definite even when contacts on one body
            // make rows of J dependent.
            island.K[std::size_t(i) * m + j] = s + (i == j ? regularisation : 0.0);
        }
    }
    // b = b0 − J·(M⁻¹·F + V) with gravity and small random velocities.
    std::vector<double> a(columns);
    for (int k = 0; k < n; ++k)
    {
        // Velocities are divided by the step to add to accelerations: ±0.1 becomes ±20.
        for (int c = 0; c < 6; ++c)
            a[6 * k + c] = (uniform(rng) - 0.5) * 0.2 / TimeStep;
        // An extra 0.5 m/s downwards adds -100 to gravity, -109.81 in all.
        a[6 * k + 2] += -9.81 - 0.5 / TimeStep;
    }
    island.b.resize(m);
    for (int i = 0; i < m; ++i)
    {
        double s = 0;
        for (int c = 0; c < columns; ++c)
            s += J[std::size_t(i) * columns + c] * a[c];
        island.b[i] = b0[i] - s;
    }
    return island;
}

void BM_SolveBoxedLCP(benchmark::State& state)
{
    const int rows = int(state.range(0));
    // Each joint or contact takes three rows: 120 rows give 40 units, 20 joints and 20 contacts.
    // An odd unit would go to the contacts.
    const int units = rows / 3;
    const Island island = MakeIsland(units / 2, units - units / 2, 1234u + unsigned(rows));
    // Allocated before the loop, so the timing covers the copies and the solve but no allocation
    // here.
    std::vector<double> K(island.K.size()), b(island.m), lo(island.m), hi(island.m), x(island.m), w(island.m);
    std::vector<int> links(island.m);
    std::vector<double> scratch(BoxedLCPScratchSize(island.m));
    for (auto _ : state)
    {
        // The solve overwrites its inputs: every pass starts from the same island.
        std::copy(island.K.begin(), island.K.end(), K.begin());
        std::copy(island.b.begin(), island.b.end(), b.begin());
        std::copy(island.lo.begin(), island.lo.end(), lo.begin());
        std::copy(island.hi.begin(), island.hi.end(), hi.begin());
        std::copy(island.links.begin(), island.links.end(), links.begin());
        MatrixView view(K.data(), island.m, island.m);
        const bool solved = SolveBoxedLCP(view, x.data(), b.data(), w.data(), lo.data(), hi.data(),
                                          links.data(), island.nub, scratch.data(), scratch.size());
        if (!solved)
        {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError("solve failed");
            break;
        }
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["rows"] = island.m;
    state.counters["equalityRows"] = island.nub;
}
} // namespace

// Multiples of 6, so exactly half the rows are equality rows.
BENCHMARK(BM_SolveBoxedLCP)->Arg(12)->Arg(48)->Arg(120)->Arg(240)->Unit(benchmark::kMicrosecond);
