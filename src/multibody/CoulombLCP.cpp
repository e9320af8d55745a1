#include "multibody/CoulombLCP.h"

#include "multibody/BoxedLCP.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{
constexpr double Unbounded = 1.7e308;            ///< bound value meaning "no bound"
constexpr int HoldRounds = 2 * CoulombPassLimit; ///< solves with the friction held at most
constexpr int ActiveSetRounds = 12;              ///< solves of one active-set pass at most

/// Where a row is held in the linear system of an active-set pass.
enum RowClass
{
    FreeRow,  ///< an unknown, its w held at 0
    AtLower,  ///< at its lower bound (a friction row: −μ times its normal force)
    AtUpper,  ///< at its upper bound (a friction row: +μ times its normal force)
    FixedRow, ///< lo = hi, no link
};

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
/// when pushed up (w < 0) or down (w > 0) unless the box is narrower than tol.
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

/// v ← a⁻¹·v by Gaussian elimination with partial pivoting (a: n×n, row stride n, overwritten).
/// False on a zero pivot or a result that is not finite.
bool SolveGeneral(double* a, int n, double* v)
{
    for (int c = 0; c < n; ++c)
    {
        int best = c;
        for (int r = c + 1; r < n; ++r)
        {
            if (std::fabs(a[std::ptrdiff_t(r) * n + c]) > std::fabs(a[std::ptrdiff_t(best) * n + c]))
                best = r;
        }
        double* pivotRow = a + std::ptrdiff_t(c) * n;
        if (best != c)
        {
            std::swap_ranges(pivotRow + c, pivotRow + n, a + std::ptrdiff_t(best) * n + c);
            std::swap(v[c], v[best]);
        }
        const double pivot = pivotRow[c];
        if (pivot == 0)
            return false;
        // The rows of contacts and joints couple few others: most factors are zero.
        for (int r = c + 1; r < n; ++r)
        {
            double* row = a + std::ptrdiff_t(r) * n;
            const double f = row[c] / pivot;
            if (f == 0)
                continue;
            for (int k = c + 1; k < n; ++k)
                row[k] -= f * pivotRow[k];
            v[r] -= f * v[c];
        }
    }
    for (int c = n - 1; c >= 0; --c)
    {
        const double* row = a + std::ptrdiff_t(c) * n;
        double s = v[c];
        for (int k = c + 1; k < n; ++k)
            s -= row[k] * v[k];
        v[c] = s / row[c];
        if (!std::isfinite(v[c]))
            return false;
    }
    return true;
}

/// One problem and the storage of the passes.
class CoulombSolver
{
public:
    CoulombSolver(const MatrixView& k, const double* b_, const double* lo_, const double* hi_,
                  const int* links_, int nub_, double* scratch, int* ints_)
        : K(k), b(b_), lo(lo_), hi(hi_), links(links_), nub(nub_), m(k.rows), ints(ints_),
          rowClass(ints_ + m), column(ints_ + 2 * m), proposed(ints_ + 3 * m)
    {
        const std::ptrdiff_t mm = std::ptrdiff_t(m) * m;
        work = scratch;
        lcp = work + mm;
        lcpSize = BoxedLCPScratchSize(m);
        double* next = lcp + lcpSize;
        for (double** vector :
             {&bWork, &loWork, &hiWork, &xTry, &wTry, &bound, &sign, &unknowns, &loFixed, &hiFixed})
        {
            *vector = next;
            next += m;
        }
    }

    bool Solve(double* x, double* w, CoulombSolveReport& report);

private:
    const double* Row(int i) const { return K.data + std::ptrdiff_t(i) * K.stride; }
    bool ColdSolve(const double* lower, const double* upper, bool linked, double* x, double* w);
    bool ClassifyRows(const double* x, const double* w);
    void SetClass(int i, RowClass c, const double* x);
    double HeldValue(int j) const;
    bool SolveHeld();
    int CheckHeld(int& lastBroken);
    bool ActiveSetPass(const double* x, const double* w);
    void HoldFriction(double* x, double* w);
    void Clamp(double* x, double* w, CoulombSolveReport& report);

    const MatrixView& K;
    const double *b, *lo, *hi;
    const int* links;
    int nub;
    int m;
    int* ints;     ///< links of a cold solve (m)
    int* rowClass; ///< RowClass of each row (m)
    int* column;   ///< unknown of each free row, −1 for the others (m)
    int* proposed; ///< the RowClass that mends a row's broken condition (m)
    double* work;  ///< K of a cold solve, or the active-set system (m·m)
    double* lcp;   ///< SolveBoxedLCP's scratch
    std::size_t lcpSize = 0;
    double* bWork; ///< b, lo and hi of a cold solve (m each)
    double* loWork;
    double* hiWork;
    double* xTry; ///< x and w of the pass being tried (m each)
    double* wTry;
    double* bound;    ///< friction half-widths from the latest x (m)
    double* sign;     ///< x_i = sign_i·hi_i·x_l for a friction row at a bound (m)
    double* unknowns; ///< right-hand side, then solution of the active-set system (m)
    double* loFixed;  ///< bounds of a cold solve with the friction bounds fixed (m each)
    double* hiFixed;
};

/// SolveBoxedLCP on copies of K and b with the given bounds, with the problem's links or none.
bool CoulombSolver::ColdSolve(const double* lower, const double* upper, bool linked, double* x, double* w)
{
    for (int i = 0; i < m; ++i)
        std::copy(Row(i), Row(i) + m, work + std::ptrdiff_t(i) * m);
    std::copy(b, b + m, bWork);
    std::copy(lower, lower + m, loWork);
    std::copy(upper, upper + m, hiWork);
    if (linked)
        std::copy(links, links + m, ints);
    else
        std::fill(ints, ints + m, -1);
    MatrixView view(work, m, m);
    return SolveBoxedLCP(view, x, bWork, w, loWork, hiWork, ints, nub, lcp, lcpSize);
}

/// Rows kept where (x, w) has them: w = 0 free, w > 0 at the lower bound, w < 0 at the upper bound.
/// False when a link leads to another linked row (the folding below needs unlinked normal rows).
bool CoulombSolver::ClassifyRows(const double* x, const double* w)
{
    for (int i = 0; i < m; ++i)
    {
        const int l = links[i];
        if (l >= 0 && links[l] >= 0)
            return false;
        RowClass c = FreeRow;
        if (l < 0 && lo[i] == hi[i])
            c = FixedRow;
        else if (l < 0 && lo[i] <= -Unbounded && hi[i] >= Unbounded)
            c = FreeRow;
        else if (w[i] > 0 && (l >= 0 || lo[i] > -Unbounded))
            c = AtLower;
        else if (w[i] < 0 && (l >= 0 || hi[i] < Unbounded))
            c = AtUpper;
        SetClass(i, c, x);
    }
    return true;
}

/// A friction row at a bound keeps the side of its normal force in x (sign), so that its force is a
/// fixed multiple of that force.
void CoulombSolver::SetClass(int i, RowClass c, const double* x)
{
    rowClass[i] = c;
    if (links[i] >= 0)
    {
        const double side = hi[i] * x[links[i]] < 0 ? -1.0 : 1.0;
        sign[i] = c == AtLower ? -side : side;
    }
}

double CoulombSolver::HeldValue(int j) const
{
    return rowClass[j] == FixedRow || rowClass[j] == AtLower ? lo[j] : hi[j];
}

/// Solves the free rows with every other row held where rowClass has it (a friction row at a bound
/// at ±μ times its normal force, folded into that force's column) into xTry.
bool CoulombSolver::SolveHeld()
{
    int n = 0;
    for (int i = 0; i < m; ++i)
        column[i] = rowClass[i] == FreeRow ? n++ : -1;
    double* a = work;
    double* v = unknowns;
    for (int r = 0; r < m; ++r)
    {
        if (rowClass[r] != FreeRow)
            continue;
        const int p = column[r];
        double* row = a + std::ptrdiff_t(p) * n;
        std::fill(row, row + n, 0.0);
        double rhs = b[r];
        for (int j = 0; j < m; ++j)
        {
            const double k = Row(r)[j];
            if (k == 0)
                continue;
            const int l = links[j];
            if (rowClass[j] == FreeRow)
                row[column[j]] += k;
            else if (l < 0)
                rhs -= k * HeldValue(j);
            else if (rowClass[l] == FreeRow)
                row[column[l]] += k * sign[j] * hi[j];
            else
                rhs -= k * sign[j] * std::fabs(hi[j] * HeldValue(l));
        }
        v[p] = rhs;
    }
    if (!SolveGeneral(a, n, v))
        return false;
    for (int i = 0; i < m; ++i)
    {
        if (rowClass[i] == FreeRow)
            xTry[i] = v[column[i]];
        else if (links[i] < 0)
            xTry[i] = HeldValue(i);
    }
    for (int i = 0; i < m; ++i)
    {
        if (links[i] >= 0 && rowClass[i] != FreeRow)
            xTry[i] = sign[i] * (hi[i] * xTry[links[i]]);
    }
    return true;
}

/// wTry = K·xTry − b, and every row that breaks its condition with the bounds of xTry's own normal
/// forces gets in proposed the class that mends it: a free row beyond a bound goes to that bound, a
/// held row pushed away from its bound is freed. Returns the number of such rows; the last one's
/// index goes to lastBroken.
int CoulombSolver::CheckHeld(int& lastBroken)
{
    const double tolX = CoulombTolerance * MaxAbs(xTry, m);
    int broken = 0;
    for (int i = 0; i < m; ++i)
    {
        double s = -b[i], scale = std::fabs(b[i]);
        for (int j = 0; j < m; ++j)
        {
            const double term = Row(i)[j] * xTry[j];
            s += term;
            scale += std::fabs(term);
        }
        const double tolW = CoulombTolerance * scale;
        const int l = links[i];
        const double half = l >= 0 ? std::fabs(hi[i] * xTry[l]) : 0.0;
        const double lower = l >= 0 ? -half : lo[i];
        const double upper = l >= 0 ? half : hi[i];
        RowClass mended = RowClass(rowClass[i]);
        switch (RowClass(rowClass[i]))
        {
        case FreeRow:
            if (xTry[i] < lower - tolX)
                mended = AtLower;
            else if (xTry[i] > upper + tolX)
                mended = AtUpper;
            s = 0;
            break;
        case AtLower:
        case AtUpper:
        {
            const bool up = rowClass[i] == AtUpper;
            if (l >= 0 && half <= tolX)
                break; // a vanishing box: either side will do
            // A friction row whose normal force changed side is no longer on its bound.
            if (l >= 0 && !(sign[i] * (up ? 1.0 : -1.0) * hi[i] * xTry[l] >= -tolX))
                mended = FreeRow;
            else if (up ? !(s <= tolW) : !(s >= -tolW))
                mended = FreeRow;
            else if (up ? s > 0 : s < 0)
                s = 0; // rounding: the row is on its bound either way
            break;
        }
        case FixedRow:
            break;
        }
        proposed[i] = mended;
        if (mended != rowClass[i])
        {
            ++broken;
            lastBroken = i;
        }
        wTry[i] = s;
    }
    return broken;
}

/// Block principal pivoting from the rows' places in (x, w): solve with the rows held, move every
/// row that breaks its condition, again, until none does. When the count of broken rows has not
/// fallen for a few rounds only the last broken row moves, which ends the cycles of whole-block
/// moves. True with an exact solution (to rounding) in xTry, wTry.
bool CoulombSolver::ActiveSetPass(const double* x, const double* w)
{
    if (!ClassifyRows(x, w))
        return false;
    int fewest = m + 1;
    int sinceFewest = 0;
    for (int round = 0; round < ActiveSetRounds; ++round)
    {
        if (!SolveHeld())
            return false;
        int last = -1;
        const int broken = CheckHeld(last);
        if (broken == 0)
            return true;
        if (broken < fewest)
        {
            fewest = broken;
            sinceFewest = 0;
        }
        else
            ++sinceFewest;
        for (int i = 0; i < m; ++i)
        {
            if (proposed[i] != rowClass[i] && (sinceFewest < 3 || i == last))
                SetClass(i, RowClass(proposed[i]), xTry);
        }
    }
    return false;
}

/// Every friction row into the bounds of its final normal force; w follows (K symmetric).
void CoulombSolver::Clamp(double* x, double* w, CoulombSolveReport& report)
{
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
        for (int r = 0; r < m; ++r)
            w[r] += Row(i)[r] * dx;
        ++report.clamped;
    }
}

bool CoulombSolver::Solve(double* x, double* w, CoulombSolveReport& report)
{
    report = CoulombSolveReport();
    if (!ColdSolve(lo, hi, true, x, w))
        return false;
    report.passes = 1;
    for (;;)
    {
        FrictionBounds(hi, links, x, m, bound);
        if (FrictionSettled(x, w, bound, links, m, CoulombTolerance * MaxAbs(x, m)))
        {
            report.settled = true;
            break;
        }
        if (report.passes >= CoulombPassLimit)
            break;
        ++report.passes;
        bool solved = ActiveSetPass(x, w);
        if (!solved)
        {
            // Fixed bounds from the last normal forces: the friction rows become plain boxed rows.
            for (int i = 0; i < m; ++i)
            {
                loFixed[i] = links[i] >= 0 ? -bound[i] : lo[i];
                hiFixed[i] = links[i] >= 0 ? bound[i] : hi[i];
            }
            solved = ColdSolve(loFixed, hiFixed, false, xTry, wTry);
        }
        if (!solved)
            break;
        std::copy(xTry, xTry + m, x);
        std::copy(wTry, wTry + m, w);
    }
    if (!report.settled)
        HoldFriction(x, w);
    Clamp(x, w, report);
    return true;
}

/// For a problem whose friction did not settle: the friction forces are clamped to the bounds of the
/// current normal forces and held while every other row is solved again, until no friction force
/// exceeds its bound. Each round can only shrink a friction force, so the rounds end; the rows other
/// than friction meet their conditions exactly, the friction rows only their bounds.
void CoulombSolver::HoldFriction(double* x, double* w)
{
    int r = 0;
    for (int i = 0; i < m; ++i)
        column[i] = links[i] < 0 ? r++ : -1;
    for (int round = 0; round < HoldRounds; ++round)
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
        // The rows without a link, the friction forces moved into their right-hand side.
        for (int i = 0; i < m; ++i)
        {
            if (column[i] < 0)
                continue;
            double rhs = b[i];
            for (int j = 0; j < m; ++j)
            {
                if (column[j] < 0)
                    rhs -= Row(i)[j] * x[j];
                else
                    work[std::ptrdiff_t(column[i]) * r + column[j]] = Row(i)[j];
            }
            bWork[column[i]] = rhs;
            loWork[column[i]] = lo[i];
            hiWork[column[i]] = hi[i];
        }
        std::fill(ints, ints + r, -1);
        MatrixView view(work, r, r);
        if (!SolveBoxedLCP(view, xTry, bWork, wTry, loWork, hiWork, ints, std::min(nub, r), lcp, lcpSize))
            break;
        for (int i = 0; i < m; ++i)
        {
            if (column[i] >= 0)
                x[i] = xTry[column[i]];
        }
    }
    for (int i = 0; i < m; ++i)
    {
        double s = -b[i];
        for (int j = 0; j < m; ++j)
            s += Row(i)[j] * x[j];
        w[i] = s;
    }
}
} // namespace

std::size_t CoulombLCPScratchSize(int m)
{
    if (m <= 0)
        return 0;
    return std::size_t(m) * std::size_t(m) + BoxedLCPScratchSize(m) + 10 * std::size_t(m);
}

std::size_t CoulombLCPIntScratchSize(int m)
{
    return m <= 0 ? 0 : 4 * std::size_t(m);
}

bool SolveCoulombLCP(const MatrixView& K, const double* b, const double* lo, const double* hi,
                     const int* links, int nub, double* x, double* w, double* scratch,
                     std::size_t scratchSize, int* intScratch, std::size_t intScratchSize,
                     CoulombSolveReport* report)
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
    CoulombSolver solver(K, b, lo, hi, links, nub, scratch, intScratch);
    return solver.Solve(x, w, out);
}
