#include "multibody/CoulombLCP.h"

#include "multibody/BoxedLCP.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
double DotRow(const double* K, int stride, int m, int i, const double* x)
{
    const double* row = K + std::ptrdiff_t(i) * stride;
    double s = 0;
    for (int j = 0; j < m; ++j)
        s += row[j] * x[j];
    return s;
}

double DotRow(const MatrixView& K, int i, const double* x)
{
    return DotRow(K.data, K.stride, K.rows, i, x);
}

double MaxAbs(const double* v, int n)
{
    double r = 0;
    for (int k = 0; k < n; ++k)
        r = std::max(r, std::fabs(v[k]));
    return r;
}

/// bound[i] = |hi_i·x_l| for every row with a link l (the half-width of its box), 0 for the others.
void FrictionBounds(const double* hi, const int* links, const double* x, int m, double* bound)
{
    for (int i = 0; i < m; ++i)
        bound[i] = links[i] >= 0 ? std::fabs(hi[i] * x[links[i]]) : 0.0;
}

/// Whether every friction row meets the bound of its normal force in x, to tol: within it, and on it
/// when pushed up (w < 0) or down (w > 0) unless the box is narrower than tol. The other rows' conditions
/// do not depend on x's normal forces, so (x, w) then solves the problem with its final bounds.
bool FrictionSettled(const double* x, const double* w, const double* bound, const int* links, int m,
                     double tol)
{
    for (int i = 0; i < m; ++i)
    {
        if (links[i] < 0)
            continue;
        const double within = std::fabs(x[i]) - bound[i];
        const double on =
            w[i] == 0 || bound[i] <= tol ? within : std::fabs(x[i] - (w[i] < 0 ? bound[i] : -bound[i]));
        if (!(within <= tol && on <= tol))
            return false;
    }
    return true;
}

constexpr double NoBound = 1.7e308;

/// Where a row's force lies in its box.
enum RowState : int
{
    RowFree = 0,
    RowAtLower = 1,
    RowAtUpper = 2,
};

/// The state of every row of x in the boxes [lo, hi]: on a bound it reaches (a row pressed beyond
/// one, as the last pass may leave a friction row against the narrower bounds of this one, counts as
/// on it), else free.
void StatesOf(const double* x, const double* lo, const double* hi, int m, int* states)
{
    for (int i = 0; i < m; ++i)
        states[i] = x[i] <= lo[i] ? RowAtLower : x[i] >= hi[i] ? RowAtUpper : RowFree;
}

/// One solve of a boxed problem (no links) from the rows' states: the free rows' forces from
/// K[F, F]·x_F = b_F − K[F, B]·x_B with the others on their bounds (LDLᵀ: K[F, F] is a principal block
/// of the symmetric positive definite K), then w = K·x − b. The rows that break their condition change
/// state (a free row beyond a bound goes onto it, a row on a bound pulled away from it goes free) and
/// the block is solved again, rounds times at most. True when every row meets its condition to
/// CoulombStateTolerance (free rows are then moved into their box, their w set to 0 as the pivoting
/// method holds it): the unique solution of the problem, which the pivoting method finds up to
/// rounding. pos: m ints; work: m·m + 4·m doubles.
bool SolveBoxFromStates(const double* K, int stride, int m, const double* b, const double* lo,
                        const double* hi, int nub, int* states, int* pos, double* x, double* w, double* work,
                        int rounds, double scale)
{
    if (!(scale > 0))
        return false;
    double* a = work;
    double* y = a + std::ptrdiff_t(m) * m;
    double* invD = y + m;
    for (int round = 0; round < rounds; ++round)
    {
        int u = 0;
        for (int i = 0; i < m; ++i)
        {
            const bool unbounded = lo[i] <= -NoBound && hi[i] >= NoBound;
            if (i < nub || unbounded || (states[i] == RowAtLower && lo[i] <= -NoBound) ||
                (states[i] == RowAtUpper && hi[i] >= NoBound))
                states[i] = RowFree;
            pos[i] = states[i] == RowFree ? u++ : -1;
            if (pos[i] < 0)
                x[i] = states[i] == RowAtLower ? lo[i] : hi[i];
        }
        // The free rows' block and right-hand side, the forces on bounds moved over.
        for (int i = 0, p = 0; i < m; ++i)
        {
            if (pos[i] < 0)
                continue;
            const double* row = K + std::ptrdiff_t(i) * stride;
            double* out = a + std::ptrdiff_t(p) * u;
            double r = b[i];
            for (int j = 0; j < m; ++j)
            {
                if (pos[j] >= 0)
                    out[pos[j]] = row[j];
                else
                    r -= row[j] * x[j];
            }
            y[p++] = r;
        }
        if (!FactorLDLT(a, u, u, invD) || !SolveLDLT(a, invD, u, u, y))
            return false;
        for (int i = 0; i < m; ++i)
        {
            if (pos[i] >= 0)
                x[i] = y[pos[i]];
        }
        // w to the rounding of its own sum: a looser, |K|·|x| tolerance lets a row that should be free
        // stay on its bound, which in a stiff island moves the forces along its softest directions.
        const double xMax = MaxAbs(x, m);
        if (!(xMax <= CoulombStateGrowth * scale))
            return false;
        for (int i = 0; i < m; ++i)
        {
            const double* row = K + std::ptrdiff_t(i) * stride;
            double sum = -b[i], size = std::fabs(b[i]);
            for (int j = 0; j < m; ++j)
            {
                sum += row[j] * x[j];
                size += std::fabs(row[j] * x[j]);
            }
            if (!std::isfinite(sum))
                return false;
            w[i] = sum;
            y[i] = CoulombStateTolerance * size;
        }
        const double tolX = CoulombStateTolerance * scale;
        int moved = 0;
        for (int i = nub; i < m; ++i)
        {
            int next = states[i];
            if (states[i] == RowFree)
                next = x[i] < lo[i] - tolX ? RowAtLower : x[i] > hi[i] + tolX ? RowAtUpper : RowFree;
            else if (hi[i] - lo[i] > tolX)
                next = (states[i] == RowAtLower ? w[i] < -y[i] : w[i] > y[i]) ? RowFree : states[i];
            moved += next != states[i] ? 1 : 0;
            states[i] = next;
        }
        if (moved > 0)
            continue;
        for (int i = 0; i < m; ++i)
        {
            if (pos[i] >= 0)
            {
                x[i] = std::clamp(x[i], lo[i], hi[i]);
                w[i] = 0;
            }
        }
        return true;
    }
    return false;
}

/// SolveBoxedLCP on copies of K, b and the bounds (it permutes and overwrites them), with the
/// problem's links or none. scratch: m·m + 3·m doubles, then SolveBoxedLCP's own; ints: m.
bool CopiedSolve(const MatrixView& K, const double* b, const double* lower, const double* upper,
                 const int* links, int nub, double* x, double* w, double* scratch, std::size_t lcpSize,
                 int* ints)
{
    const int m = K.rows;
    double* k = scratch;
    double* bCopy = k + std::ptrdiff_t(m) * m;
    double* loCopy = bCopy + m;
    double* hiCopy = loCopy + m;
    for (int i = 0; i < m; ++i)
        std::copy(K.data + std::ptrdiff_t(i) * K.stride, K.data + std::ptrdiff_t(i) * K.stride + m,
                  k + std::ptrdiff_t(i) * m);
    std::copy(b, b + m, bCopy);
    std::copy(lower, lower + m, loCopy);
    std::copy(upper, upper + m, hiCopy);
    if (links)
        std::copy(links, links + m, ints);
    else
        std::fill(ints, ints + m, -1);
    MatrixView view(k, m, m);
    return SolveBoxedLCP(view, x, bCopy, w, loCopy, hiCopy, ints, nub, hiCopy + m, lcpSize);
}

/// For a problem whose passes did not agree: each round clamps the friction forces into the bounds of
/// the current normal forces and holds them while the other rows are solved again, so that those rows
/// (joints above all) meet their conditions with the friction that is returned; the new normal forces
/// may narrow the bounds again, hence a few rounds. scratch and ints as for CopiedSolve; xTry m doubles.
/// Returns the rounds that changed a friction force.
int HoldFriction(const MatrixView& K, const double* b, const double* lo, const double* hi, const int* links,
                 int nub, double* x, double* bound, double* xTry, double* wTry, double* scratch,
                 std::size_t lcpSize, int* ints, int rounds, int* fromStates)
{
    const int m = K.rows;
    int r = 0;
    for (int i = 0; i < m; ++i)
        ints[i] = links[i] < 0 ? r++ : -1;
    double* k = scratch;
    double* bHeld = k + std::ptrdiff_t(m) * m;
    double* loHeld = bHeld + m;
    double* hiHeld = loHeld + m;
    int* noLinks = ints + m;
    int changed = 0;
    for (int round = 0; round < rounds; ++round)
    {
        FrictionBounds(hi, links, x, m, bound);
        bool beyond = false;
        for (int i = 0; i < m; ++i)
        {
            if (links[i] >= 0 && std::fabs(x[i]) > bound[i])
            {
                x[i] = std::clamp(x[i], -bound[i], bound[i]);
                beyond = true;
            }
        }
        if (!beyond)
            break;
        ++changed;
        // The rows without a link (the leading nub among them: links point past them), the friction
        // forces moved into their right-hand side.
        for (int i = 0; i < m; ++i)
        {
            const int p = ints[i];
            if (p < 0)
                continue;
            const double* row = K.data + std::ptrdiff_t(i) * K.stride;
            double rhs = b[i];
            for (int j = 0; j < m; ++j)
            {
                if (ints[j] < 0)
                    rhs -= row[j] * x[j];
                else
                    k[std::ptrdiff_t(p) * r + ints[j]] = row[j];
            }
            bHeld[p] = rhs;
            loHeld[p] = lo[i];
            hiHeld[p] = hi[i];
            noLinks[p] = -1;
        }
        // Started from the rows' states in x; the pivoting method where that does not lead to the solution.
        int* states = noLinks + m;
        for (int i = 0; i < m; ++i)
        {
            if (ints[i] >= 0)
                xTry[ints[i]] = x[i];
        }
        StatesOf(xTry, loHeld, hiHeld, r, states);
        MatrixView view(k, r, r);
        if (SolveBoxFromStates(k, r, r, bHeld, loHeld, hiHeld, std::min(nub, r), states, states + m, xTry,
                               wTry, hiHeld + m, CoulombStateRounds, MaxAbs(x, m)))
            ++*fromStates;
        else if (!SolveBoxedLCP(view, xTry, bHeld, wTry, loHeld, hiHeld, noLinks, std::min(nub, r),
                                hiHeld + m, lcpSize))
            break;
        for (int i = 0; i < m; ++i)
        {
            if (ints[i] >= 0)
                x[i] = xTry[ints[i]];
        }
    }
    return changed;
}
} // namespace

std::size_t CoulombLCPScratchSize(int m)
{
    if (m <= 0)
        return 0;
    return std::size_t(m) * std::size_t(m) + BoxedLCPScratchSize(m) + 8 * std::size_t(m);
}

std::size_t CoulombLCPIntScratchSize(int m)
{
    return m <= 0 ? 0 : 4 * std::size_t(m);
}

bool SolveCoulombLCP(const MatrixView& K, const double* b, const double* lo, const double* hi,
                     const int* links, int nub, double* x, double* w, double* scratch,
                     std::size_t scratchSize, int* intScratch, std::size_t intScratchSize,
                     CoulombSolveReport* report, int passLimit)
{
    CoulombSolveReport local;
    CoulombSolveReport& out = report ? *report : local;
    out = CoulombSolveReport();
    const int m = K.rows;
    if (m < 0 || K.columns != m)
        return false;
    if (m == 0)
    {
        out.settled = true;
        return true;
    }
    if (!K.data || K.stride < m || !b || !lo || !hi || !links || !x || !w || !scratch || !intScratch ||
        scratchSize < CoulombLCPScratchSize(m) || intScratchSize < CoulombLCPIntScratchSize(m))
        return false;
    for (int i = 0; i < m; ++i)
    {
        if (links[i] >= m)
            return false;
    }
    const std::size_t lcpSize = BoxedLCPScratchSize(m);
    double* solveScratch = scratch;
    double* next = scratch + std::ptrdiff_t(m) * m + 3 * m + lcpSize;
    double* xTry = next;
    double* wTry = xTry + m;
    double* bound = wTry + m;
    double* loFixed = bound + m;
    double* hiFixed = loFixed + m;

    if (!CopiedSolve(K, b, lo, hi, links, nub, x, w, solveScratch, lcpSize, intScratch))
        return false;
    out.passes = 1;
    for (;;)
    {
        FrictionBounds(hi, links, x, m, bound);
        if (FrictionSettled(x, w, bound, links, m, CoulombTolerance * MaxAbs(x, m)))
        {
            out.settled = true;
            break;
        }
        if (out.passes >= passLimit)
            break;
        // The friction rows as plain boxed rows with the bounds of the last normal forces.
        for (int i = 0; i < m; ++i)
        {
            loFixed[i] = links[i] >= 0 ? -bound[i] : lo[i];
            hiFixed[i] = links[i] >= 0 ? bound[i] : hi[i];
        }
        // From the last pass's states (its friction forces against the new bounds); the pivoting
        // method where that does not lead to the solution.
        StatesOf(x, loFixed, hiFixed, m, intScratch);
        std::copy(x, x + m, xTry);
        if (SolveBoxFromStates(K.data, K.stride, m, b, loFixed, hiFixed, nub, intScratch, intScratch + m,
                               xTry, wTry, solveScratch, CoulombStateRounds, MaxAbs(x, m)))
            ++out.fromStates;
        else if (!CopiedSolve(K, b, loFixed, hiFixed, nullptr, nub, xTry, wTry, solveScratch, lcpSize,
                              intScratch))
            break; // keep the last pass
        ++out.passes;
        std::copy(xTry, xTry + m, x);
        std::copy(wTry, wTry + m, w);
    }
    if (out.settled)
        return true;
    out.held = HoldFriction(K, b, lo, hi, links, nub, x, bound, xTry, wTry, solveScratch, lcpSize, intScratch,
                            CoulombHoldRounds, &out.fromStates);
    for (int i = 0; i < m; ++i)
        w[i] = DotRow(K, i, x) - b[i];
    // Friction into the bounds of the final normal forces; w follows (K symmetric: column i is row i).
    FrictionBounds(hi, links, x, m, bound);
    for (int i = 0; i < m; ++i)
    {
        if (links[i] < 0)
            continue;
        const double clamped = std::clamp(x[i], -bound[i], bound[i]);
        const double dx = clamped - x[i];
        if (dx == 0)
            continue;
        x[i] = clamped;
        const double* column = K.data + std::ptrdiff_t(i) * K.stride;
        for (int r = 0; r < m; ++r)
            w[r] += column[r] * dx;
        ++out.clamped;
    }
    return true;
}
