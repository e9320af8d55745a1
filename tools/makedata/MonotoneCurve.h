#pragma once

#include "MeshBuilder.h"

#include <vector>

/// A smooth curve through points of increasing x that never overshoots them (monotone cubic Hermite
/// interpolation after Fritsch and Carlson), so that a roof line drawn through a few heights stays
/// between those heights. Outside the points the end values hold.
class MonotoneCurve
{
public:
    explicit MonotoneCurve(std::vector<Point2> points);
    double operator()(double x) const;

private:
    std::vector<Point2> points;
    std::vector<double> tangents;
};
