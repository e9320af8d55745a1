#include "geometry/MeshImpact.h"

#include "foundation/Log.h"
#include "geometry/Generators.h"
#include "renderer/Renderer.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace
{

constexpr double QuarterTurn = std::numbers::pi / 2.0;
constexpr double HalfTurn = std::numbers::pi;

Ptr<Surface> Required(Ptr<Surface> surface)
{
    // The generators log their own failure; the marker then stops building.
    if (!surface)
        throw std::runtime_error("glyph surface");
    return surface;
}

/// Shaft 0.3 x 0.3 x 0.8 from z = 0 to 0.8 under a pointed head of radius 1 up to z = 1.
Ptr<Surface> BuildArrow()
{
    Ptr<Surface> arrow = new Surface;
    const Ptr<Surface> shaft = Required(CreateBoxSurface(0.3, 0.3, 0.8, 1, 1, 1, true));
    if (!arrow->Add(*shaft, Translation({0.0, 0.0, 0.4})))
        throw std::runtime_error("arrow shaft");
    const Ptr<Surface> head = Required(CreateConeSurface(0.001, 1.0, 0.2, 8, 1, false, true, false));
    if (!arrow->Add(*head, Translation({0.0, 0.0, 0.9})))
        throw std::runtime_error("arrow head");
    return arrow;
}

void DrawGlyph(Renderer* renderer, Surface* surface, const Matrix4& model)
{
    renderer->SetModelMatrix(model);
    renderer->DrawSurface(surface, 0);
}

} // namespace

MeshImpact::MeshImpact()
{
    Guarded(L"MeshImpact::MeshImpact",
            [&]
            {
                plate = Required(CreateBoxSurface(1.0, 1.0, 1.0, 1, 1, 1, true));
                cone = Required(CreateConeSurface(1.0, 0.001, 1.0, 16, 1, true, false, false));
                arrow = BuildArrow();
            });
}

void MeshImpact::Set(const Vector3& point_, const Vector3& normal_, const Vector3& impulse_,
                     double coneSlope_, double size_)
{
    point = point_;
    normal = normal_;
    impulse = impulse_;
    coneSlope = coneSlope_;
    size = size_;
}

Matrix4 MeshImpact::Frame(const Vector3& direction, const Vector3& origin)
{
    const Vector3 x = Normalize(direction);
    Vector3 y = Cross(x, UnitZ);
    if (y == Vector3())
        y = Cross(x, UnitY);
    y = Normalize(y);
    const Vector3 z = Cross(x, y);
    // Rows are the images of the axes (row vectors), the last one the translation.
    Matrix4 frame = Translation(origin);
    const Vector3 axes[3] = {x, y, z};
    for (int i = 0; i < 3; ++i)
    {
        frame.m[i][0] = axes[i].x;
        frame.m[i][1] = axes[i].y;
        frame.m[i][2] = axes[i].z;
    }
    return frame;
}

void MeshImpact::Draw(Renderer* renderer, int32_t parts)
{
    if (!renderer)
        return;
    Guarded(L"MeshImpact::Draw",
            [&]
            {
                const double s = size;
                const Matrix4 normalFrame = Frame(normal, point);
                const Matrix4 impulseFrame = Frame(impulse, point);
                // The glyphs' own axis is z; a quarter turn about y lays it along the frame's x axis.
                const Matrix4 alongX = RotationY(QuarterTurn);
                const Matrix4 turnedRound = RotationZ(HalfTurn);

                // A square plate of side s and thickness 0.01 s through the point, across the normal.
                if ((parts & ContactPlane) && plate)
                    DrawGlyph(renderer, plate.get(), Scaling({0.01 * s, s, s}) * normalFrame);

                // Apex at the point, slant length s/2, half-angle atan(coneSlope); once on each side.
                if ((parts & FrictionCone) && cone)
                {
                    const double halfAngle = std::atan(coneSlope);
                    const double axial = 0.5 * s * std::cos(halfAngle);
                    const double radial = 0.5 * s * std::sin(halfAngle);
                    const Matrix4 placed =
                        Translation({0.0, 0.0, 0.5}) * alongX * Scaling({axial, radial, radial});
                    DrawGlyph(renderer, cone.get(), placed * normalFrame);
                    DrawGlyph(renderer, cone.get(), placed * turnedRound * normalFrame);
                }

                if ((parts & PointCube) && plate)
                    DrawGlyph(renderer, plate.get(), Scaling({0.05 * s, 0.05 * s, 0.05 * s}) * impulseFrame);

                // Arrows |impulse| s long from the point, along the impulse and against it.
                const Matrix4 arrowScale = Scaling({0.03 * s, 0.03 * s, Length(impulse) * s});
                if ((parts & ImpulseArrow) && arrow)
                    DrawGlyph(renderer, arrow.get(), arrowScale * alongX * impulseFrame);
                if ((parts & ReactionArrow) && arrow)
                    DrawGlyph(renderer, arrow.get(), arrowScale * alongX * turnedRound * impulseFrame);
            });
}
