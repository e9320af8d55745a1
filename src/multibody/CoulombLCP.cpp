#include "multibody/CoulombLCP.h"

#include "multibody/BoxedLCP.h"
#include "multibody/SparseFactor.h"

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
/// may narrow the bounds again, hence a few rounds. A clamp of no more than tol solves nothing again:
/// the other rows' w would move by the rounding of the passes' agreement. scratch and ints as for
/// CopiedSolve; xTry m doubles. Returns the rounds that solved the other rows again.
int HoldFriction(const MatrixView& K, const double* b, const double* lo, const double* hi, const int* links,
                 int nub, double* x, double* bound, double* xTry, double* wTry, double* scratch,
                 std::size_t lcpSize, int* ints, int rounds, int factoredRows, double tol)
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
                beyond = beyond || std::fabs(x[i]) - bound[i] > tol;
                x[i] = std::clamp(x[i], -bound[i], bound[i]);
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

/// Doubles of working storage of SolvePasses for an m-row problem.
std::size_t PassScratchSize(int m)
{
    return std::size_t(m) * std::size_t(m) + BoxedLCPScratchSize(m) + 8 * std::size_t(m);
}

/// The passes, then the hold rounds where they do not agree, on one problem. tolerance(x) is the
/// agreement asked of the friction rows for the forces x. scratch: PassScratchSize(m) doubles; ints:
/// 2·m.
template <class Tolerance>
bool SolvePasses(const MatrixView& K, const double* b, const double* lo, const double* hi, const int* links,
                 int nub, double* x, double* w, double* scratch, int* intScratch, CoulombSolveReport& out,
                 int passLimit, Tolerance tolerance)
{
    const int m = K.rows;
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
        if (FrictionSettled(x, w, bound, links, m, tolerance(x)))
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
                            CoulombHoldRounds, equalityRows, tolerance(x));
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

/// The problem with the equality rows (E, factorised as L·D·Lᵀ) eliminated: K = [[E, Cᵀ], [C, F]] over
/// the equality rows e and the bounded rows r leaves S·x_r = b_r − C·E⁻¹·b_e + w_r with
/// S = F − C·E⁻¹·Cᵀ, and x_e = E⁻¹·(b_e − Cᵀ·x_r) once x_r is known. With Y = L⁻¹·Cᵀ (kept row by row
/// per bounded row) and z = L⁻¹·b_e: S = F − Yᵀ·D⁻¹·Y, the right-hand side b_r − Yᵀ·D⁻¹·z and
/// x_e = L⁻ᵀ·D⁻¹·(z − Y·x_r). The equality rows are taken in the sparse factor's elimination order.
struct Reduction
{
    int ne = 0, nb = 0;
    int *equality = nullptr, *bounded = nullptr; ///< caller rows of each block, in their order
    int* links = nullptr;                        ///< bounded rows' links as positions among them
    int* firsts = nullptr;                       ///< first non-zero entry of each row of Y
    SparseFactor factor;
    double* factorDoubles = nullptr;
    int* factorInts = nullptr;
    const double* invD = nullptr;
    double *z = nullptr, *v = nullptr, *y = nullptr;
    double *s = nullptr, *b = nullptr, *lo = nullptr, *hi = nullptr;
    double* rest = nullptr; ///< after the reduction's own storage

    /// Lays the reduction into scratch (doubles), ints and the factor's ints for the rows of the
    /// problem; false when there is no equality block or no bounded row, or a link reaches an equality
    /// row.
    bool Lay(const double* lo_, const double* hi_, const int* links_, int nub, int m, double* scratch,
             int* ints, int* factorInts_)
    {
        ne = 0;
        nb = 0;
        for (int i = 0; i < m; ++i)
            (IsBoxedLCPEqualityRow(lo_, hi_, links_, nub, i) ? ne : nb) += 1;
        if (ne == 0 || nb == 0)
            return false;
        equality = ints;
        bounded = equality + ne;
        links = bounded + nb;
        firsts = links + nb;
        int* position = firsts + nb; // m: each caller row's place in its block
        int e = 0, r = 0;
        for (int i = 0; i < m; ++i)
        {
            if (IsBoxedLCPEqualityRow(lo_, hi_, links_, nub, i))
            {
                position[i] = -1;
                equality[e++] = i;
            }
            else
            {
                position[i] = r;
                bounded[r++] = i;
            }
        }
        for (int k = 0; k < nb; ++k)
        {
            const int link = links_[bounded[k]];
            links[k] = link >= 0 ? position[link] : -1;
            if (link >= 0 && links[k] < 0)
                return false;
        }
        factorDoubles = scratch;
        factorInts = factorInts_;
        z = factorDoubles + SparseFactor::Doubles(ne);
        v = z + ne;
        y = v + ne;
        s = y + std::ptrdiff_t(nb) * ne;
        b = s + std::ptrdiff_t(nb) * nb;
        lo = b + nb;
        hi = lo + nb;
        rest = hi + nb;
        for (int k = 0; k < nb; ++k)
        {
            lo[k] = lo_[bounded[k]];
            hi[k] = hi_[bounded[k]];
        }
        return true;
    }

    /// Factorises E and forms S and its right-hand side; false when E has a zero pivot or the result
    /// is not finite.
    bool Reduce(const MatrixView& K, const double* bFull)
    {
        if (!factor.Factor(K, equality, ne, factorDoubles, factorInts))
            return false;
        invD = factor.InvD();
        for (int i = 0; i < ne; ++i)
            z[i] = bFull[equality[i]];
        factor.SolveLower(z);
        for (int k = 0; k < nb; ++k)
        {
            const double* row = K.data + std::ptrdiff_t(bounded[k]) * K.stride;
            double* yk = y + std::ptrdiff_t(k) * ne;
            for (int i = 0; i < ne; ++i)
                yk[i] = row[equality[i]];
            int first = 0;
            while (first < ne && yk[first] == 0)
                ++first;
            factor.SolveLower(yk, first);
            firsts[k] = first;
        }
        // Row k of S from D⁻¹·y_k against every y_l up to k, over the entries both may hold.
        for (int k = 0; k < nb; ++k)
        {
            const double* yk = y + std::ptrdiff_t(k) * ne;
            const int fk = firsts[k];
            for (int i = fk; i < ne; ++i)
                v[i] = yk[i] * invD[i];
            const double* row = K.data + std::ptrdiff_t(bounded[k]) * K.stride;
            double* sk = s + std::ptrdiff_t(k) * nb;
            for (int j = 0; j <= k; ++j)
            {
                const int from = std::max(fk, firsts[j]);
                sk[j] = row[bounded[j]] - DotProduct(v + from, y + std::ptrdiff_t(j) * ne + from, ne - from);
                s[std::ptrdiff_t(j) * nb + k] = sk[j];
            }
            b[k] = bFull[bounded[k]] - DotProduct(v + fk, z + fk, ne - fk);
        }
        return AllFinite(s, nb * nb) && AllFinite(b, nb);
    }

    /// x_e into xe (ne doubles) from the bounded rows' forces xr.
    void Recover(const double* xr, double* xe) const
    {
        std::copy(z, z + ne, xe);
        for (int k = 0; k < nb; ++k)
        {
            const double f = xr[k];
            if (f == 0)
                continue;
            const double* yk = y + std::ptrdiff_t(k) * ne;
            for (int i = firsts[k]; i < ne; ++i)
                xe[i] -= f * yk[i];
        }
        for (int i = 0; i < ne; ++i)
            xe[i] *= invD[i];
        factor.SolveLowerTransposed(xe);
    }
};

/// Ints of the reduction and the reduced solve, before the factor's.
std::size_t ReductionInts(int m)
{
    return 6 * std::size_t(m);
}

/// SolvePasses on the bounded rows' reduced problem, x and w written in the caller's rows. False when
/// the reduction cannot be made or its first solve fails (nothing is then written to x and w).
bool SolveReduced(const MatrixView& K, const double* b, const double* lo, const double* hi, const int* links,
                  int nub, double* x, double* w, double* scratch, int* ints, CoulombSolveReport& out,
                  int passLimit)
{
    const int m = K.rows;
    Reduction r;
    if (!r.Lay(lo, hi, links, nub, m, scratch, ints, ints + ReductionInts(m)) || !r.Reduce(K, b))
        return false;
    const int nb = r.nb;
    double* passScratch = r.rest;
    double* xr = passScratch + PassScratchSize(nb);
    double* wr = xr + nb;
    double* xe = wr + nb;
    double* recoveredFrom = xe + r.ne; // the bounded rows' forces xe was last found from
    int* passInts = r.firsts + nb;
    const MatrixView S(r.s, nb, nb);
    bool recovered = false;
    auto recover = [&](const double* forces)
    {
        if (recovered && std::equal(forces, forces + nb, recoveredFrom))
            return;
        r.Recover(forces, xe);
        std::copy(forces, forces + nb, recoveredFrom);
        recovered = true;
    };
    // The agreement asked is relative to the largest force of the whole island, joints included.
    auto tolerance = [&](const double* forces)
    {
        recover(forces);
        return CoulombTolerance * std::max(MaxAbs(forces, nb), MaxAbs(xe, r.ne));
    };
    CoulombSolveReport reduced;
    if (!SolvePasses(S, r.b, r.lo, r.hi, r.links, 0, xr, wr, passScratch, passInts, reduced, passLimit,
                     tolerance))
        return false;
    recover(xr);
    if (!AllFinite(xe, r.ne))
        return false;
    out = reduced;
    for (int i = 0; i < r.ne; ++i)
    {
        x[r.equality[i]] = xe[i];
        w[r.equality[i]] = 0;
    }
    for (int k = 0; k < nb; ++k)
    {
        x[r.bounded[k]] = xr[k];
        w[r.bounded[k]] = wr[k];
    }
    return true;
}

/// A problem of equality rows alone: x = K⁻¹·b through the sparse factor, w = 0. False when K cannot
/// be factorised (nothing is then written to x and w).
bool SolveEqualityOnly(const MatrixView& K, const double* b, double* x, double* w, double* scratch, int* ints,
                       CoulombSolveReport& out)
{
    const int m = K.rows;
    for (int i = 0; i < m; ++i)
        ints[i] = i;
    SparseFactor factor;
    if (!factor.Factor(K, ints, m, scratch, ints + m))
        return false;
    double* v = scratch + SparseFactor::Doubles(m);
    for (int i = 0; i < m; ++i)
        v[i] = b[ints[i]];
    factor.SolveLower(v);
    for (int i = 0; i < m; ++i)
        v[i] *= factor.InvD()[i];
    factor.SolveLowerTransposed(v);
    if (!AllFinite(v, m))
        return false;
    for (int i = 0; i < m; ++i)
    {
        x[ints[i]] = v[i];
        w[ints[i]] = 0;
    }
    out.passes = 1;
    out.settled = true;
    return true;
}
} // namespace

std::size_t CoulombLCPScratchSize(int m)
{
    if (m <= 0)
        return 0;
    // The full solve's, or the reduction's (at most m² + 3·m doubles) and the reduced solve's with
    // its forces and those the equality rows' forces were found from.
    return PassScratchSize(m) + std::size_t(m) * std::size_t(m) + 7 * std::size_t(m);
}

std::size_t CoulombLCPIntScratchSize(int m)
{
    return m <= 0 ? 0 : ReductionInts(m) + SparseFactor::Ints(m);
}

bool SolveCoulombLCP(const MatrixView& K, const double* b, const double* lo, const double* hi,
                     const int* links, int nub, double* x, double* w, double* scratch,
                     std::size_t scratchSize, int* intScratch, std::size_t intScratchSize,
                     CoulombSolveReport* report, int passLimit, CoulombMethod method)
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
    if (method == CoulombMethod::Reduced)
    {
        const int equalityRows = BoxedLCPEqualityRows(lo, hi, links, nub, m);
        if (equalityRows == 0)
            method = CoulombMethod::Full; // nothing to eliminate
        else if (equalityRows == m
                     ? SolveEqualityOnly(K, b, x, w, scratch, intScratch, out)
                     : SolveReduced(K, b, lo, hi, links, nub, x, w, scratch, intScratch, out, passLimit))
            return true;
        else
        {
            out = CoulombSolveReport();
            out.fellBack = true;
        }
    }
    auto tolerance = [m](const double* forces) { return CoulombTolerance * MaxAbs(forces, m); };
    const bool fellBack = out.fellBack;
    const bool solved =
        SolvePasses(K, b, lo, hi, links, nub, x, w, scratch, intScratch, out, passLimit, tolerance);
    out.fellBack = fellBack;
    return solved;
}
