#pragma once

#include "app/MeshPairBench.h"
#include "geometry/Mesh.h"

/// Test 5's bench: when A and B overlap, deep copies of both are cut along the crossing of the two
/// meshes, and the faces of each copy that lie inside the other original are marked 1. The copies pair
/// with the other original in queries that reuse the hit pairs of the first query, as the copies have
/// the same faces.
class CutFacesBench : public MeshPairBench
{
public:
    CutFacesBench();

    void Release() override;
    /// Queries A against B; with hits makes and cuts the copies, else releases them. Returns the hits.
    int32_t Refresh() override;
    void Draw(Renderer* renderer) override;

    Ptr<Mesh> copyA;
    Ptr<Mesh> copyB;
};
