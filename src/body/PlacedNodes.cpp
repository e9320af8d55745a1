/*
 * Derives a query's frames and axis products from its placements and bToA, which must be set
 * before PrepareFrames runs.
 */
#include "body/PlacedNodes.h"

namespace collision
{

BoxFrame FrameOf(const Matrix4& m)
{
    BoxFrame frame;
    for (int i = 0; i < 3; ++i)
    {
        const Vector3 row{m.m[i][0], m.m[i][1], m.m[i][2]};
        frame.axes[i] = Normalize(row);
        // Row (0, 2, 0) gives axis (0, 1, 0) and scale 2.
        frame.scale[i] = Length(row);
    }
    return frame;
}

void PrepareFrames(PairQuery& query)
{
    query.frameA = FrameOf(query.placementA);
    query.frameB = FrameOf(query.placementB);
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            query.r[i][j] = Dot(query.frameA.axes[i], query.frameB.axes[j]);
            // The guard keeps rounding from separating boxes on the near-zero cross product of
            // almost parallel axes.
            query.absR[i][j] = std::fabs(query.r[i][j]) + ParallelAxesGuard;
            query.absBToA[i][j] = std::fabs(query.bToA.m[i][j]);
        }
    }
}

} // namespace collision
