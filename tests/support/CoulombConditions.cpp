/*
 * Checks a solver's forces against the conditions of the problem itself, without trusting any w
 * the solver returned. CoulombBounds first derives the friction limits from x;
 * MeetsCoulombConditions then tests row by row and stops at the first failure, while
 * FrictionRowsOver only counts rows beyond their limit.
 */
#include "support/CoulombConditions.h"

#include <algorithm>
#include <cmath>

namespace
{
// A bound of this size or beyond, infinity included, counts as no bound and is never taken as
// reached.
constexpr double Unbounded = 1.7e308;

double MaxAbs(const std::vector<double>& v)
{
    double r = 0;
    // std::max keeps r when the element is NaN, so NaN entries do not show in the result; an empty
    // vector gives 0.
    for (double e : v)
        r = std::max(r, std::fabs(e));
    return r;
}
} // namespace

void CoulombBounds(const CoulombProblem& p, const std::vector<double>& x, std::vector<double>& lo,
                   std::vector<double>& hi)
{
    lo = p.lo;
    hi = p.hi;
    for (int i = 0; i < p.m; ++i)
    {
        if (p.links[i] < 0)
            continue;
        // With a coefficient of 0.5 and a normal force of -10 the bounds become -5 and 5; the
        // row's given lo is not used.
        hi[i] = std::fabs(p.hi[i] * x[p.links[i]]);
        lo[i] = -hi[i];
    }
}

::testing::AssertionResult MeetsCoulombConditions(const CoulombProblem& p, const std::vector<double>& x,
                                                  double relative, bool frictionSlip)
{
    std::vector<double> lo, hi;
    CoulombBounds(p, x, lo, hi);
    const double xMax = MaxAbs(x);
    const double tolX = relative * xMax;
    const double tolW = relative * (MaxAbs(p.K) * xMax + MaxAbs(p.b));
    for (int i = 0; i < p.m; ++i)
    {
        double w = -p.b[i];
        for (int j = 0; j < p.m; ++j)
            w += p.K[std::size_t(i) * p.m + j] * x[j];
        // Written as a negated range test so that a NaN in x fails too.
        if (!(x[i] >= lo[i] - tolX && x[i] <= hi[i] + tolX))
            return ::testing::AssertionFailure()
                   << "row " << i << (p.links[i] >= 0 ? " (friction)" : "") << ": x " << x[i] << " outside ["
                   << lo[i] << ", " << hi[i] << "], largest force " << xMax;
        const bool atLower = lo[i] > -Unbounded && std::fabs(x[i] - lo[i]) <= tolX;
        const bool atUpper = hi[i] < Unbounded && std::fabs(x[i] - hi[i]) <= tolX;
        bool valid = true;
        // With both bounds reached, as for friction under zero normal force, w may have either
        // sign.
        if ((atLower && atUpper) || (p.links[i] >= 0 && !frictionSlip))
            valid = true;
        else if (atLower)
            valid = w >= -tolW;
        else if (atUpper)
            valid = w <= tolW;
        else
            valid = std::fabs(w) <= tolW;
        if (!valid)
            return ::testing::AssertionFailure()
                   << "row " << i << (p.links[i] >= 0 ? " (friction)" : "") << ": x " << x[i] << " in ["
                   << lo[i] << ", " << hi[i] << "] with w " << w << " (tolerance " << tolW << ")";
    }
    return ::testing::AssertionSuccess();
}

int FrictionRowsOver(const CoulombProblem& p, const std::vector<double>& x, double fraction)
{
    const double limit = fraction * MaxAbs(x);
    int count = 0;
    for (int i = 0; i < p.m; ++i)
    {
        // Counts by excess: with a limit of 1, a force of 6 against a bound of 5.5 passes.
        if (p.links[i] >= 0 && std::fabs(x[i]) - std::fabs(p.hi[i] * x[p.links[i]]) > limit)
            ++count;
    }
    return count;
}
