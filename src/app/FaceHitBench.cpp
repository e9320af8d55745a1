/*
 * Finds where the two bodies cross, marks the crossing faces and takes one impact point and normal
 * for the overlap. Refresh writes the count, the face marks, the point and the normal. Draw only
 * reads them, so it shows the poses as of the last Refresh. The query and the impact marker are
 * made on first use and serve every later Refresh until Release drops them with the holders.
 */
#include "app/FaceHitBench.h"

#include "body/Body.h"
#include "foundation/Math.h"
#include "renderer/Renderer.h"

namespace
{

constexpr double White[4] = {1.0, 1.0, 1.0, 1.0};
constexpr double Black[4] = {0.0, 0.0, 0.0, 1.0};
constexpr double FaintBlack[4] = {0.0, 0.0, 0.0, 0.2};
constexpr double SeeThrough[4] = {1.0, 1.0, 1.0, 0.2};
constexpr double Blue[4] = {0.0, 0.0, 1.0, 1.0};
constexpr double FaintBlue[4] = {0.0, 0.0, 1.0, 0.2};

/// The faces of the holder's surface with the given mark, at its live pose.
void DrawMarkedFaces(Renderer* renderer, MeshBase* holder, int32_t mark)
{
    if (!holder || !holder->surface)
        return;
    renderer->SetModelMatrix(holder->GetTransform(UnsetValue));
    renderer->DrawSurface(holder->surface.get(), mark);
}

} // namespace

FaceHitBench::FaceHitBench() : MeshPairBench("karambo - test 3", true, true, 25, 25) {}

void FaceHitBench::Release()
{
    // The query was made from the holders' raw pointers, so it must go before the base class lets
    // the holders go.
    query = nullptr;
    impact = nullptr;
    impactPoint = {};
    impactNormal = {};
    MeshPairBench::Release();
}

int32_t FaceHitBench::Refresh()
{
    if (!holders[0] || !holders[1])
        return count = 0;
    if (!query)
        query = new CollisionQuery(holders[0], holders[1], 0.001);
    if (!impact)
        impact = new MeshImpact;
    count = query->Run();
    if (count < 1)
    {
        query->MarkHitFaces(true, true, 0);
        query->MarkHitFaces(false, true, 0);
        impactPoint = {};
        impactNormal = {};
        return count;
    }
    query->MarkHitFaces(true, true, 1);
    query->MarkHitFaces(false, true, 1);
    // The casts hold because the constructor asks the base class for bodies as holders.
    ImpactPointAndNormal(*query, static_cast<Body*>(owners[0].get()), static_cast<Body*>(owners[1].get()),
                         impactPoint, impactNormal, true, false);
    return count;
}

void FaceHitBench::Draw(Renderer* renderer)
{
    renderer->FlushParts();
    const bool hits = count >= 1;
    if (hits)
    {
        renderer->SetLighting(true);
        for (MeshBase* holder : holders)
            DrawMarkedFaces(renderer, holder, 1);
        for (MeshBase* holder : holders)
            if (holder)
            {
                holder->DrawOrientedBox(renderer, UnsetValue);
                holder->DrawBoundingBox(renderer, UnsetValue);
            }
        renderer->SetLineColour(FaintBlack);
        for (MeshBase* holder : holders)
            if (holder)
                holder->DrawTreeBoxes(renderer, UnsetValue);
        renderer->SetLineColour(Black);
    }
    // With hits the unmarked faces come after the opaque marked ones, at alpha 0.2, so the
    // crossing stays visible through the hulls. Without hits every face has mark 0 and this pass
    // draws the whole of both meshes in plain white.
    renderer->SetLighting(hits);
    renderer->SetFillColour(hits ? SeeThrough : White);
    for (MeshBase* holder : holders)
        DrawMarkedFaces(renderer, holder, 0);
    renderer->SetFillColour(White);
    // A zero normal stands for no impact, so there is no separate flag to keep in step.
    if (impact && (impactNormal.x != 0.0 || impactNormal.y != 0.0 || impactNormal.z != 0.0))
    {
        impact->Set(impactPoint, impactNormal, impactNormal, 0.1, 4.0);
        renderer->SetLineColour(Blue);
        renderer->SetFillColour(FaintBlue);
        impact->Draw(renderer, MeshImpact::ContactPlane | MeshImpact::FrictionCone);
        renderer->SetFillColour(White);
        impact->Draw(renderer, MeshImpact::PointCube | MeshImpact::ImpulseArrow | MeshImpact::ReactionArrow);
        renderer->SetLineColour(Black);
    }
    DrawHovered(renderer);
}
