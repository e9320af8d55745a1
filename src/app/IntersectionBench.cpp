/*
 * Sweeps one side of A into a solid, cuts a copy of B along the crossing with it and turns the
 * crossing curve into a surface. Refresh works in two stages, each with its own query: A against B
 * decides whether anything is built, then the copy against the solid supplies the hits for the
 * cutting. The sweep and the copy are either both present or both null when Refresh returns, and
 * Draw uses that to choose between the result and the plain holders.
 */
#include "app/IntersectionBench.h"

#include "body/CollisionQuery.h"
#include "body/IntersectionTools.h"
#include "foundation/Math.h"
#include "geometry/Generators.h"
#include "renderer/Renderer.h"

namespace
{

constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};
constexpr double Black[4] = {0.0, 0.0, 0.0, 1.0};
constexpr double FaintBlack[4] = {0.0, 0.0, 0.0, 0.2};
/// Faces found inside the other mesh.
constexpr double Inside[4] = {1.0, 0.35, 0.35, 1.0};

void DrawBoxes(Renderer* renderer, MeshBase* mesh)
{
    if (!mesh)
        return;
    mesh->DrawOrientedBox(renderer, UnsetValue);
    mesh->DrawBoundingBox(renderer, UnsetValue);
    renderer->SetLineColour(FaintBlack);
    mesh->DrawTreeBoxes(renderer, UnsetValue);
    renderer->SetLineColour(Black);
}

} // namespace

IntersectionBench::IntersectionBench() : MeshPairBench("karambo - test 4", false, false, 16, 10) {}

void IntersectionBench::Release()
{
    sweep = nullptr;
    copy = nullptr;
    firstCount = 0;
    MeshPairBench::Release();
}

Matrix4 IntersectionBench::SweepFrame()
{
    const Vector3 n = Normalize(Vector3{-1.0, 0.5, 0.5});
    Vector3 u;
    PerpendicularBasis(n, &u, nullptr);
    // FrameFromAxes holds the axes as columns (world to frame); its transpose takes frame to world.
    return Transpose(FrameFromAxes(n, u));
}

Vector3 IntersectionBench::SweepOffset() const
{
    if (!holders[0])
        return {};
    // With row vectors the left factor acts first: (0, 5, 0) picks five times the frame's second
    // row, which A's transform then turns. Being a direction, it takes no translation.
    return TransformDirection(Vector3{0.0, SweepLength, 0.0}, SweepFrame() * holders[0]->transform);
}

int32_t IntersectionBench::Refresh()
{
    count = 0;
    firstCount = 0;
    MeshBase* a = holders[0];
    MeshBase* b = holders[1];
    if (a && b)
    {
        CollisionQuery first(a, b, 0.001);
        firstCount = first.Run();
    }
    if (firstCount < 1)
    {
        sweep = nullptr;
        copy = nullptr;
        return count;
    }

    // The side of A turned away from the sweep: the faces whose normal points against the sweep axis
    // (A's surface coordinates), placed by A's transform.
    const Vector3 axis = TransformDirection(UnitY, SweepFrame());
    const Ptr<Surface> side = CreateFacingSurface(a->surface.get(), axis, &a->transform);
    const Ptr<Surface> solid = ExtrudeSurface(side.get(), SweepOffset(), false, true);
    sweep = new Mesh;
    sweep->SetSurface(solid.get(), 0.5, 10);
    // Made afresh from B each time, because the steps below cut and mark its faces; B itself stays
    // whole for the next Refresh.
    copy = new Mesh(*static_cast<Mesh*>(owners[1].get()), true);

    CollisionQuery second(copy.get(), sweep.get(), 0.001);
    count = second.Run();
    if (count < 1)
    {
        sweep = nullptr;
        copy = nullptr;
        return count;
    }
    // The next two calls take no arguments and build on what the collecting step left, so these
    // three must stay in this order. They also come before CutFaces, which changes the copy's
    // faces.
    second.CollectIntersectionPoints();
    ChainIntersectionLoops();
    const Ptr<Surface> deformation = BuildIntersectionSurface();
    second.MarkHitFaces(true, false, -1);
    CutFaces(second, true);
    MarkInsideFaces(second, true, false, nullptr);
    const Matrix4 identity;
    // The solid is replaced last: the query still refers to the sweep, and the inside test needs
    // its closed volume, which the intersection surface no longer offers.
    sweep->SetSurface(deformation.get(), 0.5, 10, &identity);
    return count;
}

void IntersectionBench::Draw(Renderer* renderer)
{
    renderer->FlushParts();
    // Reached before any overlap, after Release and when either query found nothing.
    if (!sweep || !copy)
    {
        renderer->SetLighting(false);
        for (MeshBase* holder : holders)
            if (holder)
                holder->Draw(renderer, UnsetValue, 0);
    }
    else
    {
        // D unlit: its outside faces and, coloured, those inside X; the cut-away originals (mark -1)
        // are left out.
        renderer->SetLighting(false);
        if (copy->surface)
        {
            renderer->SetModelMatrix(copy->GetTransform(UnsetValue));
            renderer->DrawSurface(copy->surface.get(), 0);
            renderer->SetFillColour(Inside);
            renderer->DrawSurface(copy->surface.get(), 1);
            renderer->SetFillColour(White);
        }
        renderer->SetLighting(true);
        sweep->Draw(renderer, UnsetValue, 0);
        renderer->FlushParts();
        DrawBoxes(renderer, copy.get());
        DrawBoxes(renderer, sweep.get());
    }
    DrawHovered(renderer);
}
