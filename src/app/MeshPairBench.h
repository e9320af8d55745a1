#pragma once

#include "foundation/Ptr.h"
#include "foundation/Quaternion.h"
#include "foundation/RefCounted.h"
#include "foundation/Vector3.h"

#include <cstdint>
#include <string>

class MeshBase;
class Renderer;

/// Two meshes that the user pushes into each other, and what a collision-detection bench computes
/// from their overlap: the logic of tests 3 to 5, without a window.
///
/// Holder 0 (A) is a superellipsoid with half sizes 0.5, 0.75, 1 and exponent 5, holder 1 (B) the car
/// mesh car000. They start at (0, 2, 0) and (0, −2, 0) with identity orientation. The user moves and
/// turns them (MoveTo, Turn), each change followed by Refresh, which recomputes the bench's result and
/// its title. Picking and dragging use world rays (eye and unit direction).
class MeshPairBench
{
public:
    static constexpr int32_t NoHolder = -1;
    static constexpr int32_t HolderCount = 2;

    virtual ~MeshPairBench();
    MeshPairBench(const MeshPairBench&) = delete;
    MeshPairBench& operator=(const MeshPairBench&) = delete;

    /// Makes both holders at their poses (the starting poses, unless the bench keeps the last ones)
    /// and refreshes.
    void Create(const std::wstring& moduleDir);
    /// Releases the holders and everything built from them.
    virtual void Release();
    /// Recomputes the bench's result from the holders' poses and returns the count shown in the title.
    virtual int32_t Refresh() = 0;
    /// The bench's drawing (within a frame).
    virtual void Draw(Renderer* renderer) = 0;

    /// The window title for the last Refresh: "<title>", or "<title>: %d collisions" with hits.
    std::string StatusTitle() const;

    /// Holder i (0 A, 1 B), null while released or out of range.
    MeshBase* Holder(int32_t i) const;
    /// The holder whose mesh the ray hits nearest (B on a tie), NoHolder if neither; it becomes the
    /// hovered holder.
    int32_t Pick(const Vector3& origin, const Vector3& direction);
    /// Puts holder i's centre where the ray meets the plane z = 0 from either side. False, changing
    /// nothing, for a ray along the plane or pointing away from it.
    bool MoveTo(int32_t i, const Vector3& origin, const Vector3& direction);
    /// Turns holder i by turn, about world axes through its centre.
    void Turn(int32_t i, const Quaternion& turn);

    int32_t hovered = NoHolder;          ///< holder under the cursor
    int32_t count = 0;                   ///< result of the last Refresh
    Vector3 position[HolderCount];       ///< centre of each holder (m)
    Quaternion orientation[HolderCount]; ///< holder to world

protected:
    /// title: the scene's title; holdersAreBodies: the holders are bodies outside any world (test 3)
    /// rather than plain meshes placed by their transforms; keepsPoses: a new Create starts where the
    /// last one ended; segments and rings: A's mesh.
    MeshPairBench(const char* title_, bool holdersAreBodies_, bool keepsPoses_, int32_t segments_,
                  int32_t rings_);

    /// Places holder i at its pose.
    void ApplyPose(int32_t i);
    /// Draws the hovered holder's oriented box.
    void DrawHovered(Renderer* renderer) const;

    std::string title;
    Ptr<RefCounted> owners[HolderCount]; ///< the holders' counted references
    MeshBase* holders[HolderCount] = {};

private:
    bool holdersAreBodies = false;
    bool keepsPoses = false;
    bool posed = false; ///< the poses have been set once
    int32_t segments = 0;
    int32_t rings = 0;
};
