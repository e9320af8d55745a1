#pragma once

#include "foundation/MatrixView.h"

#include <cstddef>

/// Doubles of working storage SolveBoxedLCP needs for an m-row problem: m·m + 7·m (0 for m <= 0).
///
/// Layout, from the start of the block: the factor L of the rows whose w is held at zero (m·m,
/// row-major, row stride m), then seven vectors of m doubles: the reciprocal pivots 1/D, the step
/// directions Δx and Δw, a gather/solve vector, the permutation (caller row index of each position),
/// the row states (0 at the lower bound, 1 at the upper bound) and the driving row's solved column. The
/// permutation and the states are kept as doubles so that the whole block is one array of doubles.
std::size_t BoxedLCPScratchSize(int m);

/// Solves the bounded complementarity problem K·x = b + w of K.rows rows by principal pivoting.
///
/// For every row i on success, one of: x_i = lo_i and w_i >= 0; x_i = hi_i and w_i <= 0; or
/// lo_i < x_i < hi_i and w_i = 0. ±1.7e308 stand for no bound. A row with links[i] = l >= 0 is a
/// friction row: hi[i] holds its friction coefficient and its bounds become ±|hi[i]·x_l| (both 0 when
/// x_l = 0), evaluated once, when the first linked row is reached. The first nub rows are equality
/// rows (unbounded, no link); further unbounded rows without a link are solved together with them.
///
/// K must be square and symmetric, x, b, w, lo, hi m doubles, links m ints (-1 or a row index below
/// m), scratch at least BoxedLCPScratchSize(m) doubles. x and w come back in the caller's row order;
/// K, b, lo, hi and links are left permuted and partly overwritten. Nothing is allocated. False:
/// bad sizes or storage, a zero pivot, a push that cannot make progress (Δw = 0, a negative step,
/// or a long run of zero steps), or a result that is not finite; x must then not be used.
///
/// factoredRows: when it equals the size of the equality block (BoxedLCPEqualityRows), the scratch
/// holds that block's factor already, as an earlier solve of a matrix with the same block left it (a
/// solve changes the factor only behind the block), and it is not factorised again; the result is
/// the same bit for bit.
bool SolveBoxedLCP(MatrixView& K, double* x, double* b, double* w, double* lo, double* hi, int* links,
                   int nub, double* scratch, std::size_t scratchSize, int factoredRows = 0);

/// Rows of the equality block SolveBoxedLCP factorises first: the nub leading rows and every later row
/// without a link whose bounds are both unlimited, gathered behind them in their order.
int BoxedLCPEqualityRows(const double* lo, const double* hi, const int* links, int nub, int m);
/// Whether row i (of any problem with these rows and bounds) belongs to that block.
bool IsBoxedLCPEqualityRow(const double* lo, const double* hi, const int* links, int nub, int i);

/// Moves the factor of the first `rows` positions in SolveBoxedLCP's scratch from its layout for a
/// problem of `from` rows to that for a smaller problem of `to` rows with the same leading block
/// (rows <= to < from; otherwise nothing is done).
void MoveBoxedLCPFactor(double* scratch, int from, int to, int rows);

// Dense kernels on row-major storage with a row stride (in doubles). Each returns false, having
// changed nothing, on negative sizes, a stride smaller than n or missing storage; the factorisation
// also on a pivot that is exactly zero (then partly written).

/// In-place LDLᵀ of the leading n×n block of a (lower triangle read): L's strict lower part replaces
/// it (unit diagonal implied, the diagonal and upper part are left as they were) and the reciprocal
/// pivots 1/D go to invD. Two rows per pass.
bool FactorLDLT(double* a, int n, int stride, double* invD);
/// v ← L⁻¹·v with L unit lower triangular (strict lower part of l).
bool SolveUnitLower(const double* l, int n, int stride, double* v);
/// v ← L⁻ᵀ·v with L unit lower triangular (strict lower part of l).
bool SolveUnitLowerTransposed(const double* l, int n, int stride, double* v);
/// v ← (L·D·Lᵀ)⁻¹·v from the output of FactorLDLT.
bool SolveLDLT(const double* l, const double* invD, int n, int stride, double* v);
/// Deletes row and column r of the factor of an n×n matrix: afterwards the leading (n−1)×(n−1) block
/// of l and invD factorise the matrix without that row and column. The rows after r are brought up
/// to date by a rank-one update, not refactorised. work holds n doubles. False on a zero pivot (the
/// factor is then partly updated).
bool DeleteLDLTRow(double* l, double* invD, int n, int stride, int r, double* work);
/// Σ a_k·b_k over n entries (0 for n <= 0), four products per pass.
double DotProduct(const double* a, const double* b, int n);
/// Whether all n doubles are finite (true for n <= 0).
bool AllFinite(const double* v, std::ptrdiff_t n);
/// Sets n doubles to zero.
bool ZeroVector(double* v, int n);
