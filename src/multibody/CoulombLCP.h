#pragma once

#include "foundation/MatrixView.h"

#include <cstddef>

/// Passes SolveCoulombLCP makes at most, the first (linked) solve included.
inline constexpr int CoulombPassLimit = 3;

/// Rounds with the friction held (see SolveCoulombLCP) at most when the passes do not agree.
inline constexpr int CoulombHoldRounds = 6;

/// Agreement asked of a friction row and the bound its final normal force gives, relative to the
/// island's largest force.
inline constexpr double CoulombTolerance = 1e-12;

/// What SolveCoulombLCP did.
struct CoulombSolveReport
{
    int passes = 0;        ///< solves made: 1 when the linked solve's friction already met its final bounds
    bool settled = false;  ///< the last pass meets the bounds that its own normal forces give
    int held = 0;          ///< rounds with the friction held while the other rows were solved again
    int clamped = 0;       ///< friction rows that had to be clamped to their final bounds
    bool fellBack = false; ///< the reduced problem could not be solved; the full one was
};

/// How SolveCoulombLCP solves each pass.
enum class CoulombMethod
{
    /// The equality rows eliminated first: each pass pivots on the bounded rows' reduced problem
    /// F − C·E⁻¹·Cᵀ of K = [[E, Cᵀ], [C, F]], made once for all passes, and the equality rows' forces
    /// follow from one solve with E. E is factorised sparsely, in an order of little fill; a problem of
    /// equality rows alone is one solve with that factor. Falls back to Full when the reduction or its
    /// first solve fails.
    Reduced,
    /// Every pass pivots on the whole of K.
    Full,
};

/// Doubles and ints of working storage SolveCoulombLCP needs for an m-row problem (0 for m <= 0).
std::size_t CoulombLCPScratchSize(int m);
std::size_t CoulombLCPIntScratchSize(int m);

/// Solves the bounded complementarity problem of SolveBoxedLCP (same rows, bounds and links) so that
/// the friction bounds come from the normal forces it returns: for every row with a link l the
/// conditions hold with lo = −|hi·x_l|, hi = |hi·x_l| of the final x.
///
/// SolveBoxedLCP evaluates those bounds once, from the normal forces known before any friction row
/// is solved; the friction forces then change the normal forces. This solve starts with SolveBoxedLCP
/// (with CoulombMethod::Full the same result bit for bit; Reduced solves the same problem in another
/// order of operations) and, while some friction row disagrees with the bound of its final
/// normal force by more than CoulombTolerance times the largest |x|, solves again with the friction
/// bounds fixed from the last pass's normal forces, passLimit solves in all. When they do not agree
/// by then (report->settled false; friction that presses its own normal force harder, or a patch of
/// redundant normal rows whose share of the load moves from pass to pass) the friction forces are
/// clamped into the bounds of the current normal forces and held while the other rows are solved
/// again, CoulombHoldRounds rounds at most, so that joints and normal rows meet their conditions with
/// the friction returned; a last clamp into the final bounds follows (w follows it; with Reduced the
/// equality rows' forces are found after it, so that they keep w = 0). |x_i| <= |hi_i·x_l| holds
/// either way.
///
/// K (square, symmetric), b, lo, hi and links are left as they are. x and w receive m doubles each;
/// scratch holds at least CoulombLCPScratchSize(m) doubles, intScratch at least
/// CoulombLCPIntScratchSize(m) ints. Nothing is allocated. False when the first solve fails (x must
/// not be used) or on bad sizes or storage; a later pass that fails keeps the pass before it. report
/// (may be null) receives what was done.
bool SolveCoulombLCP(const MatrixView& K, const double* b, const double* lo, const double* hi,
                     const int* links, int nub, double* x, double* w, double* scratch,
                     std::size_t scratchSize, int* intScratch, std::size_t intScratchSize,
                     CoulombSolveReport* report = nullptr, int passLimit = CoulombPassLimit,
                     CoulombMethod method = CoulombMethod::Reduced);
