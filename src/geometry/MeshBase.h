#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Ptr.h"
#include "geometry/BoundingBox.h"
#include "geometry/BoxTree.h"
#include "geometry/Surface.h"

#include <cstdint>

class Renderer;

/// What every visible and collidable object has: a shared surface, a box tree over its faces and the
/// mesh transform that places the surface in the object's own frame (row vectors).
///
/// The virtual operations keep this declaration order (their slot numbers); Body, Car and MultiBody
/// override some of them. Drawing does nothing without a renderer, and needs a surface (Draw,
/// DrawPlain) or a tree (the outline operations). Every operation catches what is raised inside it and
/// logs "... MeshBase::<Operation> failed".
class MeshBase
{
public:
    static constexpr double DefaultMinSize = 0.5;     ///< (m)
    static constexpr int32_t DefaultLeafSize = 10;    ///< faces
    static constexpr int32_t MaxFileNameLength = 259; ///< characters; longer names are refused

    MeshBase() = default;
    /// Copies transform, minSize and leafSize. With deep set, the surface is copied and a new tree is
    /// built over the copy; otherwise surface and tree are shared with other.
    MeshBase(const MeshBase& other, bool deep = false);
    MeshBase& operator=(const MeshBase&) = delete;

    /// Slot 0. Loads the surface with the reader chosen by the extensions the file name contains
    /// (compared on a lower-cased copy), prepares it and builds a new tree. When loading fails the
    /// surface is released and the old tree stays. A given transform becomes the mesh transform in
    /// either case.
    virtual void SetSurface(const wchar_t* fileName, double minSize_, int32_t leafSize_,
                            const Matrix4* transform_ = nullptr);
    /// Slot 1. Takes surface (already prepared by the caller with Update) and builds a new tree over
    /// it; a surface without faces gets no tree.
    virtual void SetSurface(Surface* surface_, double minSize_, int32_t leafSize_,
                            const Matrix4* transform_ = nullptr);
    /// Slot 2. Sets the friction of every part whose shader name equals shaderName, ignoring the case
    /// of A-Z.
    virtual void SetPartFriction(const wchar_t* shaderName, double friction);
    /// Slot 3. Friction of the first part that holds the face; SurfacePart::Unset if none does.
    virtual double GetFaceFriction(int32_t face) const;
    /// Slot 4. The tree root's box in surface coordinates; a zero box without a tree.
    virtual BoundingBox GetBoundingBox() const;
    /// Slot 5. The mesh transform; a body returns its placement at time (s).
    virtual Matrix4 GetTransform(double time) const;
    /// Slot 6. Culls by the oriented root box, then hands every part to the renderer (or, for a surface
    /// without parts, draws the faces with mark option).
    virtual void Draw(Renderer* renderer, double time, int32_t option);
    /// Slot 7. The whole surface as one hidden "default" part: it only casts shadows.
    virtual void DrawPlain(Renderer* renderer, double time, int32_t option);
    /// Slot 8. The outline of the bottom of the root box and the vertical axis line.
    virtual void DrawFootprint(Renderer* renderer, double time);
    /// Slot 9. The world-aligned boxes around every leaf, depth first, left before right.
    virtual void DrawTreeBoxes(Renderer* renderer, double time);
    /// Slot 10. The world-aligned box around the placed root box.
    virtual void DrawBoundingBox(Renderer* renderer, double time);
    /// Slot 11. The placed root box itself.
    virtual void DrawOrientedBox(Renderer* renderer, double time);
    /// Slot 12. Nothing here; a car draws its tyre marks.
    virtual void DrawExtras(Renderer* renderer);

    /// Declared after the operations so that they keep their slot numbers. Releases the tree, then the
    /// surface.
    virtual ~MeshBase();

    Ptr<Surface> surface;               ///< the triangle mesh, shared with shallow copies
    Ptr<BoxTree> tree;                  ///< bounds of the surface's faces, surface coordinates
    Matrix4 transform;                  ///< places the surface in the object's frame (row vectors)
    double minSize = DefaultMinSize;    ///< a node whose longest extent is at most this is not split (m)
    int32_t leafSize = DefaultLeafSize; ///< a node with at most this many faces is not split

private:
    /// A tree over surface_, or none for a missing surface or one without faces.
    static Ptr<BoxTree> BuildTree(const Surface* surface_, double minSize_, int32_t leafSize_);
};
