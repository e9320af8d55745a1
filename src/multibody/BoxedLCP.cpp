#include "multibody/BoxedLCP.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace
{
constexpr double Unbounded = 1.7e308; ///< bound value meaning "no bound"

bool KernelArgs(const void* a, int n, int stride)
{
    return n >= 0 && (n == 0 || (a && stride >= n));
}

/// Two doubles side by side (g++ and clang vector extension): each operation is the same IEEE
/// operation on both halves, so the results are those of the scalar code bit for bit.
typedef double Double2 __attribute__((vector_size(16)));

Double2 Load2(const double* p)
{
    Double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store2(double* p, Double2 v)
{
    std::memcpy(p, &v, sizeof v);
}

/// Four doubles side by side: the same IEEE operation on each, so a loop over pairs and one over
/// fours give the same results bit for bit. The hot kernels are built twice, for AVX (four at once)
/// and for the baseline (two pairs); AVX without FMA, so that no product and sum are fused.
/// Read and written in place through a pointer (aligned as a double, may alias one), so that no
/// function passes the 32-byte value: its calling convention differs with and without AVX.
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double4InPlace __attribute__((vector_size(32), aligned(8), may_alias));

__attribute__((always_inline)) inline const Double4InPlace& At4(const double* p)
{
    return *reinterpret_cast<const Double4InPlace*>(p);
}

__attribute__((always_inline)) inline Double4InPlace& At4(double* p)
{
    return *reinterpret_cast<Double4InPlace*>(p);
}

/// s0 = a·b0, s1 = a·b1 over n entries, sharing the loads of a: the even terms and the odd terms
/// summed apart (a pair of doubles each), the last term of an odd count with the even ones.
void DotPair(const double* a, const double* b0, const double* b1, int n, double& s0, double& s1)
{
    Double2 p{0, 0}, q{0, 0};
    int k = 0;
    for (; k + 2 <= n; k += 2)
    {
        const Double2 ak = Load2(a + k);
        p += ak * Load2(b0 + k);
        q += ak * Load2(b1 + k);
    }
    double p0 = p[0], q0 = q[0];
    if (k < n)
    {
        p0 += a[k] * b0[k];
        q0 += a[k] * b1[k];
    }
    s0 = p0 + p[1];
    s1 = q0 + q[1];
}

/// out[q] = DotProduct(a[q], b, n) for R rows at once, sharing the loads of b: every row's sum has
/// the same terms in the same order as DotProduct's (its partial sums s0 … s3 side by side).
template <int R>
__attribute__((always_inline)) inline void DotRows(const double* const* a, const double* b, int n,
                                                   double* out)
{
    Double4 sum[R];
#pragma GCC unroll 4
    for (int q = 0; q < R; ++q)
        sum[q] = Double4{0, 0, 0, 0};
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const Double4 bk = At4(b + k);
#pragma GCC unroll 4
        for (int q = 0; q < R; ++q)
            sum[q] += At4(a[q] + k) * bk;
    }
#pragma GCC unroll 4
    for (int q = 0; q < R; ++q)
    {
        double s0 = sum[q][0];
        for (int t = k; t < n; ++t)
            s0 += a[q][t] * b[t];
        out[q] = (s0 + sum[q][1]) + (sum[q][2] + sum[q][3]);
    }
}

/// v[k] −= r_0[k]·a_0, then −= r_1[k]·a_1 and so on, for k in [0, end): the terms of R rows of Lᵀ's
/// back substitution in one pass over v, each entry taking them in the rows' order.
template <int R>
__attribute__((always_inline)) inline void SubtractRows(const double* const* r, const double* a, int end,
                                                        double* v)
{
    Double2 factor[R];
#pragma GCC unroll 4
    for (int q = 0; q < R; ++q)
        factor[q] = Double2{a[q], a[q]};
    int k = 0;
    for (; k + 4 <= end; k += 4)
    {
        Double4 e = At4(v + k);
#pragma GCC unroll 4
        for (int q = 0; q < R; ++q)
            e -= At4(r[q] + k) * a[q]; // the scalar goes to every lane
        At4(v + k) = e;
    }
    for (; k + 2 <= end; k += 2)
    {
        Double2 e = Load2(v + k);
#pragma GCC unroll 4
        for (int q = 0; q < R; ++q)
            e -= Load2(r[q] + k) * factor[q];
        Store2(v + k, e);
    }
    for (; k < end; ++k)
    {
        double e = v[k];
#pragma GCC unroll 4
        for (int q = 0; q < R; ++q)
            e -= r[q][k] * a[q];
        v[k] = e;
    }
}

/// Whether the processor runs AVX: the kernels below are built for it and for the baseline, the same
/// code and so the same results, and chosen here at their call (not through an ifunc, whose resolver
/// runs before a sanitizer's runtime is up).
bool HasAvx()
{
    static const bool avx = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
}

/// v ← L⁻¹·v where v[0, from) already holds the result and v[from, n) the right-hand side: the rows
/// from `from` on are substituted exactly as a whole solve would substitute them, the leading zeros
/// being found on v as it stands (a solved entry is 0 only where the right-hand side was 0 before it).
__attribute__((always_inline)) inline void SolveUnitLowerFromBody(const double* l, int n, int stride,
                                                                  double* v, int from)
{
    int first = 0;
    while (first < n && v[first] == 0)
        ++first;
    int j = std::max(first + 1, from);
    // Rows j and j + 1 share the loads of v: both sums take their four-term blocks as DotProduct
    // does, up to the last block of row j; row j + 1's last term needs v[j], so its rest follows.
    for (; j + 1 < n; j += 2)
    {
        const double* a0 = l + std::ptrdiff_t(j) * stride + first;
        const double* a1 = a0 + stride;
        double* b = v + first;
        const int n0 = j - first;
        // Each sum's four partial sums (terms k mod 4) side by side.
        Double4 sum0{0, 0, 0, 0}, sum1{0, 0, 0, 0};
        int k = 0;
        for (; k + 4 <= n0; k += 4)
        {
            const Double4 bk = At4(b + k);
            sum0 += At4(a0 + k) * bk;
            sum1 += At4(a1 + k) * bk;
        }
        double s0 = sum0[0];
        for (int t = k; t < n0; ++t)
            s0 += a0[t] * b[t];
        v[j] -= (s0 + sum0[1]) + (sum0[2] + sum0[3]);
        if (k + 4 == n0 + 1)
        {
            sum1 += At4(a1 + k) * At4(b + k);
            v[j + 1] -= (sum1[0] + sum1[1]) + (sum1[2] + sum1[3]);
        }
        else
        {
            double s1 = sum1[0];
            for (int t = k; t <= n0; ++t)
                s1 += a1[t] * b[t];
            v[j + 1] -= (s1 + sum1[1]) + (sum1[2] + sum1[3]);
        }
    }
    if (j < n)
        v[j] -= DotProduct(l + std::ptrdiff_t(j) * stride + first, v + first, j - first);
}
__attribute__((target("avx"))) void SolveUnitLowerFromAvx(const double* l, int n, int stride, double* v,
                                                          int from)
{
    SolveUnitLowerFromBody(l, n, stride, v, from);
}

void SolveUnitLowerFrom(const double* l, int n, int stride, double* v, int from)
{
    HasAvx() ? SolveUnitLowerFromAvx(l, n, stride, v, from) : SolveUnitLowerFromBody(l, n, stride, v, from);
}

/// SolveUnitLowerTransposed on checked arguments.
__attribute__((always_inline)) inline void SubstituteTransposedBody(const double* l, int n, int stride,
                                                                    double* v)
{
    // Column j of Lᵀ is row j of L: subtract each finished entry times its row. Four rows share a
    // pass over v: each row first updates the entries of the four below it, which finishes them,
    // then the rows with a non-zero entry update the rest together, in the same order per entry.
    int j = n - 1;
    for (; j >= 4; j -= 4)
    {
        const int end = j - 3;
        const double* rows[4];
        double a[4];
        int count = 0;
        for (int q = 0; q < 4; ++q)
        {
            const double vq = v[j - q];
            if (vq == 0)
                continue;
            const double* row = l + std::ptrdiff_t(j - q) * stride;
            for (int t = j - q - 1; t >= end; --t)
                v[t] -= row[t] * vq;
            rows[count] = row;
            a[count] = vq;
            ++count;
        }
        switch (count)
        {
        case 4:
            SubtractRows<4>(rows, a, end, v);
            break;
        case 3:
            SubtractRows<3>(rows, a, end, v);
            break;
        case 2:
            SubtractRows<2>(rows, a, end, v);
            break;
        case 1:
            SubtractRows<1>(rows, a, end, v);
            break;
        default:
            break;
        }
    }
    for (; j > 0; --j)
    {
        const double vj = v[j];
        if (vj == 0)
            continue;
        const double* row = l + std::ptrdiff_t(j) * stride;
        int k = 0;
        for (; k + 4 <= j; k += 4)
        {
            const double r0 = row[k], r1 = row[k + 1], r2 = row[k + 2], r3 = row[k + 3];
            v[k] -= r0 * vj;
            v[k + 1] -= r1 * vj;
            v[k + 2] -= r2 * vj;
            v[k + 3] -= r3 * vj;
        }
        for (; k < j; ++k)
            v[k] -= row[k] * vj;
    }
}
__attribute__((target("avx"))) void SubstituteTransposedAvx(const double* l, int n, int stride, double* v)
{
    SubstituteTransposedBody(l, n, stride, v);
}

void SubstituteTransposed(const double* l, int n, int stride, double* v)
{
    HasAvx() ? SubstituteTransposedAvx(l, n, stride, v) : SubstituteTransposedBody(l, n, stride, v);
}

/// DotProduct: the partial sums s0 … s3 of the terms k mod 4 side by side.
__attribute__((always_inline)) inline double DotFoursBody(const double* a, const double* b, int n)
{
    Double4 sum{0, 0, 0, 0};
    int k = 0;
    for (; k + 4 <= n; k += 4)
        sum += At4(a + k) * At4(b + k);
    double s0 = sum[0];
    for (; k < n; ++k)
        s0 += a[k] * b[k];
    return (s0 + sum[1]) + (sum[2] + sum[3]);
}
__attribute__((target("avx"))) double DotFoursAvx(const double* a, const double* b, int n)
{
    return DotFoursBody(a, b, n);
}

double DotFours(const double* a, const double* b, int n)
{
    return HasAvx() ? DotFoursAvx(a, b, n) : DotFoursBody(a, b, n);
}

/// Δw_j = K[j, Z]·Δx_Z + dir·K[j, i] for the at-bound rows j in [first, i) of a push on row i.
__attribute__((always_inline)) inline void BoundRowStepsBody(const double* K, int stride, int first, int i,
                                                             const double* dx, int zCount, double dir,
                                                             double* dw)
{
    auto row = [&](int j) { return K + std::ptrdiff_t(j) * stride; };
    int j = first;
    for (; j + 4 <= i; j += 4)
    {
        const double* rows[4] = {row(j), row(j + 1), row(j + 2), row(j + 3)};
        double s[4];
        DotRows<4>(rows, dx, zCount, s);
        for (int q = 0; q < 4; ++q)
            dw[j + q] = s[q] + dir * rows[q][i];
    }
    for (; j + 2 <= i; j += 2)
    {
        const double* rows[2] = {row(j), row(j + 1)};
        double s[2];
        DotRows<2>(rows, dx, zCount, s);
        dw[j] = s[0] + dir * rows[0][i];
        dw[j + 1] = s[1] + dir * rows[1][i];
    }
    for (; j < i; ++j)
        dw[j] = DotFoursBody(row(j), dx, zCount) + dir * row(j)[i];
}
__attribute__((target("avx"))) void BoundRowStepsAvx(const double* K, int stride, int first, int i,
                                                     const double* dx, int zCount, double dir, double* dw)
{
    BoundRowStepsBody(K, stride, first, i, dx, zCount, dir, dw);
}

void BoundRowSteps(const double* K, int stride, int first, int i, const double* dx, int zCount, double dir,
                   double* dw)
{
    HasAvx() ? BoundRowStepsAvx(K, stride, first, i, dx, zCount, dir, dw)
             : BoundRowStepsBody(K, stride, first, i, dx, zCount, dir, dw);
}

/// Turns row g (forward-substituted against the finished rows) into a row of L and returns its
/// pivot: l_j = g_j / d_j, d = diagonal − Σ l_j·g_j.
double FinishRow(double* row, const double* invD, int n, double diagonal)
{
    for (int j = 0; j < n; ++j)
    {
        const double g = row[j];
        row[j] = g * invD[j];
        diagonal -= row[j] * g;
    }
    return diagonal;
}

/// The last row i of an odd count, after rows 0 ... i − 1 were factored in pairs: substituted against
/// them and finished. False for a zero pivot.
bool FactorOddRow(double* a, int i, int stride, double* invD)
{
    double* row = a + std::ptrdiff_t(i) * stride;
    SolveUnitLower(a, i, stride, row);
    const double d = FinishRow(row, invD, i, row[i]);
    if (d == 0)
        return false;
    invD[i] = 1.0 / d;
    return true;
}

/// Index of the first non-zero of v[from, n), n when there is none.
int FirstNonZero(const double* v, int from, int n)
{
    while (from < n && v[from] == 0)
        ++from;
    return from;
}

/// FactorLDLT (n >= 0, storage present) without the products that are exactly zero: those with an
/// entry of a row's leading zeros, which the substitution leaves as they are. A skipped product of
/// ±0 and a finite number is ±0, and adding it to a sum begun at +0 (never −0 after any addition) or
/// subtracting such a sum changes nothing, so every stored value is the one FactorLDLT computes:
/// sums start on a boundary of their interleaving (even, or a multiple of four) so that the same terms
/// go to the same partial sums in the same order. The partners of skipped products are entries of the
/// finished factor or their unscaled values; true only when all of the factor came out finite, which
/// makes them finite, so false (factor partly written) asks for the plain factorisation. starts (n
/// doubles) receives the first non-zero column of each finished row of L.
bool FactorLDLTSkippingZeros(double* a, int n, int stride, double* invD, double* starts)
{
    int i = 0;
    for (; i + 1 < n; i += 2)
    {
        double* row0 = a + std::ptrdiff_t(i) * stride;
        double* row1 = row0 + stride;
        const int first0 = FirstNonZero(row0, 0, i);
        const int first1 = FirstNonZero(row1, 0, i);
        const int first = std::min(first0, first1);
        // Below `first` both rows' sums are +0, and so are those that meet only zeros of row j.
        for (int j = first; j < i; ++j)
        {
            const int k = std::max(first, int(starts[j]));
            if (k >= j)
                continue;
            const double* lj = a + std::ptrdiff_t(j) * stride;
            const int k0 = k & ~1;
            double s0, s1;
            DotPair(lj + k0, row0 + k0, row1 + k0, j - k0, s0, s1);
            row0[j] -= s0;
            row1[j] -= s1;
        }
        const double d0 = FinishRow(row0, invD, i, row0[i]);
        if (d0 == 0)
            return false;
        invD[i] = 1.0 / d0;
        starts[i] = FirstNonZero(row0, first0, i);
        const int k0 = std::max(first0, first1) & ~3;
        row1[i] -= DotProduct(row0 + k0, row1 + k0, i - k0);
        const double d1 = FinishRow(row1, invD, i + 1, row1[i + 1]);
        if (d1 == 0)
            return false;
        invD[i + 1] = 1.0 / d1;
        starts[i + 1] = FirstNonZero(row1, first1, i + 1);
    }
    if (i < n && !FactorOddRow(a, i, stride, invD))
        return false;
    for (int r = 1; r < n; ++r)
    {
        if (!AllFinite(a + std::ptrdiff_t(r) * stride, r))
            return false;
    }
    return AllFinite(invD, n);
}

/// The pivoting method's state. Positions [0, zCount) form the set whose w is held at 0 (with the
/// factor of K over them in factor/invD), positions [zCount, driving row) the set held at a bound.
class PivotingSolver
{
public:
    PivotingSolver(MatrixView& k, double* x_, double* b_, double* w_, double* lo_, double* hi_, int* links_,
                   double* scratch)
        : K(k.data), kStride(k.stride), m(k.rows), x(x_), b(b_), w(w_), lo(lo_), hi(hi_), links(links_)
    {
        const std::ptrdiff_t mm = std::ptrdiff_t(m) * m;
        factor = scratch;
        invD = factor + mm;
        dx = invD + m;
        dw = dx + m;
        g = dw + m;
        permutation = g + m;
        state = permutation + m;
        drivingG = state + m;
    }

    bool Solve(int nub);
    /// The first `rows` positions of the equality block are factorised in the scratch already.
    void SetFactoredRows(int rows) { factoredRows = rows; }

private:
    double* Row(int i) const { return K + std::ptrdiff_t(i) * kStride; }
    double* FactorRow(int i) const { return factor + std::ptrdiff_t(i) * m; }

    void Swap(int a, int c);
    void Rotate(int first, int last);
    bool SolveEqualityBlock(int nub);
    bool SolveFactoredBlock(int count);
    void ApplyLinks(int first);
    double PrepareJoin(int position);
    double PrepareDriving(int i);
    bool Join(int position, double pivot);
    bool Leave(int position);
    double Direction(int i, double dir, double& pivot);
    bool Drive(int i);
    void RestoreOrder();

    double* K;
    int kStride;
    int m;
    double *x, *b, *w, *lo, *hi;
    int* links;
    double* factor; ///< L, row-major, stride m
    double* invD;   ///< 1/D of the factor
    double* dx;     ///< Δx over the held-at-zero set
    double* dw;     ///< Δw over the at-bound set
    double* g;      ///< L⁻¹·K[Z, i] of the last join or direction
    double* permutation;
    double* state;
    double* drivingG; ///< L⁻¹·K[Z, i] of the driving row i, entries [0, drivingValid) up to date
    int drivingValid = 0;
    int nub = 0;
    int zCount = 0;
    int factoredRows = 0;
};

/// Moving a row swaps its row and column of K and every per-row entry.
void PivotingSolver::Swap(int a, int c)
{
    if (a == c)
        return;
    std::swap_ranges(Row(a), Row(a) + m, Row(c));
    for (int r = 0; r < m; ++r)
        std::swap(Row(r)[a], Row(r)[c]);
    std::swap(x[a], x[c]);
    std::swap(b[a], b[c]);
    std::swap(w[a], w[c]);
    std::swap(lo[a], lo[c]);
    std::swap(hi[a], hi[c]);
    std::swap(links[a], links[c]);
    std::swap(permutation[a], permutation[c]);
    std::swap(state[a], state[c]);
}

/// Moves the row at `first` to `last`, the rows in between one position up: the same as swapping it
/// along with each neighbour in turn, in one pass over K. Uses dx as row buffer.
void PivotingSolver::Rotate(int first, int last)
{
    if (first >= last)
        return;
    for (int r = 0; r < m; ++r)
        std::rotate(Row(r) + first, Row(r) + first + 1, Row(r) + last + 1);
    std::copy(Row(first), Row(first) + m, dx);
    for (int k = first; k < last; ++k)
        std::copy(Row(k + 1), Row(k + 1) + m, Row(k));
    std::copy(dx, dx + m, Row(last));
    for (double* v : {x, b, w, lo, hi, permutation, state})
        std::rotate(v + first, v + first + 1, v + last + 1);
    std::rotate(links + first, links + first + 1, links + last + 1);
}

bool PivotingSolver::SolveEqualityBlock(int count)
{
    if (factoredRows == count)
        return SolveFactoredBlock(count);
    for (int i = 0; i < count; ++i)
        std::copy(Row(i), Row(i) + i + 1, FactorRow(i));
    // The rows of joints are sparse. Should the factor not come out finite, the plain factorisation
    // of a fresh copy decides.
    if (!FactorLDLTSkippingZeros(factor, count, m, invD, dx))
    {
        for (int i = 0; i < count; ++i)
            std::copy(Row(i), Row(i) + i + 1, FactorRow(i));
        if (!FactorLDLT(factor, count, m, invD))
            return false;
    }
    return SolveFactoredBlock(count);
}

bool PivotingSolver::SolveFactoredBlock(int count)
{
    std::copy(b, b + count, x);
    if (!SolveLDLT(factor, invD, count, m, x))
        return false;
    std::fill(w, w + count, 0.0);
    zCount = count;
    return true;
}

/// Friction bounds from the forces known now; every normal row lies before `first`.
void PivotingSolver::ApplyLinks(int first)
{
    for (int k = 0; k < m; ++k)
        g[int(permutation[k])] = x[k];
    for (int k = first; k < m; ++k)
    {
        if (links[k] < 0)
            continue;
        const double force = g[links[k]];
        if (force == 0)
            lo[k] = hi[k] = 0;
        else
        {
            hi[k] = std::fabs(hi[k] * force);
            lo[k] = -hi[k];
        }
    }
}

/// g = L⁻¹·K[Z, position], its scaled copy ℓ = D⁻¹·g as the would-be next row of L, and the pivot
/// the row would get in the factor: K[position, position] − ℓ·g.
double PivotingSolver::PrepareJoin(int position)
{
    for (int k = 0; k < zCount; ++k)
        g[k] = Row(k)[position];
    SolveUnitLower(factor, zCount, m, g);
    double* next = FactorRow(zCount);
    for (int k = 0; k < zCount; ++k)
        next[k] = g[k] * invD[k];
    return Row(position)[position] - DotProduct(next, g, zCount);
}

/// PrepareJoin for the driving row, reusing the part of its L⁻¹·K[Z, i] that the factor's changes
/// since the last call left as it was: a join appends to the factor, a leave at r changes its rows
/// from r on. Leaves g untouched.
double PivotingSolver::PrepareDriving(int i)
{
    double* gi = drivingG;
    for (int k = drivingValid; k < zCount; ++k)
        gi[k] = Row(k)[i];
    SolveUnitLowerFrom(factor, zCount, m, gi, drivingValid);
    drivingValid = zCount;
    double* next = FactorRow(zCount);
    for (int k = 0; k < zCount; ++k)
        next[k] = gi[k] * invD[k];
    return Row(i)[i] - DotProduct(next, gi, zCount);
}

/// Appends the row prepared by PrepareJoin to the held-at-zero set.
bool PivotingSolver::Join(int position, double pivot)
{
    if (pivot == 0)
        return false;
    invD[zCount] = 1.0 / pivot;
    Swap(position, zCount);
    ++zCount;
    return true;
}

/// Drops the row at `position` from the factor and moves it to the first at-bound position, the
/// rows behind it in the set moving up by one.
bool PivotingSolver::Leave(int position)
{
    if (!DeleteLDLTRow(factor, invD, zCount, m, position, g))
        return false;
    drivingValid = std::min(drivingValid, position);
    Rotate(position, zCount - 1);
    --zCount;
    return true;
}

/// Δx_Z = −dir·K[Z,Z]⁻¹·K[Z,i] and Δw over the at-bound rows [zCount, i); returns Δw_i. Leaves the
/// row's would-be factor row and its pivot ready for a join at the end of the push.
double PivotingSolver::Direction(int i, double dir, double& pivot)
{
    pivot = PrepareDriving(i);
    std::copy(FactorRow(zCount), FactorRow(zCount) + zCount, dx);
    SolveUnitLowerTransposed(factor, zCount, m, dx);
    for (int k = 0; k < zCount; ++k)
        dx[k] = -dir * dx[k];
    BoundRowSteps(K, kStride, zCount, i, dx, zCount, dir, dw);
    return DotProduct(Row(i), dx, zCount) + dir * Row(i)[i];
}

/// Brings the driving row i into a valid state, keeping rows [0, i) valid.
bool PivotingSolver::Drive(int i)
{
    double* rowI = Row(i);
    w[i] = DotProduct(rowI, x, i) - b[i];
    if (lo[i] == 0 && w[i] >= 0)
    {
        state[i] = 0;
        return true;
    }
    if (hi[i] == 0 && w[i] <= 0)
    {
        state[i] = 1;
        return true;
    }
    if (w[i] == 0)
        return Join(i, PrepareJoin(i));
    drivingValid = 0;
    int zeroSteps = 0;

    enum Event
    {
        DrivingFree,
        DrivingAtLower,
        DrivingAtUpper,
        BoundRowFree,
        FreeRowAtLower,
        FreeRowAtUpper
    };
    for (;;)
    {
        const double dir = w[i] <= 0 ? 1.0 : -1.0;
        double pivot = 0;
        const double dwi = Direction(i, dir, pivot);
        if (dwi == 0)
            return false;

        // Step length: the first smallest candidate wins.
        double s = -w[i] / dwi;
        Event event = DrivingFree;
        int which = i;
        if (dir > 0 && hi[i] < Unbounded && hi[i] - x[i] < s)
        {
            s = hi[i] - x[i];
            event = DrivingAtUpper;
        }
        if (dir < 0 && lo[i] > -Unbounded && x[i] - lo[i] < s)
        {
            s = x[i] - lo[i];
            event = DrivingAtLower;
        }
        for (int j = zCount; j < i; ++j)
        {
            if (lo[j] == 0 && hi[j] == 0)
                continue;
            if ((state[j] == 0 && dw[j] < 0) || (state[j] == 1 && dw[j] > 0))
            {
                const double c = -w[j] / dw[j];
                if (c < s)
                {
                    s = c;
                    event = BoundRowFree;
                    which = j;
                }
            }
        }
        for (int j = nub; j < zCount; ++j)
        {
            if (dx[j] < 0 && lo[j] > -Unbounded)
            {
                const double c = (lo[j] - x[j]) / dx[j];
                if (c < s)
                {
                    s = c;
                    event = FreeRowAtLower;
                    which = j;
                }
            }
            if (dx[j] > 0 && hi[j] < Unbounded)
            {
                const double c = (hi[j] - x[j]) / dx[j];
                if (c < s)
                {
                    s = c;
                    event = FreeRowAtUpper;
                    which = j;
                }
            }
        }
        // A zero step is a degenerate pivot (a row at its bound with w exactly 0 joins, or a free row
        // exactly at its bound leaves): the set changes and nothing moves. A run of them is limited so
        // that a cycle ends as a failure, not a hang. NaN and negative steps are refused.
        if (!(s >= 0))
            return false;
        zeroSteps = s == 0 ? zeroSteps + 1 : 0;
        if (zeroSteps > 2 * m + 2)
            return false;

        for (int k = 0; k < zCount; ++k)
            x[k] += s * dx[k];
        x[i] += dir * s;
        for (int j = zCount; j < i; ++j)
            w[j] += s * dw[j];
        w[i] += s * dwi;

        switch (event)
        {
        case DrivingFree:
            w[i] = 0;
            return Join(i, pivot);
        case DrivingAtLower:
            x[i] = lo[i];
            state[i] = 0;
            return true;
        case DrivingAtUpper:
            x[i] = hi[i];
            state[i] = 1;
            return true;
        case BoundRowFree:
            w[which] = 0;
            if (!Join(which, PrepareJoin(which)))
                return false;
            break;
        case FreeRowAtLower:
        case FreeRowAtUpper:
            x[which] = event == FreeRowAtLower ? lo[which] : hi[which];
            state[which] = event == FreeRowAtLower ? 0 : 1;
            if (!Leave(which))
                return false;
            break;
        }
    }
}

void PivotingSolver::RestoreOrder()
{
    for (int k = 0; k < m; ++k)
    {
        g[int(permutation[k])] = x[k];
        dw[int(permutation[k])] = w[k];
    }
    std::copy(g, g + m, x);
    std::copy(dw, dw + m, w);
}

bool PivotingSolver::Solve(int leading)
{
    nub = std::max(leading, 0);
    if (nub >= m)
    {
        std::fill(w, w + m, 0.0);
        return SolveEqualityBlock(m);
    }

    std::fill(x, x + m, 0.0);
    std::fill(w, w + m, 0.0);
    for (int k = 0; k < m; ++k)
    {
        permutation[k] = k;
        state[k] = 0;
    }
    for (int i = nub; i < m; ++i)
    {
        if (links[i] < 0 && lo[i] <= -Unbounded && hi[i] >= Unbounded)
            Swap(i, nub++);
    }
    if (nub > 0 && !SolveEqualityBlock(nub))
        return false;
    zCount = nub;

    // Friction rows go last, so that every normal force is known when their bounds are set.
    int moved = 0;
    for (int i = m - 1; i >= nub; --i)
    {
        if (links[i] >= 0)
            Swap(i, m - 1 - moved++);
    }

    bool linksApplied = false;
    for (int i = nub; i < m; ++i)
    {
        if (!linksApplied && links[i] >= 0)
        {
            ApplyLinks(i);
            linksApplied = true;
        }
        if (!Drive(i))
            return false;
    }
    RestoreOrder();
    return true;
}
} // namespace

std::size_t BoxedLCPScratchSize(int m)
{
    if (m <= 0)
        return 0;
    return std::size_t(m) * std::size_t(m) + 7 * std::size_t(m);
}

bool SolveBoxedLCP(MatrixView& K, double* x, double* b, double* w, double* lo, double* hi, int* links,
                   int nub, double* scratch, std::size_t scratchSize, int factoredRows)
{
    const int m = K.rows;
    if (m < 0 || K.columns != m)
        return false;
    if (m == 0)
        return true;
    if (!K.data || K.stride < m || !x || !b || !w || !lo || !hi || !links || !scratch ||
        scratchSize < BoxedLCPScratchSize(m))
        return false;
    for (int i = 0; i < m; ++i)
    {
        if (links[i] >= m)
            return false;
    }

    PivotingSolver solver(K, x, b, w, lo, hi, links, scratch);
    solver.SetFactoredRows(factoredRows);
    if (!solver.Solve(nub))
        return false;
    for (int i = 0; i < m; ++i)
    {
        if (!std::isfinite(x[i]))
            return false;
    }
    return true;
}

bool IsBoxedLCPEqualityRow(const double* lo, const double* hi, const int* links, int nub, int i)
{
    return i < nub || (links[i] < 0 && lo[i] <= -Unbounded && hi[i] >= Unbounded);
}

int BoxedLCPEqualityRows(const double* lo, const double* hi, const int* links, int nub, int m)
{
    int rows = std::clamp(nub, 0, std::max(m, 0));
    for (int i = rows; i < m; ++i)
    {
        if (IsBoxedLCPEqualityRow(lo, hi, links, nub, i))
            ++rows;
    }
    return rows;
}

bool AllFinite(const double* v, std::ptrdiff_t n)
{
    for (std::ptrdiff_t k = 0; k < n; ++k)
    {
        if (!std::isfinite(v[k]))
            return false;
    }
    return true;
}

void MoveBoxedLCPFactor(double* scratch, int from, int to, int rows)
{
    if (!scratch || to >= from || rows <= 0 || rows > to)
        return;
    // Row by row forward, each into room before it; then the pivots, which sit behind the factor.
    for (int i = 1; i < rows; ++i)
        std::copy(scratch + std::ptrdiff_t(i) * from, scratch + std::ptrdiff_t(i) * from + i,
                  scratch + std::ptrdiff_t(i) * to);
    std::copy(scratch + std::ptrdiff_t(from) * from, scratch + std::ptrdiff_t(from) * from + rows,
              scratch + std::ptrdiff_t(to) * to);
}

bool FactorLDLT(double* a, int n, int stride, double* invD)
{
    if (!KernelArgs(a, n, stride) || (n > 0 && !invD))
        return false;
    int i = 0;
    for (; i + 1 < n; i += 2)
    {
        double* row0 = a + std::ptrdiff_t(i) * stride;
        double* row1 = row0 + stride;
        // Forward substitution of both rows against the finished rows, one pass over each of them.
        for (int j = 0; j < i; ++j)
        {
            double s0, s1;
            DotPair(a + std::ptrdiff_t(j) * stride, row0, row1, j, s0, s1);
            row0[j] -= s0;
            row1[j] -= s1;
        }
        const double d0 = FinishRow(row0, invD, i, row0[i]);
        if (d0 == 0)
            return false;
        invD[i] = 1.0 / d0;
        row1[i] -= DotProduct(row0, row1, i);
        const double d1 = FinishRow(row1, invD, i + 1, row1[i + 1]);
        if (d1 == 0)
            return false;
        invD[i + 1] = 1.0 / d1;
    }
    if (i < n && !FactorOddRow(a, i, stride, invD))
        return false;
    return true;
}

bool SolveUnitLower(const double* l, int n, int stride, double* v)
{
    if (!KernelArgs(l, n, stride) || (n > 0 && !v))
        return false;
    // Leading zeros of v stay zero; constraint columns are often sparse.
    SolveUnitLowerFrom(l, n, stride, v, 0);
    return true;
}

bool SolveUnitLowerTransposed(const double* l, int n, int stride, double* v)
{
    if (!KernelArgs(l, n, stride) || (n > 0 && !v))
        return false;
    SubstituteTransposed(l, n, stride, v);
    return true;
}

bool SolveLDLT(const double* l, const double* invD, int n, int stride, double* v)
{
    if (!KernelArgs(l, n, stride) || (n > 0 && (!v || !invD)))
        return false;
    SolveUnitLower(l, n, stride, v);
    for (int k = 0; k < n; ++k)
        v[k] *= invD[k];
    return SolveUnitLowerTransposed(l, n, stride, v);
}

bool DeleteLDLTRow(double* l, double* invD, int n, int stride, int r, double* work)
{
    if (!KernelArgs(l, n, stride) || r < 0 || r >= n || !invD || !work)
        return false;
    // Without row and column r, the rows after r satisfy K22 = L22·D2·L22ᵀ + d_r·c·cᵀ, c being
    // column r of L below the diagonal: shift them up, then fold d_r·c·cᵀ into their factor.
    double alpha = 1.0 / invD[r];
    const int tail = n - 1 - r;
    for (int k = r + 1; k < n; ++k)
    {
        double* from = l + std::ptrdiff_t(k) * stride;
        double* to = from - stride;
        work[k - r - 1] = from[r];
        std::copy(from, from + r, to);
        std::copy(from + r + 1, from + k, to + r);
        invD[k - 1] = invD[k];
    }
    // Rank-one update of an LDLᵀ factor (Gill, Golub, Murray and Saunders, method C1); any sign of alpha.
    for (int j = 0; j < tail && alpha != 0; ++j)
    {
        const double p = work[j];
        if (p == 0)
            continue;
        const int column = r + j;
        const double d = 1.0 / invD[column];
        const double dNew = d + alpha * p * p;
        if (dNew == 0)
            return false;
        const double beta = p * alpha / dNew;
        alpha *= d / dNew;
        invD[column] = 1.0 / dNew;
        for (int k = j + 1; k < tail; ++k)
        {
            double& entry = l[std::ptrdiff_t(r + k) * stride + column];
            work[k] -= p * entry;
            entry += beta * work[k];
        }
    }
    return true;
}

double DotProduct(const double* a, const double* b, int n)
{
    return DotFours(a, b, n);
}

bool ZeroVector(double* v, int n)
{
    if (n < 0 || (n > 0 && !v))
        return false;
    std::fill(v, v + n, 0.0);
    return true;
}
