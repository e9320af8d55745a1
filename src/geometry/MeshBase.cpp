/*
 * Implements loading, copying, friction and drawing for a mesh that pairs a reference-counted
 * surface with a box tree over its faces. Either SetSurface overload or the copy constructor fills
 * the pair; the drawing operations then take the placement from the virtual GetTransform, cull by
 * the tree's root box and pass parts or lines to the renderer. The tree can be null while a
 * surface exists, and the surface can be null while an old tree remains, so code here tests the
 * one it uses. Bodies run inside Guarded, so a raised exception ends the operation without
 * reaching the caller.
 */
#include "geometry/MeshBase.h"

#include "assets/ASE.h"
#include "assets/KBX.h"
#include "assets/Read3DC.h"
#include "foundation/DataFileCheck.h"
#include "foundation/Log.h"
#include "geometry/Generators.h"
#include "geometry/OrientedBox.h"
#include "renderer/Renderer.h"

#include <cwchar>
#include <vector>

namespace
{

/// A mesh reader: on success surface holds a new surface and the result is true; on failure the
/// reference is empty.
using SurfaceReader = bool (*)(const wchar_t* path, Ptr<Surface>& surface);

// One row per format. The extension must be lower case because it is searched for in the lowered
// copy of the name; a row with capitals would never match.
struct ReaderEntry
{
    const wchar_t* extension; ///< lower case, searched anywhere in the lower-cased name
    SurfaceReader read;       ///< null: a known format that this build cannot read
};

/// Tried in this order; every entry whose extension the name contains is read, and the last reader
/// called decides. So "x.kbx/y.ase" is read by both, and the ".kbx" result counts.
constexpr ReaderEntry Readers[] = {
    {L".3dc", &Read3DC},
    {L".ase", &ReadASE},
    {L".kbx", &ReadKBX},
};

/// Lower case of A-Z only: extensions are plain ASCII, and the result must not depend on the locale.
void LowerAscii(wchar_t* text)
{
    for (; *text; ++text)
    {
        // Shifts by the distance from L'A': L'K' is 10 above it and becomes L'a' + 10, L'k'.
        // Digits, dots, separators and accented letters stay as they are.
        if (*text >= L'A' && *text <= L'Z')
            *text = static_cast<wchar_t>(*text - L'A' + L'a');
    }
}

Vector3 PlacePoint(const Vector3& p, const Matrix4& m)
{
    return TransformPoint(p, m).Xyz();
}

} // namespace

MeshBase::MeshBase(const MeshBase& other, bool deep)
{
    // An exception in here does not leave the constructor. A deep copy that fails then has the
    // transform and both limits but neither surface nor tree, since the members are assigned only
    // after the copying and building that can raise.
    Guarded(L"MeshBase::MeshBase",
            [&]
            {
                transform = other.transform;
                minSize = other.minSize;
                leafSize = other.leafSize;
                if (!deep)
                {
                    surface = other.surface;
                    tree = other.tree;
                    return;
                }
                if (!other.surface)
                    return;
                Ptr<Surface> copy = new Surface(*other.surface);
                // Built over the copy, not over other's surface, with the limits just taken from
                // other, so later changes to either surface cannot disturb the other mesh's tree.
                tree = BuildTree(copy.get(), minSize, leafSize);
                surface = copy;
            });
}

MeshBase::~MeshBase()
{
    tree = nullptr;
    surface = nullptr;
}

Ptr<BoxTree> MeshBase::BuildTree(const Surface* surface_, double minSize_, int32_t leafSize_)
{
    // BoxTree itself accepts a surface without faces and gives a root with a zero box. Returning
    // null instead makes Draw and DrawPlain skip culling rather than test that zero box.
    if (!surface_ || surface_->faces.count == 0)
        return nullptr;
    return new BoxTree(*surface_, minSize_, leafSize_);
}

void MeshBase::SetSurface(const wchar_t* fileName, double minSize_, int32_t leafSize_,
                          const Matrix4* transform_)
{
    // Lives outside the guarded lambda and is set only by its last statement, so an exception
    // anywhere inside leaves it false and the failure is still reported below.
    bool made = false;
    Guarded(L"MeshBase::SetSurface",
            [&]
            {
                minSize = minSize_;
                leafSize = leafSize_;
                if (transform_)
                    transform = *transform_;

                bool loaded = false;
                Ptr<Surface> read;
                // A null name runs no reader: the surface is released further down, the old tree
                // stays and no failure is reported.
                const size_t length = fileName ? std::wcslen(fileName) : 0;
                if (length > static_cast<size_t>(MaxFileNameLength))
                {
                    LogPrintf(L"MeshBase::SetSurface: file name of %d characters refused (at most %d)",
                              static_cast<int>(length), MaxFileNameLength);
                }
                else if (fileName)
                {
                    // Room for the longest accepted name: 259 characters and the terminator fill
                    // all 260 elements. The length check above is what guarantees that wcsncpy
                    // copies the terminator, which LowerAscii and wcsstr rely on.
                    wchar_t lowered[MaxFileNameLength + 1];
                    std::wcsncpy(lowered, fileName, MaxFileNameLength + 1);
                    LowerAscii(lowered);
                    for (const ReaderEntry& entry : Readers)
                    {
                        if (!std::wcsstr(lowered, entry.extension))
                            continue;
                        // Skipping with continue keeps the result of an earlier matching entry. No
                        // row of Readers has a null reader at present, so this serves only a
                        // format added without one.
                        if (!entry.read)
                        {
                            LogPrintf(L"MeshBase::SetSurface: no reader for %ls files (\"%ls\")",
                                      entry.extension, fileName);
                            continue;
                        }
                        // The name as given: file systems here tell upper from lower case.
                        loaded = entry.read(fileName, read);
                    }
                }

                // Whatever happens below, the old surface is gone: on a failure, the tree building's
                // included, the object is left without one (the old tree stays).
                surface = nullptr;
                if (loaded && read)
                {
                    read->Update(Surface::UpdateAll);
                    // Replaces the old tree even when the new surface has no faces; the tree is
                    // then null.
                    tree = BuildTree(read.get(), minSize, leafSize);
                    surface = read;
                }
                made = surface != nullptr;
            });
    // Scenes refuse to run without a file they need; the reader's own line says less.
    if (!made && fileName)
        ReportDataFileFailure(fileName);
}

void MeshBase::SetSurface(Surface* surface_, double minSize_, int32_t leafSize_, const Matrix4* transform_)
{
    Guarded(L"MeshBase::SetSurface",
            [&]
            {
                minSize = minSize_;
                leafSize = leafSize_;
                if (transform_)
                    transform = *transform_;
                // Building comes before both assignments, so if it raises, the old surface and old
                // tree remain a matching pair, though the limits and transform are already the new
                // ones. A null surface_ clears both.
                tree = BuildTree(surface_, minSize, leafSize);
                surface = surface_;
            });
}

void MeshBase::SetPartFriction(const wchar_t* shaderName, double friction)
{
    Guarded(L"MeshBase::SetPartFriction",
            [&]
            {
                if (!shaderName || !surface)
                    return;
                // The parts belong to the surface, so the new friction also shows in every mesh
                // that shares it through a shallow copy. No match changes nothing.
                for (SurfacePart& part : surface->parts)
                {
                    if (part.ShaderNameEquals(shaderName, true))
                        part.friction = friction;
                }
            });
}

double MeshBase::GetFaceFriction(int32_t face) const
{
    // Unset is also the value returned when the lambda raises, so a caller cannot tell a failure
    // from a face that lies in no part.
    return Guarded(L"MeshBase::GetFaceFriction", SurfacePart::Unset,
                   [&]
                   {
                       if (!surface)
                           return SurfacePart::Unset;
                       for (const SurfacePart& part : surface->parts)
                       {
                           // Half-open range: firstFace 12 with faceCount 8 holds faces 12 to 19.
                           // The sum is taken in 64 bits so that it cannot overflow int32_t.
                           if (part.firstFace <= face &&
                               face < static_cast<int64_t>(part.firstFace) + part.faceCount)
                               return part.friction;
                       }
                       return SurfacePart::Unset;
                   });
}

BoundingBox MeshBase::GetBoundingBox() const
{
    return Guarded(L"MeshBase::GetBoundingBox", BoundingBox(),
                   [&] { return tree ? BoundingBox(tree->box) : BoundingBox(); });
}

Matrix4 MeshBase::GetTransform(double time) const
{
    // Independent of time here. The drawing operations call this virtually, so an override that
    // depends on time moves everything they draw.
    return transform;
}

void MeshBase::Draw(Renderer* renderer, double time, int32_t option)
{
    Guarded(L"MeshBase::Draw",
            [&]
            {
                if (!renderer || !surface)
                    return;
                const Matrix4 placement = GetTransform(time);
                // Without a tree there are no bounds to test, so the surface is submitted
                // unculled.
                if (tree)
                {
                    const OrientedBox bounds(tree->box, placement);
                    if (renderer->IsBoxOutside(&bounds))
                        return;
                }
                // Only this path uses option and sets the model matrix itself; with parts, the
                // placement goes along with each AddPart call.
                if (surface->parts.count == 0)
                {
                    renderer->SetModelMatrix(placement);
                    renderer->DrawSurface(surface.get(), option);
                    return;
                }
                for (const SurfacePart& part : surface->parts)
                    renderer->AddPart(surface.get(), placement, part);
            });
}

void MeshBase::DrawPlain(Renderer* renderer, double time, int32_t option)
{
    Guarded(L"MeshBase::DrawPlain",
            [&]
            {
                if (!renderer || !surface)
                    return;
                const Matrix4 placement = GetTransform(time);
                if (tree)
                {
                    const OrientedBox bounds(tree->box, placement);
                    if (renderer->IsBoxOutside(&bounds))
                        return;
                }
                // Stands in for the surface's own parts, which are ignored here along with their
                // settings; option has no effect either.
                const SurfacePart whole = WholeSurfacePart(*surface, true);
                renderer->AddPart(surface.get(), placement, whole);
            });
}

void MeshBase::DrawFootprint(Renderer* renderer, double time)
{
    Guarded(L"MeshBase::DrawFootprint",
            [&]
            {
                if (!renderer || !tree)
                    return;
                const Matrix4 placement = GetTransform(time);
                const OrientedBox bounds(tree->box, placement);
                if (renderer->IsBoxOutside(&bounds))
                    return;
                const Vector3 low = tree->box.Min();
                const Vector3 high = tree->box.Max();
                // The corners run round the rectangle, so joining each to the next draws its
                // sides; the modulo joins corner 3 back to corner 0 to close it.
                const Vector3 corners[4] = {PlacePoint({low.x, low.y, low.z}, placement),
                                            PlacePoint({high.x, low.y, low.z}, placement),
                                            PlacePoint({high.x, high.y, low.z}, placement),
                                            PlacePoint({low.x, high.y, low.z}, placement)};
                for (int i = 0; i < 4; ++i)
                    renderer->DrawLine(corners[i], corners[(i + 1) % 4]);
                // Runs through x = y = 0 of the surface's coordinates, not through the centre of
                // the box, so it is off-centre when the box is.
                renderer->DrawLine(PlacePoint({0.0, 0.0, low.z}, placement),
                                   PlacePoint({0.0, 0.0, high.z}, placement));
            });
}

void MeshBase::DrawTreeBoxes(Renderer* renderer, double time)
{
    Guarded(L"MeshBase::DrawTreeBoxes",
            [&]
            {
                if (!renderer || !tree)
                    return;
                const Matrix4 placement = GetTransform(time);
                // The world-aligned root box is the right one to cull by: it encloses the
                // world-aligned box of each leaf, whereas the oriented root box can be smaller
                // than what is drawn.
                const BoundingBox bounds(tree->box, placement);
                if (renderer->IsBoxOutside(&bounds))
                    return;
                // An explicit stack, so a deep tree cannot exhaust the call stack. The raw
                // pointers stay valid because tree holds the root and each node holds its
                // children.
                std::vector<const BoxTreeNode*> pending{tree.get()};
                while (!pending.empty())
                {
                    const BoxTreeNode* node = pending.back();
                    pending.pop_back();
                    if (node->IsLeaf())
                    {
                        const BoundingBox leaf(node->box, placement);
                        renderer->DrawLines(&leaf);
                        continue;
                    }
                    // Right first onto the stack, so that the left subtree is drawn first.
                    if (node->right)
                        pending.push_back(node->right.get());
                    if (node->left)
                        pending.push_back(node->left.get());
                }
            });
}

void MeshBase::DrawBoundingBox(Renderer* renderer, double time)
{
    Guarded(L"MeshBase::DrawBoundingBox",
            [&]
            {
                if (!renderer || !tree)
                    return;
                // Usually larger than the placed box: a unit cube turned 45 degrees about z gives
                // x and y extents of 0.707 + 0.707 = 1.414 and a z extent of 1.
                const BoundingBox bounds(tree->box, GetTransform(time));
                if (!renderer->IsBoxOutside(&bounds))
                    renderer->DrawLines(&bounds);
            });
}

void MeshBase::DrawOrientedBox(Renderer* renderer, double time)
{
    Guarded(L"MeshBase::DrawOrientedBox",
            [&]
            {
                if (!renderer || !tree)
                    return;
                // Keeps the root box's own axes under the placement, so it turns with the mesh
                // instead of growing to stay world-aligned.
                const OrientedBox bounds(tree->box, GetTransform(time));
                if (!renderer->IsBoxOutside(&bounds))
                    renderer->DrawLines(&bounds);
            });
}

// Empty rather than pure virtual, so that a class such as Mesh, which does not override it, can
// still be instantiated.
void MeshBase::DrawExtras(Renderer* renderer) {}
