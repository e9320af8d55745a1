/*
 * Turns a list of points into one tangent per point when constructed, then evaluates a cubic
 * between two neighbouring points on each call. The constructor does all the checking, so the call
 * operator relies on two or more points with strictly increasing x.
 */
#include "MonotoneCurve.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

MonotoneCurve::MonotoneCurve(std::vector<Point2> points_) : points(std::move(points_))
{
    const size_t n = points.size();
    if (n < 2)
        throw std::runtime_error("a curve needs two points");
    std::vector<double> slopes(n - 1);
    for (size_t i = 0; i + 1 < n; ++i)
    {
        const double dx = points[i + 1].x - points[i].x;
        if (dx <= 0.0)
            throw std::runtime_error("curve points must have increasing x");
        slopes[i] = (points[i + 1].y - points[i].y) / dx;
    }
    tangents.assign(n, 0.0);
    tangents[0] = slopes[0];
    tangents[n - 1] = slopes[n - 2];
    // Where the slope changes sign or is flat on one side the tangent is 0; otherwise slopes 1 and
    // 3 give 2.
    for (size_t i = 1; i + 1 < n; ++i)
        tangents[i] = slopes[i - 1] * slopes[i] <= 0.0 ? 0.0 : 0.5 * (slopes[i - 1] + slopes[i]);
    // Limit the tangents so that each piece stays monotone.
    for (size_t i = 0; i + 1 < n; ++i)
    {
        if (slopes[i] == 0.0)
        {
            tangents[i] = tangents[i + 1] = 0.0;
            continue;
        }
        const double a = tangents[i] / slopes[i];
        const double b = tangents[i + 1] / slopes[i];
        const double h = std::hypot(a, b);
        // Both tangents shrink together: a = 4, b = 3 gives h = 5 and becomes 2.4 and 1.8.
        if (h > 3.0)
        {
            tangents[i] = 3.0 * a / h * slopes[i];
            tangents[i + 1] = 3.0 * b / h * slopes[i];
        }
    }
}

double MonotoneCurve::operator()(double x) const
{
    if (x <= points.front().x)
        return points.front().y;
    if (x >= points.back().x)
        return points.back().y;
    const auto upper = std::upper_bound(points.begin(), points.end(), x,
                                        [](double value, const Point2& p) { return value < p.x; });
    // For x strictly inside the range, the first point beyond x has a predecessor, so i and i + 1
    // are both valid.
    const size_t i = static_cast<size_t>(upper - points.begin()) - 1;
    const double h = points[i + 1].x - points[i].x;
    const double t = (x - points[i].x) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * points[i].y + (t3 - 2 * t2 + t) * h * tangents[i] +
           (-2 * t3 + 3 * t2) * points[i + 1].y + (t3 - t2) * h * tangents[i + 1];
}
