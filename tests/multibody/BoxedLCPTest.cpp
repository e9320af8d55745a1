#include "multibody/BoxedLCP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

// Counts heap allocations of the calling thread while enabled. Replacing the global operators keeps
// the test free of hooks in the code under test; all variants go to malloc/free so that sanitizers
// see matching pairs.
namespace
{
// Per thread, so allocations made on other threads do not disturb the count. Counting is on only
// for a short stretch of SolveDoesNotAllocate.
thread_local bool countAllocations = false;
thread_local long allocationCount = 0;

void* CountedAllocate(std::size_t size)
{
    if (countAllocations)
        ++allocationCount;
    // malloc(0) may return null, which the throwing operators would take for failure, so an empty
    // request asks for one byte.
    return std::malloc(size ? size : 1);
}
} // namespace

#if defined(__GNUC__) && !defined(__clang__)
// g++ sees malloc behind the replaced new only after inlining and warns about the matching free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    if (void* p = CountedAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = CountedAllocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Hands a failure to the caller as null; throwing out of a noexcept function would end the
    // program.
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace
{
// Finite value that means no bound, recognised by comparisons such as lo[i] <= -Inf. Being finite,
// it gives 0 and not NaN when multiplied by 0.
constexpr double Inf = 1.7e308;

using Vector = std::vector<double>;

// links[i] is -1 for an ordinary row. Otherwise it names the row whose force scales row i, and
// lo[i] and hi[i] hold a negative and a positive friction coefficient instead of bounds. nub is
// the number of leading rows handed to the solver as equality rows.
struct Problem
{
    int m = 0;
    Vector K; ///< row-major m×m
    Vector b, lo, hi;
    std::vector<int> links;
    int nub = 0;
};

// w is the solver's own K·x − b. Both vectors are meaningful only when solved is true.
struct Outcome
{
    bool solved = false;
    Vector x, w;
};

/// Runs the solver on copies of the problem, K stored with `padding` extra doubles per row and the
/// scratch poisoned with NaN so that any read of unset scratch shows in the result.
Outcome RunSolver(const Problem& p, int padding = 0)
{
    // The solver works on copies, so the caller's problem stays intact for recomputing w. NaN also
    // fills the padding of the rows, so code that mistakes m for the stride would spoil the
    // result.
    const int stride = p.m + padding;
    Vector k(std::size_t(p.m) * stride, std::numeric_limits<double>::quiet_NaN());
    for (int i = 0; i < p.m; ++i)
        std::copy(p.K.begin() + i * p.m, p.K.begin() + (i + 1) * p.m, k.begin() + i * stride);
    Vector b = p.b, lo = p.lo, hi = p.hi;
    std::vector<int> links = p.links;
    Vector scratch(BoxedLCPScratchSize(p.m), std::numeric_limits<double>::quiet_NaN());
    Outcome out;
    out.x.assign(p.m, 0.0);
    out.w.assign(p.m, 0.0);
    MatrixView view(k.data(), p.m, p.m, stride);
    out.solved = SolveBoxedLCP(view, out.x.data(), b.data(), out.w.data(), lo.data(), hi.data(), links.data(),
                               p.nub, scratch.data(), scratch.size());
    return out;
}

double MaxAbs(const Vector& v)
{
    double r = 0;
    for (double e : v)
        r = std::max(r, std::fabs(e));
    return r;
}

// Computes K·x − b from the problem as it was posed, which keeps the check independent of the w
// the solver returns.
Vector Residual(const Problem& p, const Vector& x)
{
    Vector w(p.m);
    for (int i = 0; i < p.m; ++i)
    {
        double s = -p.b[i];
        for (int j = 0; j < p.m; ++j)
            s += p.K[i * p.m + j] * x[j];
        w[i] = s;
    }
    return w;
}

/// Bounds of every row with the friction rows' coefficients turned into ±|μ·normal force|.
void ResolveBounds(const Problem& p, const Vector& normalForces, Vector& lo, Vector& hi)
{
    lo = p.lo;
    hi = p.hi;
    for (int i = 0; i < p.m; ++i)
    {
        if (p.links[i] < 0)
            continue;
        // normalForces is indexed by row of the full problem. A coefficient of 0.5 linked to a
        // force of 2 gives the box [-1, 1]; a force of 0 gives [0, 0], which fixes the friction
        // row.
        const double force = normalForces[p.links[i]];
        hi[i] = force == 0 ? 0 : std::fabs(p.hi[i] * force);
        lo[i] = -hi[i];
    }
}

struct Tolerances
{
    double x, w;
};

/// 1e-9 relative to the scale of K·x and b.
Tolerances TolerancesFor(const Problem& p, const Vector& x)
{
    // There is no absolute floor: for x = 0 the limit on x is 0 too, so a resting row must then
    // sit on its bound exactly. The limit on w grows with the largest terms that can enter the
    // sum.
    const double xMax = MaxAbs(x);
    return {1e-9 * xMax, 1e-9 * (MaxAbs(p.K) * xMax + MaxAbs(p.b))};
}

/// The complementarity conditions on (x, w) with w recomputed from the original K and b.
::testing::AssertionResult SatisfiesConditions(const Problem& p, const Vector& lo, const Vector& hi,
                                               const Outcome& out)
{
    if (!out.solved)
        return ::testing::AssertionFailure() << "solver reported failure";
    const Vector w = Residual(p, out.x);
    const Tolerances tol = TolerancesFor(p, out.x);
    for (int i = 0; i < p.m; ++i)
    {
        const double x = out.x[i];
        if (std::fabs(out.w[i] - w[i]) > tol.w)
            return ::testing::AssertionFailure()
                   << "row " << i << ": returned w " << out.w[i] << ", K·x − b " << w[i];
        // Written as a negated conjunction so that a NaN in x fails the check, since ordered
        // comparisons with NaN are false.
        if (!(x >= lo[i] - tol.x && x <= hi[i] + tol.x))
            return ::testing::AssertionFailure()
                   << "row " << i << ": x " << x << " outside [" << lo[i] << ", " << hi[i] << "]";
        // A side without a bound gives a row nothing to rest on, so it does not count as reached.
        const bool atLower = lo[i] > -Inf && std::fabs(x - lo[i]) <= tol.x;
        const bool atUpper = hi[i] < Inf && std::fabs(x - hi[i]) <= tol.x;
        bool valid = true;
        // Both at once happens with equal bounds, such as friction under zero normal force: the
        // row cannot move and w may have either sign. Otherwise w >= 0 belongs to the lower bound,
        // w <= 0 to the upper one, and in between w must vanish.
        if (atLower && atUpper)
            valid = true;
        else if (atLower)
            valid = w[i] >= -tol.w;
        else if (atUpper)
            valid = w[i] <= tol.w;
        else
            valid = std::fabs(w[i]) <= tol.w;
        if (!valid)
            return ::testing::AssertionFailure()
                   << "row " << i << ": x " << x << " in [" << lo[i] << ", " << hi[i] << "] with w " << w[i];
    }
    return ::testing::AssertionSuccess();
}

/// Gaussian elimination with partial pivoting on an n×n system; false when singular.
bool SolveDense(Vector a, Vector& v, int n)
{
    // a is a working copy; v holds the right-hand side on entry and the solution on return. With n
    // = 0 the loops are skipped and the result is true, which Enumerate relies on when no row is
    // free.
    for (int c = 0; c < n; ++c)
    {
        int best = c;
        for (int r = c + 1; r < n; ++r)
        {
            if (std::fabs(a[r * n + c]) > std::fabs(a[best * n + c]))
                best = r;
        }
        // best is the largest entry left in the column, so zero here means that the whole rest of
        // the column is zero. Systems that are merely close to singular still pass.
        if (a[best * n + c] == 0)
            return false;
        for (int k = 0; k < n; ++k)
            std::swap(a[c * n + k], a[best * n + k]);
        std::swap(v[c], v[best]);
        for (int r = c + 1; r < n; ++r)
        {
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; ++k)
                a[r * n + k] -= f * a[c * n + k];
            v[r] -= f * v[c];
        }
    }
    // Back substitution starts at the last row, where one unknown remains. Entries of v behind c
    // already hold their solution.
    for (int c = n - 1; c >= 0; --c)
    {
        double s = v[c];
        for (int k = c + 1; k < n; ++k)
            s -= a[c * n + k] * v[k];
        v[c] = s / a[c * n + c];
    }
    return true;
}

/// Every x that satisfies the conditions, found by trying each row at its lower bound, at its upper
/// bound or free, and solving the free rows.
std::vector<Vector> Enumerate(const Problem& p, const Vector& lo, const Vector& hi)
{
    const int m = p.m;
    std::vector<Vector> found;
    // Works through all 3^m combinations, 6561 for m = 8, which limits this to small problems.
    std::vector<int> choice(m, 0); // 0 lower, 1 upper, 2 free
    for (;;)
    {
        bool possible = true;
        for (int i = 0; i < m && possible; ++i)
        {
            // The three tests drop choices that cannot hold: resting at a missing bound and, for
            // equal bounds, all but the lower choice, so that a fixed row does not list the same
            // solution twice.
            if (choice[i] == 0 && lo[i] <= -Inf)
                possible = false;
            if (choice[i] == 1 && (hi[i] >= Inf || hi[i] == lo[i]))
                possible = false;
            if (choice[i] == 2 && lo[i] == hi[i])
                possible = false;
        }
        if (possible)
        {
            Vector x(m, 0.0);
            std::vector<int> freeRows;
            for (int i = 0; i < m; ++i)
            {
                if (choice[i] == 0)
                    x[i] = lo[i];
                else if (choice[i] == 1)
                    x[i] = hi[i];
                else
                    freeRows.push_back(i);
            }
            const int f = int(freeRows.size());
            Vector a(std::size_t(f) * f), v(f);
            for (int r = 0; r < f; ++r)
            {
                const int i = freeRows[r];
                // Rows at a bound have a known x, so their terms move to the right-hand side. The
                // free rows then form a system of their own with w = 0.
                v[r] = p.b[i];
                for (int j = 0; j < m; ++j)
                {
                    if (choice[j] != 2)
                        v[r] -= p.K[i * m + j] * x[j];
                }
                for (int c = 0; c < f; ++c)
                    a[r * f + c] = p.K[i * m + freeRows[c]];
            }
            // A singular block of free rows has no single solution, so the combination is passed
            // over.
            if (SolveDense(a, v, f))
            {
                for (int r = 0; r < f; ++r)
                    x[freeRows[r]] = v[r];
                const Vector w = Residual(p, x);
                const Tolerances tol = TolerancesFor(p, x);
                bool valid = true;
                for (int i = 0; i < m && valid; ++i)
                {
                    // For free rows w vanishes through the solve, so what remains to check is that
                    // x stayed inside its bounds. A solution with w = 0 at a bound can pass both
                    // as resting and as free and is then listed more than once.
                    if (choice[i] == 0)
                        valid = w[i] >= -tol.w || lo[i] == hi[i];
                    else if (choice[i] == 1)
                        valid = w[i] <= tol.w;
                    else
                        valid = x[i] >= lo[i] - tol.x && x[i] <= hi[i] + tol.x;
                }
                if (valid)
                    found.push_back(x);
            }
        }
        // Adds one to a base-3 counter with the lowest digit first: {2, 0} becomes {0, 1}. When
        // the carry runs past the last row, all combinations have been tried.
        int i = 0;
        while (i < m && ++choice[i] == 3)
            choice[i++] = 0;
        if (i == m)
            return found;
    }
}

/// The problem made of the rows without a link (normal rows and all others), in the same order.
Problem UnlinkedPart(const Problem& p, std::vector<int>& rows)
{
    // Receives the original row of each reduced row, which callers use to scatter the reduced
    // solution back.
    rows.clear();
    for (int i = 0; i < p.m; ++i)
    {
        if (p.links[i] < 0)
            rows.push_back(i);
    }
    Problem s;
    s.m = int(rows.size());
    // Right as long as the leading nub rows carry no link, since they then stay in front of the
    // reduced problem.
    s.nub = std::min(p.nub, s.m);
    for (int i : rows)
    {
        for (int j : rows)
            s.K.push_back(p.K[i * p.m + j]);
        s.b.push_back(p.b[i]);
        s.lo.push_back(p.lo[i]);
        s.hi.push_back(p.hi[i]);
        s.links.push_back(-1);
    }
    return s;
}

// What kind of problem RandomProblem draws. The two scales size K and b, and thereby x at about
// bScale / kScale.
struct RandomShape
{
    int m;
    bool nearSingular; ///< rank m/2 plus 1e-6 on the diagonal
    bool withFriction; ///< normal rows with linked friction rows
    double kScale, bScale;
};

/// Random symmetric positive definite K with mixed bounds; the rows after the leading equality block
/// are shuffled so that friction rows may come before their normal rows.
Problem RandomProblem(std::mt19937& rng, const RandomShape& shape)
{
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const int m = shape.m;
    Problem p;
    p.m = m;
    p.b.resize(m);
    p.lo.assign(m, -Inf);
    p.hi.assign(m, Inf);
    p.links.assign(m, -1);
    // Between 0 and m / 4 leading equality rows; m = 8 gives 0, 1 or 2.
    p.nub = int(uniform(rng) * (m / 4 + 1));
    // Rough size of x. Bounds drawn at this scale cut off some solutions and leave others free,
    // whatever the scales of K and b are.
    const double xScale = shape.bScale / shape.kScale;
    for (int i = p.nub; i < m; ++i)
    {
        p.b[i] = gauss(rng) * shape.bScale;
        const int rest = m - i;
        if (shape.withFriction && rest >= 2 && uniform(rng) < 0.5)
        {
            // A contact: normal row and one or two friction rows.
            const int friction = rest >= 3 && uniform(rng) < 0.7 ? 2 : 1;
            p.lo[i] = 0;
            // The shift by 0.7 makes a positive b, which pushes the normal row off its lower
            // bound, more frequent than a negative one.
            p.b[i] = (gauss(rng) + 0.7) * shape.bScale;
            for (int f = 1; f <= friction; ++f)
            {
                const double mu = 0.1 + 1.1 * uniform(rng);
                // Coefficients, not forces: the link set below makes them scale with the normal
                // row's force.
                p.lo[i + f] = -mu;
                p.hi[i + f] = mu;
                p.links[i + f] = i;
                p.b[i + f] = gauss(rng) * shape.bScale;
            }
            // Skips the friction rows just filled; the loop's own increment steps over the normal
            // row.
            i += friction;
            continue;
        }
        const double a = (0.1 + 2 * uniform(rng)) * xScale, c = (0.1 + 2 * uniform(rng)) * xScale;
        // Eight equally likely kinds: 0 to 6 have cases of their own and 7 falls to the default, a
        // row fixed at zero.
        switch (int(uniform(rng) * 8))
        {
        case 0: // unbounded
            break;
        case 1:
            p.lo[i] = 0;
            break;
        case 2:
            p.hi[i] = 0;
            break;
        case 3:
            p.lo[i] = -a;
            p.hi[i] = c;
            break;
        case 4:
            p.lo[i] = -a;
            break;
        case 5:
            p.hi[i] = c;
            break;
        case 6:
            p.lo[i] = 0;
            p.hi[i] = c;
            break;
        default:
            p.lo[i] = p.hi[i] = 0;
            break;
        }
    }
    for (int i = 0; i < p.nub; ++i)
        p.b[i] = gauss(rng) * shape.bScale;

    // order maps new positions to old rows and where maps old rows to new positions. The equality
    // rows are left out of the shuffle because nub counts rows from the front.
    std::vector<int> order(m);
    for (int i = 0; i < m; ++i)
        order[i] = i;
    std::shuffle(order.begin() + p.nub, order.end(), rng);
    std::vector<int> where(m);
    for (int i = 0; i < m; ++i)
        where[order[i]] = i;
    Problem q = p;
    for (int i = 0; i < m; ++i)
    {
        q.b[i] = p.b[order[i]];
        q.lo[i] = p.lo[order[i]];
        q.hi[i] = p.hi[order[i]];
        // A link names a row, so its target has to be translated as well: if old row 3 moves to
        // position 5, links to 3 become 5.
        q.links[i] = p.links[order[i]] < 0 ? -1 : where[p.links[order[i]]];
    }

    // With rank m / 2 the product A·Aᵀ alone is singular for m > 1; the small diagonal term is
    // what makes K positive definite.
    const int rank = shape.nearSingular ? std::max(1, m / 2) : m;
    const double diagonal = shape.nearSingular ? 1e-6 : 0.1;
    Vector a(std::size_t(m) * rank);
    for (double& e : a)
        e = gauss(rng);
    q.K.assign(std::size_t(m) * m, 0.0);
    for (int i = 0; i < m; ++i)
    {
        for (int j = 0; j <= i; ++j)
        {
            double s = 0;
            for (int k = 0; k < rank; ++k)
                s += a[i * rank + k] * a[j * rank + k];
            s = s / rank + (i == j ? diagonal : 0.0);
            // Both halves receive the same value, so K is exactly symmetric. It is drawn after the
            // shuffle and needs no permuting.
            q.K[i * m + j] = q.K[j * m + i] = s * shape.kScale;
        }
    }
    return q;
}

std::string Describe(const RandomShape& s, unsigned seed)
{
    return "m " + std::to_string(s.m) + (s.nearSingular ? " near-singular" : "") +
           (s.withFriction ? " friction" : "") + " kScale " + std::to_string(s.kScale) + " bScale " +
           std::to_string(s.bScale) + " seed " + std::to_string(seed);
}

Problem Make(int m, Vector K, Vector b, Vector lo, Vector hi, std::vector<int> links, int nub)
{
    Problem p;
    p.m = m;
    p.K = std::move(K);
    p.b = std::move(b);
    p.lo = std::move(lo);
    p.hi = std::move(hi);
    // An empty list is shorthand for a problem without friction: each row gets -1.
    p.links = links.empty() ? std::vector<int>(m, -1) : std::move(links);
    p.nub = nub;
    return p;
}

// One problem small enough to solve by hand. x and w stay empty where the solver is expected to
// report failure.
struct EdgeCase
{
    const char* name;
    Problem problem;
    bool solved;
    Vector x, w;
};

TEST(BoxedLCPTest, EdgeCases)
{
    // The expected values follow from the conditions. In the friction case the normal row gives x1
    // = 2, hence boxes of ±1: row 0 is driven towards 3 and stops at 1 with w = 1 − 3 = -2, while
    // row 2 reaches -0.4 inside its box and keeps w = 0.
    const EdgeCase cases[] = {
        {"equality row", Make(1, {2}, {4}, {-Inf}, {Inf}, {}, 1), true, {2}, {0}},
        {"singular equality row", Make(1, {0}, {4}, {-Inf}, {Inf}, {}, 1), false, {}, {}},
        {"lower bound holds", Make(1, {1}, {-3}, {0}, {Inf}, {}, 0), true, {0}, {3}},
        {"pushed off the lower bound", Make(1, {1}, {3}, {0}, {Inf}, {}, 0), true, {3}, {0}},
        {"push stops at the upper bound", Make(1, {1}, {5}, {-1}, {1}, {}, 0), true, {1}, {-4}},
        {"push stops at the lower bound", Make(1, {1}, {-5}, {-1}, {1}, {}, 0), true, {-1}, {4}},
        {"upper bound holds", Make(1, {1}, {3}, {-Inf}, {0}, {}, 0), true, {0}, {-3}},
        {"unbounded row without nub", Make(1, {4}, {2}, {-Inf}, {Inf}, {}, 0), true, {0.5}, {0}},
        {"two equality rows",
         Make(2, {2, 1, 1, 2}, {3, 3}, {-Inf, -Inf}, {Inf, Inf}, {}, 2),
         true,
         {1, 1},
         {0, 0}},
        // Friction rows listed around their normal row: bounds ±0.5·2.
        {"friction in its box",
         Make(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {3, 2, -0.4}, {-0.5, 0, -0.5}, {0.5, Inf, 0.5}, {1, -1, 1}, 0),
         true,
         {1, 2, -0.4},
         {-2, 0, 0}},
        {"no normal force, no friction",
         Make(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {3, -1, -2}, {-0.5, 0, -0.5}, {0.5, Inf, 0.5}, {1, -1, 1}, 0),
         true,
         {0, 0, 0},
         {-3, 1, 2}},
        // Row 2 is unbounded and joins the equality block; row 1 stays at its bound, then is pushed free.
        {"unbounded row behind the equality block, bound holds",
         Make(3, {2, 1, 0, 1, 2, 1, 0, 1, 2}, {1, -4, 1}, {-Inf, 0, -Inf}, {Inf, Inf, Inf}, {}, 1),
         true,
         {0.5, 0, 0.5},
         {0, 5, 0}},
        {"unbounded row behind the equality block, bound left",
         Make(3, {2, 1, 0, 1, 2, 1, 0, 1, 2}, {1, 4, 1}, {-Inf, 0, -Inf}, {Inf, Inf, Inf}, {}, 1),
         true,
         {-1, 3, -1},
         {0, 0, 0}},
        // Row 0 has no stiffness of its own: only because the unbounded row 1 is solved first does
        // row 0 find w >= 0 and stay at its bound instead of being pushed with Δw = 0.
        {"unbounded row solved before the bounded rows",
         Make(2, {0, 1, 1, 1}, {1, 2}, {0, -Inf}, {Inf, Inf}, {}, 0),
         true,
         {0, 2},
         {1, 0}},
        // Driving row 1 reaches w = 0 at the same step as row 0 does: the first candidate wins and
        // the row is done. Taking the later one would pivot row 0 in and go on with a zero step.
        {"tie goes to the first candidate",
         Make(2, {1, -0.5, -0.5, 1}, {-0.5, 1}, {0, -10}, {Inf, 10}, {}, 0),
         true,
         {0, 1},
         {0, 0}},
        {"push without stiffness", Make(1, {0}, {1}, {0}, {Inf}, {}, 0), false, {}, {}},
        // Row 0 rests at its bound with w exactly 0 and has to leave it at once: a zero step joins it,
        // then row 1 is pushed with it (x0 + x1 = 0, x0 + 2·x1 = -1).
        {"zero step", Make(2, {1, 1, 1, 2}, {0, -1}, {0, -5}, {Inf, 5}, {}, 0), true, {1, -1}, {0, 0}},
        // Three such rows join one after the other before the push moves at all.
        {"a run of zero steps",
         Make(4, {2, 0, 0, 1, 0, 2, 0, 1, 0, 0, 2, 1, 1, 1, 1, 3}, {0, 0, 0, -1}, {0, 0, 0, -5},
              {Inf, Inf, Inf, 5}, {}, 0),
         true,
         {1.0 / 3, 1.0 / 3, 1.0 / 3, -2.0 / 3},
         {0, 0, 0, 0}},
    };
    for (const EdgeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome out = RunSolver(c.problem);
        ASSERT_EQ(out.solved, c.solved);
        if (!c.solved)
            continue;
        for (int i = 0; i < c.problem.m; ++i)
        {
            EXPECT_NEAR(out.x[i], c.x[i], 1e-14) << "row " << i;
            EXPECT_NEAR(out.w[i], c.w[i], 1e-14) << "row " << i;
        }
    }
}

TEST(BoxedLCPTest, FrictionBoundsFollowTheNormalForceOfTheUnlinkedRows)
{
    // Normal rows 0 and 3 are coupled to each other and to the friction rows, so the normal forces
    // still change after the friction bounds are set; the bounds come from the unlinked solution.
    Problem p = Make(5, {2.0, 0.3, 0.2, 0.5, 0.1, //
                         0.3, 1.5, 0.1, 0.2, 0.0, //
                         0.2, 0.1, 1.8, 0.1, 0.3, //
                         0.5, 0.2, 0.1, 2.2, 0.4, //
                         0.1, 0.0, 0.3, 0.4, 1.1},
                     {1.0, 2.0, -1.5, 3.0, 4.0}, {0, -0.4, -0.8, 0, -0.3}, {Inf, 0.4, 0.8, Inf, 0.3},
                     {-1, 0, 0, -1, 3}, 0);
    std::vector<int> rows;
    const Problem unlinked = UnlinkedPart(p, rows);
    const std::vector<Vector> normals = Enumerate(unlinked, unlinked.lo, unlinked.hi);
    ASSERT_EQ(normals.size(), 1u);
    // Scattered back to full row numbers. Friction rows keep 0, which is not read because the
    // links point at normal rows.
    Vector forces(p.m, 0.0);
    for (std::size_t k = 0; k < rows.size(); ++k)
        forces[rows[k]] = normals[0][k];
    Vector lo, hi;
    ResolveBounds(p, forces, lo, hi);
    const Outcome out = RunSolver(p);
    EXPECT_TRUE(SatisfiesConditions(p, lo, hi, out));
    // With lo and hi now plain numbers the links no longer matter, and friction rows are
    // enumerated like other bounded rows.
    const std::vector<Vector> expected = Enumerate(p, lo, hi);
    ASSERT_EQ(expected.size(), 1u);
    for (int i = 0; i < p.m; ++i)
        EXPECT_NEAR(out.x[i], expected[0][i], 1e-12) << "row " << i;
    // The case is only worth having if some friction row sits at its bound and the final normal
    // forces differ from those that set the bounds.
    EXPECT_TRUE(std::fabs(out.x[1]) == hi[1] || std::fabs(out.x[2]) == hi[2] || std::fabs(out.x[4]) == hi[4]);
    EXPECT_GT(std::fabs(out.x[0] - forces[0]) + std::fabs(out.x[3] - forces[3]), 1e-3);
}

/// Checks one random problem; small ones also against enumeration.
void CheckRandom(const RandomShape& shape, unsigned seed, bool enumerate)
{
    SCOPED_TRACE(Describe(shape, seed));
    // Each problem gets its own generator, so a failure can be repeated from the shape and seed in
    // the trace without running the ones before it.
    std::mt19937 rng(seed);
    const Problem p = RandomProblem(rng, shape);

    // Friction bounds are set from the solution of the rows without a link (unique: K is positive definite).
    std::vector<int> rows;
    const Problem unlinked = UnlinkedPart(p, rows);
    Vector normals;
    if (enumerate)
    {
        const std::vector<Vector> found = Enumerate(unlinked, unlinked.lo, unlinked.hi);
        ASSERT_EQ(found.size(), 1u);
        normals = found[0];
    }
    else
    {
        // Enumeration is out of reach for many rows, so the solver supplies the normal forces
        // itself. They are used only after they have met the conditions.
        const Outcome part = RunSolver(unlinked);
        ASSERT_TRUE(SatisfiesConditions(unlinked, unlinked.lo, unlinked.hi, part));
        normals = part.x;
    }
    Vector forces(p.m, 0.0);
    for (std::size_t k = 0; k < rows.size(); ++k)
        forces[rows[k]] = normals[k];
    Vector lo, hi;
    ResolveBounds(p, forces, lo, hi);

    // Gives 0, 1 or 2 doubles of row padding depending on the seed, so strides equal to m and
    // wider than m both occur.
    const Outcome out = RunSolver(p, int(seed % 3));
    ASSERT_TRUE(SatisfiesConditions(p, lo, hi, out));
    if (!enumerate)
        return;
    const std::vector<Vector> found = Enumerate(p, lo, hi);
    ASSERT_FALSE(found.empty());
    // Relative to the largest x, and looser for near-singular K, where small rounding errors move
    // the solution further. The tiny floor keeps the limit above zero if x is all zero.
    const double tol = (shape.nearSingular ? 1e-6 : 1e-9) * std::max(MaxAbs(out.x), 1e-300);
    // Compares with each listed solution, since enumeration may find the same one through several
    // combinations.
    for (const Vector& x : found)
    {
        for (int i = 0; i < p.m; ++i)
            ASSERT_NEAR(out.x[i], x[i], tol) << "row " << i;
    }
}

// Pairs of kScale and bScale that put x at about 1, 10, 1e-4 and 1000. A solver using absolute
// thresholds where relative ones are needed would tend to show it here.
const double Scalings[][2] = {{1, 1}, {1e-4, 1e-3}, {1e4, 1}, {1, 1e3}};

TEST(BoxedLCPTest, SmallProblemsAgreeWithEnumeration)
{
    for (int m = 1; m <= 8; ++m)
    {
        for (bool nearSingular : {false, true})
        {
            for (bool friction : {false, true})
            {
                for (const auto& scale : Scalings)
                {
                    // Fewer seeds at m = 8, where a single enumeration already tries up to 6561
                    // combinations.
                    for (unsigned seed = 0; seed < (m < 8 ? 5u : 2u); ++seed)
                        CheckRandom({m, nearSingular, friction, scale[0], scale[1]}, 100 * m + seed, true);
                }
            }
        }
    }
}

TEST(BoxedLCPTest, LargeProblemsSatisfyTheConditions)
{
    for (int m : {12, 33, 64, 120, 200})
    {
        for (bool nearSingular : {false, true})
        {
            for (bool friction : {false, true})
            {
                for (const auto& scale : Scalings)
                {
                    for (unsigned seed = 0; seed < 2; ++seed)
                        CheckRandom({m, nearSingular, friction, scale[0], scale[1]}, 7000 + 10 * m + seed,
                                    false);
                }
            }
        }
    }
}

/// Solves p in the given scratch (copies of the rest), the first factoredRows of its equality block
/// taken from the scratch as it stands.
Outcome SolveIn(const Problem& p, Vector& scratch, int factoredRows)
{
    Vector k = p.K, b = p.b, lo = p.lo, hi = p.hi;
    std::vector<int> links = p.links;
    Outcome out;
    out.x.assign(p.m, 0.0);
    out.w.assign(p.m, 0.0);
    MatrixView view(k.data(), p.m, p.m);
    out.solved = SolveBoxedLCP(view, out.x.data(), b.data(), out.w.data(), lo.data(), hi.data(), links.data(),
                               p.nub, scratch.data(), scratch.size(), factoredRows);
    return out;
}

// The friction solve's later solves of one island: the same matrix with fixed bounds and another
// right-hand side, and the rows without links alone. Taking the equality block's factor that the first
// solve left gives the fresh solve's result bit for bit.
TEST(BoxedLCPTest, ALaterSolveTakesTheEqualityBlockFactorOfTheFirst)
{
    std::mt19937 rng(4242);
    int reused = 0;
    for (unsigned seed = 0; seed < 40; ++seed)
    {
        rng.seed(seed);
        const Problem first = RandomProblem(rng, {24 + int(seed % 5) * 9, seed % 3 == 0, true, 1.0, 1.0});
        const int rows =
            BoxedLCPEqualityRows(first.lo.data(), first.hi.data(), first.links.data(), first.nub, first.m);
        Problem fixed = first;
        for (int i = 0; i < fixed.m; ++i)
        {
            fixed.b[i] += 0.25 * std::sin(double(i + seed));
            if (fixed.links[i] >= 0)
            {
                fixed.lo[i] = -0.3 * fixed.hi[i];
                fixed.hi[i] = 0.3 * fixed.hi[i];
                fixed.links[i] = -1;
            }
        }
        std::vector<int> kept;
        const Problem unlinked = UnlinkedPart(first, kept);

        Vector scratch(BoxedLCPScratchSize(first.m), std::numeric_limits<double>::quiet_NaN());
        ASSERT_TRUE(SolveIn(first, scratch, 0).solved) << "seed " << seed;
        const Outcome again = SolveIn(fixed, scratch, rows);
        Vector fresh(BoxedLCPScratchSize(first.m), std::numeric_limits<double>::quiet_NaN());
        const Outcome expected = SolveIn(fixed, fresh, 0);
        ASSERT_EQ(again.solved, expected.solved) << "seed " << seed;
        if (!expected.solved)
            continue;
        EXPECT_EQ(again.x, expected.x) << "seed " << seed;
        EXPECT_EQ(again.w, expected.w) << "seed " << seed;
        // The factor is read from the scratch, not made again: a scratch without it gives no solution.
        Vector empty(BoxedLCPScratchSize(first.m), std::numeric_limits<double>::quiet_NaN());
        if (rows > 0)
        {
            EXPECT_FALSE(SolveIn(fixed, empty, rows).solved) << "seed " << seed;
        }

        if (unlinked.m < first.m)
        {
            MoveBoxedLCPFactor(scratch.data(), first.m, unlinked.m, rows);
            const Outcome held = SolveIn(unlinked, scratch, rows);
            Vector freshHeld(BoxedLCPScratchSize(unlinked.m), std::numeric_limits<double>::quiet_NaN());
            const Outcome heldExpected = SolveIn(unlinked, freshHeld, 0);
            ASSERT_EQ(held.solved, heldExpected.solved) << "seed " << seed;
            EXPECT_EQ(held.x, heldExpected.x) << "seed " << seed;
        }
        reused += rows > 1 ? 1 : 0;
    }
    // The cases must have had equality blocks to take over.
    EXPECT_GT(reused, 20);
}

TEST(BoxedLCPTest, SolveDoesNotAllocate)
{
    std::mt19937 rng(42);
    const Problem p = RandomProblem(rng, {120, false, true, 1, 1});
    // Problem copies, results and scratch are all allocated before counting starts, so that what
    // is counted later belongs to the probe or the solver.
    Vector k = p.K, b = p.b, lo = p.lo, hi = p.hi, x(p.m), w(p.m);
    std::vector<int> links = p.links;
    Vector scratch(BoxedLCPScratchSize(p.m));
    MatrixView view(k.data(), p.m, p.m);

    countAllocations = true;
    allocationCount = 0;
    // Calls the operator directly, because a compiler may leave out the allocation of an unused
    // new-expression. Without the probe, a counter that does not work would look the same as a
    // solver that does not allocate.
    void* probe = ::operator new(16);
    const long probeCount = allocationCount;
    const bool solved = SolveBoxedLCP(view, x.data(), b.data(), w.data(), lo.data(), hi.data(), links.data(),
                                      p.nub, scratch.data(), scratch.size());
    const long solveCount = allocationCount - probeCount;
    // Switched off before the checks, as the test macros may allocate themselves.
    countAllocations = false;
    ::operator delete(probe);

    EXPECT_EQ(probeCount, 1); // the counter works
    EXPECT_TRUE(solved);
    EXPECT_EQ(solveCount, 0);
}

TEST(BoxedLCPTest, RefusesBadInput)
{
    Vector k = {1, 0, 0, 1}, b = {1, 1}, lo = {0, 0}, hi = {Inf, Inf}, x(2), w(2);
    std::vector<int> links = {-1, -1};
    Vector scratch(BoxedLCPScratchSize(2));
    MatrixView square(k.data(), 2, 2);
    MatrixView wide(k.data(), 1, 2);
    MatrixView empty;
    // b is captured by reference, so the NaN stored in it further down reaches the later calls.
    // The copies keep one call from changing the input of the next.
    auto solve = [&](MatrixView& K, int* l, std::size_t scratchSize, int nub)
    {
        Vector bb = b, ll = lo, hh = hi;
        return SolveBoxedLCP(K, x.data(), bb.data(), w.data(), ll.data(), hh.data(), l, nub, scratch.data(),
                             scratchSize);
    };
    // The valid call comes first to show that the refusals below are due to the one argument each
    // of them changes.
    EXPECT_TRUE(solve(square, links.data(), scratch.size(), 0));
    EXPECT_FALSE(solve(wide, links.data(), scratch.size(), 0));
    EXPECT_FALSE(solve(square, links.data(), scratch.size() - 1, 0));
    EXPECT_FALSE(solve(square, nullptr, scratch.size(), 0));
    // The rows are 0 and 1, so a link to 2 lies just past the end.
    std::vector<int> badLink = {-1, 2};
    EXPECT_FALSE(solve(square, badLink.data(), scratch.size(), 0));
    // No rows means nothing to solve, which counts as success even with a scratch size of 0.
    EXPECT_TRUE(solve(empty, links.data(), 0, 0));

    // Not-a-number input is a failure, not a solution, on either path.
    b[1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(solve(square, links.data(), scratch.size(), 0));
    // nub = 2 hands over both rows as equality rows, while the call above leaves them as bounded
    // rows.
    EXPECT_FALSE(solve(square, links.data(), scratch.size(), 2));
}

/// Random symmetric positive definite n×n matrix, row-major with the given stride.
Vector RandomSpd(std::mt19937& rng, int n, int stride)
{
    std::normal_distribution<double> gauss(0.0, 1.0);
    Vector a(std::size_t(n) * n);
    for (double& e : a)
        e = gauss(rng);
    Vector k(std::size_t(n) * stride, 0.0);
    for (int i = 0; i < n; ++i)
    {
        for (int j = 0; j < n; ++j)
        {
            // 0.5 on the diagonal keeps the matrix positive definite even when the random product
            // A·Aᵀ comes close to singular.
            double s = i == j ? 0.5 : 0.0;
            for (int c = 0; c < n; ++c)
                s += a[i * n + c] * a[j * n + c];
            k[i * stride + j] = s;
        }
    }
    return k;
}

/// (L·D·Lᵀ)(i, j) from a factor.
double Reconstruct(const Vector& l, const Vector& invD, int stride, int i, int j)
{
    // The diagonal of L is 1 and not stored; its place in l still holds the matrix's own diagonal,
    // hence the two special cases. D is kept as reciprocals, so dividing by invD multiplies by D.
    // Terms beyond min(i, j) vanish because L is lower triangular.
    double s = 0;
    for (int c = 0; c <= std::min(i, j); ++c)
    {
        const double li = c == i ? 1.0 : l[i * stride + c];
        const double lj = c == j ? 1.0 : l[j * stride + c];
        s += li * lj / invD[c];
    }
    return s;
}

TEST(BoxedLCPTest, FactorReproducesTheMatrixAndSolves)
{
    std::mt19937 rng(5);
    for (int n = 0; n <= 9; ++n)
    {
        SCOPED_TRACE("n " + std::to_string(n));
        // Wider than n, so that a kernel confusing stride and size would read the wrong entries.
        const int stride = n + 2;
        const Vector a = RandomSpd(rng, n, stride);
        Vector l = a, invD(n);
        ASSERT_TRUE(FactorLDLT(l.data(), n, stride, invD.data()));
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ(l[i * stride + i], a[i * stride + i]); // diagonal left in place
            for (int j = 0; j <= i; ++j)
                EXPECT_NEAR(Reconstruct(l, invD, stride, i, j), a[i * stride + j], 1e-12 * n * n);
        }
        Vector v(n), rhs(n);
        for (int i = 0; i < n; ++i)
            v[i] = rhs[i] = i - 2.5;
        ASSERT_TRUE(SolveLDLT(l.data(), invD.data(), n, stride, v.data()));
        // Multiplies the solution by the original matrix and not by the factor, so an error in
        // either the factorisation or the substitutions shows.
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(DotProduct(&a[i * stride], v.data(), n), rhs[i], 1e-10);
    }
}

TEST(BoxedLCPTest, KernelsRefuseZeroPivotsAndBadSizes)
{
    struct Case
    {
        const char* name;
        int n;
        Vector a;
    };
    // Singular matrices whose pivot becomes exactly zero at different rows: {1, 1, 1, 1} leaves 1
    // − 1·1 = 0 in the second, and the last matrix leaves 4 − 2·2 = 0 in the fourth.
    const Case zeroPivots[] = {
        {"first pivot", 1, {0}},
        {"second pivot of a pair", 2, {1, 1, 1, 1}},
        {"pivot of the odd last row", 3, {1, 0, 1, 0, 1, 0, 1, 0, 1}},
        {"pivot of the second pair", 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 2, 4}},
    };
    for (const Case& c : zeroPivots)
    {
        SCOPED_TRACE(c.name);
        Vector a = c.a, invD(c.n);
        EXPECT_FALSE(FactorLDLT(a.data(), c.n, c.n, invD.data()));
    }
    // The matrix is regular, so each refusal has to come from an argument: a negative size, a
    // stride below n, a null pointer or a row index equal to n.
    Vector a = {4, 0, 0, 4}, v = {1, 1}, invD(2);
    EXPECT_FALSE(FactorLDLT(a.data(), -1, 2, invD.data()));
    EXPECT_FALSE(FactorLDLT(a.data(), 2, 1, invD.data()));
    EXPECT_FALSE(FactorLDLT(nullptr, 2, 2, invD.data()));
    EXPECT_FALSE(FactorLDLT(a.data(), 2, 2, nullptr));
    EXPECT_FALSE(SolveUnitLower(a.data(), 2, 1, v.data()));
    EXPECT_FALSE(SolveUnitLowerTransposed(a.data(), -1, 2, v.data()));
    EXPECT_FALSE(SolveLDLT(a.data(), nullptr, 2, 2, v.data()));
    EXPECT_FALSE(DeleteLDLTRow(a.data(), invD.data(), 2, 2, 2, v.data()));
    EXPECT_FALSE(ZeroVector(nullptr, 2));
    EXPECT_TRUE(ZeroVector(v.data(), 2));
    EXPECT_EQ(v, Vector({0, 0}));

    // [[1, 1], [1, 0]] factorises, but without its first row what is left is (0).
    Vector indefinite = {1, 1, 1, 0}, work(2);
    // The pivots are 1 and 0 − 1·1 = -1, so a negative pivot has to be accepted where a zero one
    // is refused.
    ASSERT_TRUE(FactorLDLT(indefinite.data(), 2, 2, invD.data()));
    EXPECT_FALSE(DeleteLDLTRow(indefinite.data(), invD.data(), 2, 2, 0, work.data()));
}

TEST(BoxedLCPTest, DeletingARowLeavesTheFactorOfTheReducedMatrix)
{
    std::mt19937 rng(9);
    for (int n = 1; n <= 8; ++n)
    {
        const int stride = n + 1;
        const Vector a = RandomSpd(rng, n, stride);
        for (int r = 0; r < n; ++r)
        {
            SCOPED_TRACE("n " + std::to_string(n) + " row " + std::to_string(r));
            // Deletion rewrites the factor in place, so each row to delete starts from a fresh
            // factorisation.
            Vector l = a, invD(n), work(n);
            ASSERT_TRUE(FactorLDLT(l.data(), n, stride, invD.data()));
            ASSERT_TRUE(DeleteLDLTRow(l.data(), invD.data(), n, stride, r, work.data()));
            for (int i = 0; i + 1 < n; ++i)
            {
                for (int j = 0; j <= i; ++j)
                {
                    // Steps over the deleted row to find the original indices: for r = 1, 0 stays
                    // 0 and 1 becomes 2.
                    const int oi = i < r ? i : i + 1, oj = j < r ? j : j + 1;
                    EXPECT_NEAR(Reconstruct(l, invD, stride, i, j), a[oi * stride + oj], 1e-11 * n * n);
                }
            }
        }
    }
}

TEST(BoxedLCPTest, DotProductCoversEveryRemainder)
{
    for (int n = 0; n <= 9; ++n)
    {
        Vector a(n), b(n);
        double expected = 0;
        for (int k = 0; k < n; ++k)
        {
            // Small integers keep the products and sums exact, so plain equality holds in whatever
            // order DotProduct adds its terms.
            a[k] = k + 1;
            b[k] = 2 * k - 3;
            expected += a[k] * b[k];
        }
        EXPECT_EQ(DotProduct(a.data(), b.data(), n), expected) << "n " << n;
    }
}

TEST(BoxedLCPTest, SubstitutionsTakeTheirTermsInThePlainOrderBitForBit)
{
    // Row by row from the first non-zero, each row one DotProduct.
    auto forward = [](const Vector& l, int n, int stride, Vector v)
    {
        // Entries before the first non-zero one are left untouched, so a -0.0 among them keeps its
        // sign.
        int first = 0;
        while (first < n && v[first] == 0)
            ++first;
        for (int j = first + 1; j < n; ++j)
            v[j] -= DotProduct(&l[j * stride + first], &v[first], j - first);
        return v;
    };
    // Column by column from the last, skipping zero entries.
    auto backward = [](const Vector& l, int n, int stride, Vector v)
    {
        // Row j of L is column j of Lᵀ. Column 0 has nothing above its diagonal, so the loop stops
        // before it.
        for (int j = n - 1; j > 0; --j)
        {
            const double vj = v[j];
            // The skip matters for the exact comparison: subtracting a product of -0.0 from an
            // entry of -0.0 would turn it into +0.0.
            if (vj == 0)
                continue;
            for (int k = 0; k < j; ++k)
                v[k] -= l[j * stride + k] * vj;
        }
        return v;
    };
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_int_distribution<int> kind(0, 5);
    for (int n = 0; n <= 14; ++n)
    {
        const int stride = n + 3;
        for (int trial = 0; trial < 20; ++trial)
        {
            SCOPED_TRACE("n " + std::to_string(n) + " trial " + std::to_string(trial));
            // Zeros of both signs in v and in L, so that skipped columns and signed zeros show;
            // magnitudes apart, so that a sum in another order rounds differently.
            auto entry = [&]
            {
                // On average one entry in three is a zero, of either sign. The rest are scaled by
                // powers of two from 2^-20 to 2^19.
                const int k = kind(rng);
                return k == 0 ? 0.0 : k == 1 ? -0.0 : uniform(rng) * std::ldexp(1.0, int(rng() % 40) - 20);
            };
            Vector l(std::size_t(n) * stride), v(n);
            for (double& e : l)
                e = entry();
            for (double& e : v)
                e = entry();
            // Leading zeros in v too, where the forward substitution starts later.
            for (int k = 0; k < int(rng() % 4) && k < n; ++k)
                v[k] = 0.0;
            const Vector expectedForward = forward(l, n, stride, v);
            const Vector expectedBackward = backward(l, n, stride, v);
            Vector f = v, b = v;
            ASSERT_TRUE(SolveUnitLower(l.data(), n, stride, f.data()));
            ASSERT_TRUE(SolveUnitLowerTransposed(l.data(), n, stride, b.data()));
            for (int k = 0; k < n; ++k)
            {
                EXPECT_EQ(f[k], expectedForward[k]) << "forward, entry " << k;
                // 0.0 and -0.0 compare equal, so the sign bit needs a check of its own.
                EXPECT_EQ(std::signbit(f[k]), std::signbit(expectedForward[k])) << "forward, entry " << k;
                EXPECT_EQ(b[k], expectedBackward[k]) << "backward, entry " << k;
                EXPECT_EQ(std::signbit(b[k]), std::signbit(expectedBackward[k])) << "backward, entry " << k;
            }
        }
    }
}

TEST(BoxedLCPTest, EqualityRowsSolveAsThePlainFactorisationBitForBit)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int n : {1, 2, 3, 5, 8, 13, 22, 37})
    {
        for (int band : {1, 2, 3, 6, 11, n})
        {
            SCOPED_TRACE("n " + std::to_string(n) + " band " + std::to_string(band));
            // Symmetric, diagonally dominant, zero (of either sign) outside a band and in random
            // places: rows with leading zeros of every length.
            Problem p;
            // With nub equal to m the whole problem is one block of equality rows, which should
            // come down to a single factorisation and solve.
            p.m = p.nub = n;
            p.K.assign(std::size_t(n) * n, 0.0);
            for (int i = 0; i < n; ++i)
            {
                for (int j = std::max(0, i - band); j < i; ++j)
                {
                    const double e =
                        rng() % 3 == 0 ? (rng() % 2 ? 0.0 : -0.0) : uniform(rng) / (1 + rng() % 7);
                    p.K[i * n + j] = p.K[j * n + i] = e;
                }
                // A row has at most 2·min(band, n) other entries, each of size 1 at most, and this
                // value is never below that, so the diagonal is no smaller than the rest of its
                // row together.
                p.K[i * n + i] = 2.0 * std::min(band, n) + 1.0 + uniform(rng);
            }
            for (int i = 0; i < n; ++i)
                p.b.push_back(rng() % 4 == 0 ? 0.0 : uniform(rng));
            p.lo.assign(n, -Inf);
            p.hi.assign(n, Inf);
            p.links.assign(n, -1);

            // The reference applies the kernels directly to all of K. The solver may take
            // shortcuts for leading zeros only if its results still round the same way.
            Vector l = p.K, invD(n), expected = p.b;
            ASSERT_TRUE(FactorLDLT(l.data(), n, n, invD.data()));
            ASSERT_TRUE(SolveLDLT(l.data(), invD.data(), n, n, expected.data()));
            const Outcome out = RunSolver(p);
            ASSERT_TRUE(out.solved);
            for (int i = 0; i < n; ++i)
            {
                EXPECT_EQ(out.x[i], expected[i]) << "row " << i;
                EXPECT_EQ(std::signbit(out.x[i]), std::signbit(expected[i])) << "row " << i;
            }
        }
    }
}
} // namespace
