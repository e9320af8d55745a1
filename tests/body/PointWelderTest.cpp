#include "body/PointWelder.h"
#include "body/IntersectionTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// The welder gives every point the index WeldPoint's walk over all points gives, and leaves the same
// list behind: on clustered points (many within the distance of several others, in either order), on
// points along cell boundaries, with points that have no cell, and with a weld distance of 0.

namespace
{

struct Case
{
    const char* name;
    double distance; ///< (m)
    double spread;   ///< points drawn in a cube of this size (m)
    double snap;     ///< coordinates rounded to multiples of this (m), 0 for none: points on boundaries
    bool strange;    ///< also non-finite and enormous coordinates
};

std::vector<Vector3> Points(const Case& c, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-c.spread, c.spread);
    std::vector<Vector3> points;
    for (int32_t i = 0; i < 3000; ++i)
    {
        Vector3 p(coordinate(random), coordinate(random), coordinate(random));
        if (c.snap > 0.0)
            p = Vector3(std::round(p.x / c.snap) * c.snap, std::round(p.y / c.snap) * c.snap,
                        std::round(p.z / c.snap) * c.snap);
        points.push_back(p);
        if (c.strange && i % 97 == 0)
        {
            points.push_back(Vector3(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0));
            points.push_back(Vector3(1e300, p.y, p.z));
            points.push_back(Vector3(std::numeric_limits<double>::infinity(), p.y, p.z));
        }
        // A point again, and one just beyond the distance.
        if (i % 5 == 0)
            points.push_back(p);
        if (i % 7 == 0)
            points.push_back(p + Vector3(c.distance * 1.0000001, 0.0, 0.0));
    }
    return points;
}

class PointWelderCases : public testing::TestWithParam<Case>
{
};

TEST_P(PointWelderCases, GivesTheIndicesOfTheWalkOverEveryPoint)
{
    const Case& c = GetParam();
    PointWelder welder;
    for (uint32_t seed = 1; seed <= 3; ++seed)
    {
        Array<Vector3> walked;
        Array<Vector3> welded;
        // The welder is reused: nothing of an earlier run may stay behind.
        welder.Begin(welded, c.distance * c.distance);
        int32_t merged = 0;
        for (const Vector3& p : Points(c, seed))
        {
            const int32_t before = walked.count;
            const int32_t expected = WeldPoint(walked, p, c.distance * c.distance);
            const int32_t index = welder.Weld(welded, p);
            ASSERT_EQ(index, expected);
            merged += walked.count == before ? 1 : 0;
        }
        ASSERT_EQ(welded.count, walked.count);
        for (int32_t i = 0; i < walked.count; ++i)
            ASSERT_EQ(std::memcmp(&welded[i], &walked[i], sizeof(Vector3)), 0) << i;
        // The cases weld: a test in which no point met another proves nothing.
        EXPECT_GT(merged, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(PointWelderTest, PointWelderCases,
                         testing::Values(Case{"Clustered", 0.001, 0.02, 0.0, false},
                                         Case{"CellBoundaries", 0.001, 0.05, 0.0005, false},
                                         Case{"StrangeCoordinates", 0.01, 0.2, 0.0, true},
                                         Case{"ZeroDistance", 0.0, 0.01, 0.001, false}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(PointWelderTest, AListWeldedBeforeIsTakenOver)
{
    // Points already in the list when the welder begins are found like the new ones.
    Array<Vector3> points;
    points.Append(Vector3(1.0, 2.0, 3.0));
    points.Append(Vector3(-4.0, 0.5, 0.0));
    PointWelder welder;
    welder.Begin(points, 0.01 * 0.01);
    EXPECT_EQ(welder.Weld(points, Vector3(-4.0, 0.505, 0.0)), 1);
    EXPECT_EQ(welder.Weld(points, Vector3(1.0, 2.0, 3.02)), 2);
    EXPECT_EQ(points.count, 3);
}

} // namespace
