/*
 * Shows two intersecting meshes cut open along each other. Refresh runs a collision query and, if
 * the meshes meet, cuts copies of both and marks the faces that lie inside the other mesh. Draw
 * then picks faces by that mark, or draws the whole meshes when there are no copies. The two
 * copies are set and cleared together, so their presence is the sign of a contact.
 */
#include "app/CutFacesBench.h"

#include "body/CollisionQuery.h"
#include "body/IntersectionTools.h"
#include "foundation/Math.h"
#include "renderer/Renderer.h"

namespace
{

constexpr double Black[4] = {0.0, 0.0, 0.0, 1.0};
constexpr double FaintBlack[4] = {0.0, 0.0, 0.0, 0.2};

// Leaves the line colour black, which the next call relies on for its first two boxes.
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

// Draws just the faces carrying the given mark: after Refresh, 1 stands for inside the other mesh
// and 0 for outside.
void DrawFaces(Renderer* renderer, MeshBase* mesh, int32_t mark)
{
    if (!mesh || !mesh->surface)
        return;
    renderer->SetModelMatrix(mesh->GetTransform(UnsetValue));
    renderer->DrawSurface(mesh->surface.get(), mark);
}

} // namespace

CutFacesBench::CutFacesBench() : MeshPairBench("karambo - test 5", false, false, 16, 10) {}

void CutFacesBench::Release()
{
    // The copies go before the base class releases the originals, with which they share faces.
    copyA = nullptr;
    copyB = nullptr;
    MeshPairBench::Release();
}

int32_t CutFacesBench::Refresh()
{
    // Reset first, so that the early return for a missing mesh reports 0 pairs.
    count = 0;
    Mesh* a = static_cast<Mesh*>(owners[0].get());
    Mesh* b = static_cast<Mesh*>(owners[1].get());
    if (!a || !b)
    {
        copyA = nullptr;
        copyB = nullptr;
        return count;
    }
    // Kept to the end: the hit pairs live in lists that the last query alive releases.
    CollisionQuery first(a, b, 0.001);
    count = first.Run();
    if (count < 1)
    {
        copyA = nullptr;
        copyB = nullptr;
        return count;
    }
    // Cutting changes a mesh, so it is done on fresh copies and the originals stay whole for the
    // next refresh.
    copyA = new Mesh(*a, true);
    copyB = new Mesh(*b, true);
    // Not run: both take the first query's hit pairs, whose faces the copies share.
    CollisionQuery copyOfA(copyA.get(), b, 0.001);
    // Pairs B's copy with the original A, not with A's cut copy, so the first cut cannot affect
    // the second. The copy is the second mesh here, hence false in the calls below where the other
    // query passes true.
    CollisionQuery copyOfB(a, copyB.get(), 0.001);
    copyOfA.MarkHitFaces(true, false, -1);
    copyOfB.MarkHitFaces(false, false, -1);
    CutFaces(copyOfA, true);
    MarkInsideFaces(copyOfA, true, false, nullptr);
    CutFaces(copyOfB, false);
    MarkInsideFaces(copyOfB, false, false, nullptr);
    return count;
}

void CutFacesBench::Draw(Renderer* renderer)
{
    renderer->FlushParts();
    if (!copyA || !copyB)
    {
        renderer->SetLighting(false);
        for (MeshBase* holder : holders)
            if (holder)
                holder->Draw(renderer, UnsetValue, 0);
    }
    else
    {
        // A's copy: the faces inside B, lit; B's copy: its faces outside A, unlit; A itself, lit.
        renderer->SetLighting(true);
        DrawFaces(renderer, copyA.get(), 1);
        renderer->SetLighting(false);
        DrawFaces(renderer, copyB.get(), 0);
        renderer->SetLighting(true);
        holders[0]->Draw(renderer, UnsetValue, 0);
        // Flushed before the boxes are drawn over the surfaces.
        renderer->FlushParts();
        DrawBoxes(renderer, holders[0]);
        DrawBoxes(renderer, copyB.get());
    }
    DrawHovered(renderer);
}
