/*
 * Keeps the poses of two holders, builds their meshes and turns cursor rays into picks, moves and
 * turns. The arrays position and orientation are the master copy of the poses; ApplyPose carries
 * them over to the holder, so each change here ends with it. Create builds both holders and calls
 * the derived class's Refresh once. MoveTo and Turn do not, so their caller must call Refresh
 * before the count and title match the new poses.
 */
#include "app/MeshPairBench.h"

#include "app/SceneBuilders.h"
#include "body/Body.h"
#include "body/Collision.h"
#include "foundation/Math.h"
#include "foundation/Matrix4.h"
#include "geometry/Generators.h"
#include "geometry/Mesh.h"
#include "renderer/Renderer.h"

#include <cmath>
#include <cstdio>

namespace
{

constexpr Vector3 StartPositions[MeshPairBench::HolderCount] = {{0.0, 2.0, 0.0}, {0.0, -2.0, 0.0}};

} // namespace

MeshPairBench::MeshPairBench(const char* title_, bool holdersAreBodies_, bool keepsPoses_, int32_t segments_,
                             int32_t rings_)
    : title(title_), holdersAreBodies(holdersAreBodies_), keepsPoses(keepsPoses_), segments(segments_),
      rings(rings_)
{
}

MeshPairBench::~MeshPairBench() = default;

void MeshPairBench::Create(const std::wstring& moduleDir)
{
    Release();
    // A bench that keeps its poses gets the starting ones on its first Create only; the others get
    // them on each Create.
    if (!keepsPoses || !posed)
        for (int32_t i = 0; i < HolderCount; ++i)
        {
            position[i] = StartPositions[i];
            orientation[i] = Quaternion();
        }
    posed = true;

    const Ptr<Surface> ellipsoid = CreateEllipsoidSurface(0.5, 0.75, 1.0, 5.0, segments, rings, true);
    const std::wstring carFile = DataFile(moduleDir, Car000File);
    for (int32_t i = 0; i < HolderCount; ++i)
    {
        MeshBase* holder = nullptr;
        if (holdersAreBodies)
        {
            Body* body = new Body(nullptr);
            // The counted reference in owners keeps the object alive; holders has a raw pointer to
            // the same object for use as a mesh.
            owners[i] = body;
            holder = body;
        }
        else
        {
            Mesh* mesh = new Mesh;
            owners[i] = mesh;
            holder = mesh;
        }
        holders[i] = holder;
        if (i == 0)
            holder->SetSurface(ellipsoid.get(), 0.0, MeshBase::DefaultLeafSize);
        else
            holder->SetSurface(carFile.c_str(), MeshBase::DefaultMinSize, MeshBase::DefaultLeafSize);
        ApplyPose(i);
    }
    hovered = NoHolder;
    Refresh();
}

void MeshPairBench::Release()
{
    for (int32_t i = 0; i < HolderCount; ++i)
    {
        // The raw pointer is cleared first, so that it does not outlive the reference behind it.
        holders[i] = nullptr;
        owners[i] = nullptr;
    }
    hovered = NoHolder;
    count = 0;
}

std::string MeshPairBench::StatusTitle() const
{
    if (count < 1)
        return title;
    char text[128];
    // A title too long for the buffer is cut at 127 characters, not written past the end.
    std::snprintf(text, sizeof(text), "%s: %d collisions", title.c_str(), count);
    return text;
}

MeshBase* MeshPairBench::Holder(int32_t i) const
{
    return i >= 0 && i < HolderCount ? holders[i] : nullptr;
}

void MeshPairBench::ApplyPose(int32_t i)
{
    MeshBase* holder = Holder(i);
    if (!holder)
        return;
    if (holdersAreBodies)
    {
        // A body outside any world is drawn and tested at its live pose; the initial state follows.
        Body* body = static_cast<Body*>(owners[i].get());
        body->position = position[i];
        body->orientation = orientation[i];
        body->UpdateDerived();
        body->SetPosition(position[i]);
        body->SetRotation(QuatToEuler(orientation[i]));
    }
    else
        holder->transform = PoseMatrix(orientation[i], position[i]);
}

int32_t MeshPairBench::Pick(const Vector3& origin, const Vector3& direction)
{
    int32_t nearest = NoHolder;
    double nearestT = 0.0;
    for (int32_t i = 0; i < HolderCount; ++i)
    {
        if (!holders[i])
            continue;
        // A negative t counts as no hit.
        const double t = RayCastMesh(origin, direction, holders[i], false);
        // B, the later holder, wins a tie.
        if (t >= 0.0 && (nearest == NoHolder || t <= nearestT))
        {
            nearest = i;
            nearestT = t;
        }
    }
    hovered = nearest;
    return nearest;
}

bool MeshPairBench::MoveTo(int32_t i, const Vector3& origin, const Vector3& direction)
{
    if (!Holder(i) || direction.z == 0.0)
        return false;
    // An eye at height 10 looking along z = -0.5 meets the plane at t = 20; from height -10 with z
    // = 0.5 it is 20 as well. With the eye above and the ray going up, t is negative and the move
    // is refused.
    const double t = -origin.z / direction.z;
    // A very small direction.z can make the quotient overflow to infinity, which would put the
    // holder at no usable position.
    if (!(t >= 0.0) || !std::isfinite(t))
        return false;
    position[i] = origin + direction * t;
    // The sum above can miss zero by a rounding error, so the height is set exactly.
    position[i].z = 0.0;
    ApplyPose(i);
    return true;
}

void MeshPairBench::Turn(int32_t i, const Quaternion& turn)
{
    if (!Holder(i))
        return;
    // Multiplying on the left applies the new turn after the present orientation, hence about
    // world axes. Normalising each time keeps rounding from building up over the many small turns
    // of a drag.
    orientation[i] = Normalize(turn * orientation[i]);
    ApplyPose(i);
}

void MeshPairBench::DrawHovered(Renderer* renderer) const
{
    if (MeshBase* holder = Holder(hovered))
        holder->DrawOrientedBox(renderer, UnsetValue);
}
