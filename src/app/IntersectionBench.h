#pragma once

#include "app/MeshPairBench.h"
#include "foundation/Matrix4.h"
#include "geometry/Mesh.h"

/// Test 4's bench: when A and B overlap, one side of A swept into a solid X reaches into a deep copy D
/// of B; the curve where X crosses D becomes a surface of its own (part "deformation"), which X then
/// shows, and D's faces are cut along the crossing and those inside X marked 1.
///
/// The side and the sweep come from the fixed direction n = normalise(−1, 0.5, 0.5) and the frame built
/// on it: with u the first vector of PerpendicularBasis (n), the frame FrameFromAxes (n, u) has u as its
/// second axis, which for n points mostly along −y, from A's start towards B's. X is the side of A that
/// faces away from u (the faces whose normal m has m·u < 0), placed by A's transform, extruded by
/// 5 · u turned by A's placement and capped: the volume A sweeps on a 5 m push along u. Its outside
/// faces keep pointing outwards.
class IntersectionBench : public MeshPairBench
{
public:
    /// Length of the sweep (m).
    static constexpr double SweepLength = 5.0;

    IntersectionBench();

    void Release() override;
    /// Queries A against B; with hits builds X and D and queries D against X; with hits again builds
    /// the intersection surface, cuts and classifies D's faces and gives X the intersection surface.
    /// Without either set of hits X and D are released. Returns the hits of D against X (0 without).
    int32_t Refresh() override;
    void Draw(Renderer* renderer) override;

    /// The frame of the sweep in A's surface coordinates (row vectors: its rows are n, u and n × u).
    static Matrix4 SweepFrame();
    /// The sweep vector for holder A as placed now (world, m).
    Vector3 SweepOffset() const;

    int32_t firstCount = 0; ///< hits of A against B in the last Refresh
    Ptr<Mesh> sweep;        ///< X: the swept side of A, then the intersection surface
    Ptr<Mesh> copy;         ///< D: deep copy of B, cut and marked
};
