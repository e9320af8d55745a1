#include "multibody/CoulombLCP.h"

#include "multibody/BoxedLCP.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
double DotRow(const MatrixView& K, int i, const double* x)
{
    const double* row = K.data + std::ptrdiff_t(i) * K.stride;
    double s = 0;
    for (int j = 0; j < K.rows; ++j)
        s += row[j] * x[j];
    return s;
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

/// SolveBoxedLCP on copies of K, b and the bounds (it permutes and overwrites them), with the
/// problem's links or none. scratch: m·m + 3·m doubles, then SolveBoxedLCP's own; ints: m. factoredRows:
/// the equality rows whose factor the last solve in this scratch left there (0: none).
bool CopiedSolve(const MatrixView& K, const double* b, const double* lower, const double* upper,
                 const int* links, int nub, double* x, double* w, double* scratch, std::size_t lcpSize,
                 int* ints, int factoredRows)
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
    // A solve before this one with the same equality block left its factor in the scratch (the first
    // pass's rows are gathered the same way: its friction rows have links, the later passes' bounds).
    if (BoxedLCPEqualityRows(loCopy, hiCopy, ints, nub, m) != factoredRows)
        factoredRows = 0;
    MatrixView view(k, m, m);
    return SolveBoxedLCP(view, x, bCopy, w, loCopy, hiCopy, ints, nub, hiCopy + m, lcpSize, factoredRows);
}

/// For a problem whose passes did not agree: each round clamps the friction forces into the bounds of
/// the current normal forces and holds them while the other rows are solved again, so that those rows
/// (joints above all) meet their conditions with the friction that is returned; the new normal forces
/// may narrow the bounds again, hence a few rounds. scratch and ints as for CopiedSolve; xTry m doubles.
/// Returns the rounds that changed a friction force.
int HoldFriction(const MatrixView& K, const double* b, const double* lo, const double* hi, const int* links,
                 int nub, double* x, double* bound, double* xTry, double* wTry, double* scratch,
                 std::size_t lcpSize, int* ints, int rounds, int factoredRows)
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
    bool factorMoved = false;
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
        // The held rows keep the equality block of the passes, whose factor moves to this layout once.
        const int held = std::min(nub, r);
        const int factored =
            BoxedLCPEqualityRows(loHeld, hiHeld, noLinks, held, r) == factoredRows ? factoredRows : 0;
        if (factored > 0 && !factorMoved)
        {
            MoveBoxedLCPFactor(hiHeld + m, m, r, factored);
            factorMoved = true;
        }
        MatrixView view(k, r, r);
        if (!SolveBoxedLCP(view, xTry, bHeld, wTry, loHeld, hiHeld, noLinks, held, hiHeld + m, lcpSize,
                           factored))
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
    return m <= 0 ? 0 : 2 * std::size_t(m);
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

    if (!CopiedSolve(K, b, lo, hi, links, nub, x, w, solveScratch, lcpSize, intScratch, 0))
        return false;
    // Every later solve has the same equality block (joints): factorised once, here.
    const int equalityRows = BoxedLCPEqualityRows(lo, hi, links, nub, m);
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
        if (!CopiedSolve(K, b, loFixed, hiFixed, nullptr, nub, xTry, wTry, solveScratch, lcpSize, intScratch,
                         equalityRows))
            break; // keep the last pass
        ++out.passes;
        std::copy(xTry, xTry + m, x);
        std::copy(wTry, wTry + m, w);
    }
    if (out.settled)
        return true;
    out.held = HoldFriction(K, b, lo, hi, links, nub, x, bound, xTry, wTry, solveScratch, lcpSize, intScratch,
                            CoulombHoldRounds, equalityRows);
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
