/*
 * Checks which glyphs a contact marker draws, in what order and where. A recording renderer
 * collects the calls, which are read back as pairs of a model matrix and a surface. The placement
 * tests then send points of the unit glyphs through those matrices and compare them with positions
 * worked out from the contact point, normal, impulse, slope and size. Edge cases are vertical and
 * zero directions, a zero impulse, missing glyph surfaces and a missing renderer.
 */
#include "geometry/MeshImpact.h"

#include "foundation/Math.h"
#include "support/RecordingRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{

/// One glyph as the renderer received it: the model matrix set just before the surface was drawn.
struct Glyph
{
    Surface* surface = nullptr;
    Matrix4 model;
};

/// The glyphs of one Draw; fails the test when a DrawSurface is not preceded by its SetModelMatrix or
/// uses a mark other than 0.
std::vector<Glyph> DrawnGlyphs(MeshImpact& marker, int32_t parts)
{
    RecordingRenderer renderer;
    marker.Draw(&renderer, parts);
    std::vector<Glyph> glyphs;
    const std::vector<RecordedCall>& calls = renderer.Calls();
    EXPECT_EQ(calls.size() % 2, 0u);
    // Steps over pairs of calls; the condition on i + 1 keeps the access inside the list even when
    // the count is odd and the check above has failed.
    for (size_t i = 0; i + 1 < calls.size(); i += 2)
    {
        EXPECT_EQ(calls[i].op, RendererOp::SetModelMatrix);
        EXPECT_EQ(calls[i + 1].op, RendererOp::DrawSurface);
        EXPECT_EQ(calls[i + 1].mark, 0);
        glyphs.push_back({calls[i + 1].surface, calls[i].matrix});
    }
    return glyphs;
}

Vector3 Place(const Vector3& p, const Matrix4& m)
{
    return TransformPoint(p, m).Xyz();
}

void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance = 1e-12)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

/// Extent of the surface's vertex positions along axis (0 x, 1 y, 2 z).
std::pair<double, double> Extent(const Surface& surface, int axis)
{
    // Start values beyond any real coordinate; a surface without vertices returns them unchanged,
    // with low above high.
    double low = 1e300;
    double high = -1e300;
    for (const SurfaceVertex& v : surface.vertices)
    {
        const double c = axis == 0 ? v.position.x : axis == 1 ? v.position.y : v.position.z;
        low = std::min(low, c);
        high = std::max(high, c);
    }
    return {low, high};
}

TEST(MeshImpactTest, PartBitsSelectTheGlyphsInDrawingOrder)
{
    MeshImpact marker;
    ASSERT_TRUE(marker.plate && marker.cone && marker.arrow);
    Surface* plate = marker.plate.get();
    Surface* cone = marker.cone.get();
    Surface* arrow = marker.arrow.get();
    // The bits are drawn from lowest to highest. Bit 1 draws the plate as the contact plane, 2 the
    // cone twice, 4 the plate again as the point cube, 8 and 16 one arrow each. So 28 = 4 + 8 + 16
    // gives plate, arrow, arrow.
    const struct
    {
        int32_t parts;
        std::vector<Surface*> surfaces;
    } cases[] = {
        {0, {}},
        {1, {plate}},
        {2, {cone, cone}},
        {3, {plate, cone, cone}},
        {4, {plate}},
        {8, {arrow}},
        {16, {arrow}},
        {28, {plate, arrow, arrow}},
        {31, {plate, cone, cone, plate, arrow, arrow}},
    };
    for (const auto& c : cases)
    {
        std::vector<Surface*> drawn;
        for (const Glyph& glyph : DrawnGlyphs(marker, c.parts))
            drawn.push_back(glyph.surface);
        EXPECT_EQ(drawn, c.surfaces) << "parts " << c.parts;
    }
}

TEST(MeshImpactTest, GlyphsArePlacedInTheNormalAndImpulseFrames)
{
    MeshImpact marker;
    const Vector3 point{1.0, -2.0, 0.5};
    const Vector3 normal{0.6, 0.8, 0.0};
    const Vector3 impulse{0.0, 0.3, 0.4}; // |J| = 0.5
    const double slope = 0.4;
    const double s = 3.0;
    marker.Set(point, normal, impulse, slope, s);
    const std::vector<Glyph> glyphs = DrawnGlyphs(marker, MeshImpact::AllParts);
    ASSERT_EQ(glyphs.size(), 6u);

    // Contact plane: thickness 0.01 s along the normal, side s across it, second axis along n × up.
    const Vector3 across = Normalize(Cross(normal, UnitZ));
    // The plate reaches from -0.5 to 0.5, so x = 0.5 lands half the thickness along the normal:
    // 0.005 * 3 = 0.015. Here across is (0.8, -0.6, 0), and the last axis is (0, 0, -1).
    const Matrix4& plane = glyphs[0].model;
    ExpectNear(Place({0.0, 0.0, 0.0}, plane), point);
    ExpectNear(Place({0.5, 0.0, 0.0}, plane), point + normal * (0.005 * s));
    ExpectNear(Place({0.0, 0.5, 0.0}, plane), point + across * (0.5 * s));
    ExpectNear(Place({0.0, 0.0, 0.5}, plane), point + Cross(normal, across) * (0.5 * s));

    // Friction cones: apex at the point, slant s/2 at half-angle atan(slope), one on each side.
    const double axial = 0.5 * s / std::sqrt(1.0 + slope * slope);
    // With s = 3 and slope 0.4 the axial length is 1.5 / sqrt(1.16), about 1.393, and the base
    // radius 0.4 times that, about 0.557; together they give the slant 1.5.
    for (int side = 0; side < 2; ++side)
    {
        const Matrix4& cone = glyphs[1 + side].model;
        const Vector3 axis = side == 0 ? normal : -normal;
        ExpectNear(Place({0.0, 0.0, -0.5}, cone), point);
        const Vector3 baseCentre = Place({0.0, 0.0, 0.5}, cone);
        ExpectNear(baseCentre, point + axis * axial);
        // Two rim points a quarter turn apart show that the base is round and square to the
        // normal.
        for (const Vector3& rim : {Vector3{1.0, 0.0, 0.5}, Vector3{0.0, 1.0, 0.5}})
        {
            const Vector3 radius = Place(rim, cone) - baseCentre;
            EXPECT_NEAR(Dot(radius, normal), 0.0, 1e-12);
            EXPECT_NEAR(Length(radius), axial * slope, 1e-12);
        }
    }

    // Point cube: edge 0.05 s, first axis along the impulse.
    const Matrix4& cube = glyphs[3].model;
    const Vector3 unitImpulse = Normalize(impulse);
    ExpectNear(Place({0.0, 0.0, 0.0}, cube), point);
    ExpectNear(TransformDirection(UnitX, cube), unitImpulse * (0.05 * s));
    EXPECT_NEAR(Length(TransformDirection(UnitY, cube)), 0.05 * s, 1e-12);
    EXPECT_NEAR(Dot(TransformDirection(UnitY, cube), unitImpulse), 0.0, 1e-12);

    // Arrows from the point, |J| s long, 0.03 s thick: along the impulse, then against it.
    for (int side = 0; side < 2; ++side)
    {
        const Matrix4& arrow = glyphs[4 + side].model;
        const double sign = side == 0 ? 1.0 : -1.0;
        ExpectNear(Place({0.0, 0.0, 0.0}, arrow), point);
        // The tip is the point plus three times the impulse, (1, -1.1, 1.7), and for the second
        // arrow (1, -2.9, -0.7).
        ExpectNear(Place({0.0, 0.0, 1.0}, arrow), point + impulse * (sign * s));
        const Vector3 thickness = TransformDirection(UnitX, arrow);
        EXPECT_NEAR(Length(thickness), 0.03 * s, 1e-12);
        EXPECT_NEAR(Dot(thickness, impulse), 0.0, 1e-12);
    }
}

TEST(MeshImpactTest, ConeSlopeIsTheTangentOfTheHalfAngle)
{
    MeshImpact marker;
    for (const double slope : {0.0, 0.5, 1.0})
    {
        // Size 2 gives the slant 1. At slope 1 the radius and the axial length are both about
        // 0.707, a half-angle of 45 degrees; at slope 0 the rim falls onto the axis.
        marker.Set({}, UnitY, UnitY, slope, 2.0);
        const std::vector<Glyph> glyphs = DrawnGlyphs(marker, MeshImpact::FrictionCone);
        ASSERT_EQ(glyphs.size(), 2u);
        const Vector3 apex = Place({0.0, 0.0, -0.5}, glyphs[0].model);
        const Vector3 baseCentre = Place({0.0, 0.0, 0.5}, glyphs[0].model);
        const Vector3 rim = Place({1.0, 0.0, 0.5}, glyphs[0].model);
        const double halfAngle = std::atan2(Length(rim - baseCentre), Length(baseCentre - apex));
        EXPECT_NEAR(halfAngle, std::atan(slope), 1e-12) << "slope " << slope;
        EXPECT_NEAR(Length(rim - apex), 1.0, 1e-12) << "slant length is half the size";
    }
}

TEST(MeshImpactTest, FramesAreRotationsAlsoForVerticalAndZeroDirections)
{
    // The first axis is the direction at unit length and the second is its cross product with up.
    // For a vertical direction that product is zero, so y takes the place of up. The lengths 3 and
    // 2 show that the size of the direction does not enter the frame.
    const struct
    {
        Vector3 direction;
        Vector3 firstAxis;
        Vector3 secondAxis;
    } cases[] = {
        {{3.0, 0.0, 0.0}, UnitX, {0.0, -1.0, 0.0}},  // x × up
        {{0.0, 0.0, 2.0}, UnitZ, {-1.0, 0.0, 0.0}},  // z × up is zero: z × y
        {{0.0, 0.0, -1.0}, -UnitZ, {1.0, 0.0, 0.0}}, // -z × y
        {{0.0, 0.0, 0.0}, UnitX, {0.0, -1.0, 0.0}},  // zero counts as +x
    };
    const Vector3 origin{4.0, 5.0, 6.0};
    for (const auto& c : cases)
    {
        const Matrix4 frame = MeshImpact::Frame(c.direction, origin);
        const Vector3 x = TransformDirection(UnitX, frame);
        const Vector3 y = TransformDirection(UnitY, frame);
        const Vector3 z = TransformDirection(UnitZ, frame);
        ExpectNear(x, c.firstAxis);
        ExpectNear(y, c.secondAxis);
        ExpectNear(z, Cross(x, y));
        // The value 1 rules out a mirrored frame, which would give -1 and turn the glyph's faces
        // inside out.
        EXPECT_NEAR(Dot(Cross(x, y), z), 1.0, 1e-12) << "right-handed";
        ExpectNear(Place({}, frame), origin);
    }
}

TEST(MeshImpactTest, ZeroImpulseGivesArrowsOfZeroLength)
{
    MeshImpact marker;
    const Vector3 point{0.5, 0.5, 0.5};
    marker.Set(point, UnitZ, Vector3(), 0.3, 4.0);
    const std::vector<Glyph> glyphs =
        DrawnGlyphs(marker, MeshImpact::ImpulseArrow | MeshImpact::ReactionArrow);
    ASSERT_EQ(glyphs.size(), 2u);
    // The glyphs are still drawn, but the tip falls onto the point: the zero direction gets a
    // valid frame and only the length is scaled to 0.
    for (const Glyph& glyph : glyphs)
        ExpectNear(Place({0.0, 0.0, 1.0}, glyph.model), point);
}

TEST(MeshImpactTest, NothingWithoutRendererAndMissingGlyphsAreSkipped)
{
    MeshImpact marker;
    marker.Draw(nullptr, MeshImpact::AllParts);
    Surface* plate = marker.plate.get();
    marker.cone = nullptr;
    marker.arrow = nullptr;
    std::vector<Surface*> drawn;
    for (const Glyph& glyph : DrawnGlyphs(marker, MeshImpact::AllParts))
        drawn.push_back(glyph.surface);
    // The plate appears twice, as contact plane and as point cube; both cones and both arrows are
    // left out.
    EXPECT_EQ(drawn, (std::vector<Surface*>{plate, plate}));
}

TEST(MeshImpactTest, GlyphSurfacesSpanTheirUnitShapes)
{
    MeshImpact marker;
    ASSERT_TRUE(marker.plate && marker.cone && marker.arrow);
    for (int axis = 0; axis < 3; ++axis)
    {
        const auto [low, high] = Extent(*marker.plate, axis);
        EXPECT_DOUBLE_EQ(low, -0.5);
        EXPECT_DOUBLE_EQ(high, 0.5);
    }
    EXPECT_EQ(Extent(*marker.cone, 2), std::make_pair(-0.5, 0.5));

    // The arrow runs along +z from 0 to 1: a thin shaft up to 0.8 under a head of radius 1.
    const auto [bottom, top] = Extent(*marker.arrow, 2);
    EXPECT_NEAR(bottom, 0.0, 1e-12);
    EXPECT_NEAR(top, 1.0, 1e-12);
    double shaftRadius = 0.0;
    double headRadius = 0.0;
    for (const SurfaceVertex& v : marker.arrow->vertices)
    {
        // The margin of 1e-9 counts head vertices at 0.8 as head even when rounding puts them
        // slightly lower. Shaft vertices at that height land there too, but are too close to the
        // axis to change the maximum.
        double& radius = v.position.z < 0.8 - 1e-9 ? shaftRadius : headRadius;
        radius = std::max(radius, std::hypot(v.position.x, v.position.y));
    }
    // The corners of a square with half side 0.15 are this far from the axis, about 0.212.
    EXPECT_NEAR(shaftRadius, 0.15 * std::numbers::sqrt2, 1e-12);
    EXPECT_NEAR(headRadius, 1.0, 1e-12);
}

} // namespace
