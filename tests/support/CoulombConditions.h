#pragma once

#include <gtest/gtest.h>

#include <vector>

/// One bounded complementarity problem K·x = b + w of m rows as the constraint pass builds it: K
/// row-major, friction rows with a link to their normal row and their friction coefficient in hi.
struct CoulombProblem
{
    int m = 0;
    std::vector<double> K, b, lo, hi;
    std::vector<int> links;
};

/// The bounds of every row for the forces x: a friction row's ±|hi_i·x_l| from its normal row's force in
/// x itself, the others as given.
void CoulombBounds(const CoulombProblem& p, const std::vector<double>& x, std::vector<double>& lo,
                   std::vector<double>& hi);

/// Checks the conditions on x by themselves, w recomputed as K·x − b and the friction bounds from x
/// (CoulombBounds): every row within its bounds to relative·max|x|; at its lower bound with w >= 0, at
/// its upper bound with w <= 0 or between them with w = 0, w to relative·(max|K|·max|x| + max|b|).
/// Without frictionSlip the friction rows are held to their bounds only, not to the conditions on w.
::testing::AssertionResult MeetsCoulombConditions(const CoulombProblem& p, const std::vector<double>& x,
                                                  double relative = 1e-9, bool frictionSlip = true);

/// Friction rows whose |x_i| exceeds |hi_i·x_l| by more than fraction·max|x|.
int FrictionRowsOver(const CoulombProblem& p, const std::vector<double>& x, double fraction);
