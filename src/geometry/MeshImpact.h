#pragma once

#include "foundation/Matrix4.h"
#include "foundation/Ptr.h"
#include "foundation/RefCounted.h"
#include "foundation/Vector3.h"
#include "geometry/Surface.h"

#include <cstdint>

class Renderer;

/// A marker that shows one impact: the contact plane, the friction cone around the contact normal, a
/// small cube at the contact point and arrows for the impulse and its reaction.
///
/// The glyphs are three unit surfaces built once; every Draw places them with model matrices, so one
/// marker serves any number of impacts (Set, then Draw, per impact).
class MeshImpact : public RefCounted
{
public:
    /// Bits of the parts argument of Draw.
    enum Part : int32_t
    {
        ContactPlane = 1,
        FrictionCone = 2,
        PointCube = 4,
        ImpulseArrow = 8,
        ReactionArrow = 16,
        AllParts = 31,
    };

    /// Builds the plate, cone and arrow surfaces. A failure is logged as
    /// "... MeshImpact::MeshImpact failed"; the surfaces built until then stay, the others are null.
    MeshImpact();
    MeshImpact(const MeshImpact&) = delete;
    MeshImpact& operator=(const MeshImpact&) = delete;
    ~MeshImpact() override = default;

    /// Stores the impact to show: contact point (m), contact normal, impulse received by the first body
    /// (its length, in the caller's units, scales the arrows), the friction coefficient the cone shows
    /// and the marker size (m).
    void Set(const Vector3& point_, const Vector3& normal_, const Vector3& impulse_, double coneSlope_,
             double size_);

    /// Draws the parts selected by the Part bits, each as Renderer::SetModelMatrix followed by
    /// Renderer::DrawSurface (mark 0), in the order plane, cone (twice: both sides of the plane), cube,
    /// impulse arrow, reaction arrow. Nothing without a renderer; a part whose surface is missing is
    /// skipped.
    void Draw(Renderer* renderer, int32_t parts);

    /// The rotation that carries the x axis onto direction (normalised; zero counts as +x), its second
    /// axis along normalise(direction × up) with up = +z, or × +y when that product is zero, combined
    /// with the translation to origin (row vectors).
    static Matrix4 Frame(const Vector3& direction, const Vector3& origin);

    Ptr<Surface> plate;      ///< unit cube: the contact plane and the point cube
    Ptr<Surface> cone;       ///< unit cone, apex at z = -0.5, base of radius 1 at +0.5: the friction cone
    Ptr<Surface> arrow;      ///< shaft and head along +z from 0 to 1: the impulse arrows
    Vector3 point;           ///< contact point (m)
    Vector3 normal = UnitX;  ///< contact normal
    Vector3 impulse = UnitX; ///< impulse received by the first body; the arrows are |impulse|·size long
    double coneSlope = 1.0;  ///< tangent of the cone's half-angle: the friction coefficient shown
    double size = 2.0;       ///< marker size (m): side of the contact plane, twice the cone's slant length
};
