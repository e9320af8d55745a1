#pragma once

#include "foundation/RefCounted.h"
#include "geometry/MeshBase.h"

/// A MeshBase held by counted references: the shared wheel mesh and the meshes that the test scenes
/// build and copy. (Body combines the same two bases in the other order.)
class Mesh : public MeshBase, public RefCounted
{
public:
    Mesh() = default;
    /// As MeshBase's copy: shares surface and tree, or copies them with deep set. The copy starts
    /// without references.
    Mesh(const Mesh& other, bool deep = false) : MeshBase(other, deep), RefCounted() {}
    ~Mesh() override;
};
