/*
 * Joins two anchor points with a damped spring, each point fixed either in a body's axes or,
 * without a body, in the world. The constructor turns per-kilogram coefficients into totals;
 * ApplyForce then derives the pull from the anchors' current distance and relative velocity. Equal
 * and opposite forces are added to the bodies' accumulators, so other forces gathered there are
 * kept.
 */
#include "multibody/Spring.h"

#include "body/Body.h"
#include "foundation/Log.h"
#include "renderer/Renderer.h"

#include <algorithm>

namespace
{

/// World position (m) of a point given in body axes, or of a world point without body.
Vector3 WorldPoint(const Body* body, const Vector3& point)
{
    return body ? body->position + body->rotation * point : point;
}

Vector3 PointVelocityOf(const Body* body, const Vector3& point)
{
    // A world anchor counts as at rest.
    return body ? body->LocalPointVelocity(point) : Vector3();
}

/// Force (N) at world point p: into the force accumulator, and its moment about the centre of mass.
void Push(Body* body, const Vector3& force, const Vector3& p)
{
    if (!body || body->Is(BodyFlags::Fixed))
        return;
    body->force += force;
    body->torque += Cross(p - body->position, force);
}

} // namespace

Spring::Spring(Simulation* world_, Body* bodyA_, Body* bodyB_, const Vector3& pointA_, const Vector3& pointB_,
               double stiffnessPerKilogram, double dampingPerKilogram, double restLength_,
               double minExtension_, double maxExtension_)
    : world(world_), bodyA(bodyA_), bodyB(bodyB_), pointA(pointA_), pointB(pointB_), restLength(restLength_),
      stiffness(stiffnessPerKilogram), damping(dampingPerKilogram), minExtension(minExtension_),
      maxExtension(maxExtension_)
{
    // A missing body adds no mass: 2 kg and 3 kg at 10 per kilogram give a stiffness of 50. When
    // the sum is zero, the coefficients stay as passed.
    const double mass = (bodyA ? bodyA->mass.mass : 0.0) + (bodyB ? bodyB->mass.mass : 0.0);
    if (mass > 0.0)
    {
        stiffness = stiffnessPerKilogram * mass;
        damping = dampingPerKilogram * mass;
    }
}

Spring::~Spring()
{
    bodyA = nullptr;
    bodyB = nullptr;
}

Vector3 Spring::WorldPointA() const
{
    return WorldPoint(bodyA.get(), pointA);
}

Vector3 Spring::WorldPointB() const
{
    return WorldPoint(bodyB.get(), pointB);
}

void Spring::ApplyForce()
{
    Guarded(L"Spring::ApplyForce",
            [&]
            {
                const Vector3 pa = WorldPointA();
                const Vector3 pb = WorldPointB();
                const Vector3 d = pb - pa;
                // Points from A to B, so a positive pull draws the ends together.
                const Vector3 u = Normalize(d);
                // maxExtension wins over minExtension where the two cross.
                double extension = std::max(Length(d) - restLength, minExtension);
                // Limits only the elastic term; damping still acts at either bound. With rest
                // length 1, distance 0.8 and minExtension 0, the extension is 0, not -0.2.
                if (extension >= maxExtension)
                    extension = maxExtension;
                // Positive along u while the anchors move apart, so damping opposes both
                // stretching and shortening.
                const Vector3 separation =
                    PointVelocityOf(bodyB.get(), pointB) - PointVelocityOf(bodyA.get(), pointA);
                const double pull = stiffness * extension + damping * Dot(separation, u);
                Push(bodyA.get(), u * pull, pa);
                Push(bodyB.get(), -u * pull, pb);
            });
}

void Spring::Draw(Renderer* renderer)
{
    if (!renderer)
        return;
    Guarded(L"Spring::Draw", [&] { renderer->DrawLine(WorldPointA(), WorldPointB()); });
}
