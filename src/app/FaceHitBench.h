#pragma once

#include "app/MeshPairBench.h"
#include "body/CollisionQuery.h"
#include "geometry/MeshImpact.h"

/// Test 3's bench: two bodies outside any world (A a superellipsoid of 25 × 25, B car000) whose
/// crossing faces are found and marked, with the impact point and normal of their overlap. The bodies'
/// poses are kept from one Create to the next.
class FaceHitBench : public MeshPairBench
{
public:
    FaceHitBench();

    void Release() override;
    /// Queries A against B: with hits the crossing faces of both get mark 1 and the impact point and
    /// normal are taken; without, every mark is 0 and point and normal are zero. Returns the hits.
    int32_t Refresh() override;
    void Draw(Renderer* renderer) override;

    Vector3 impactPoint;  ///< (m)
    Vector3 impactNormal; ///< unit, towards A; zero without an impact
    Ptr<CollisionQuery> query;
    Ptr<MeshImpact> impact;
};
