#pragma once

#include "foundation/Ptr.h"
#include "foundation/RefCounted.h"
#include "foundation/Vector3.h"

class Body;
class Renderer;
class Simulation;

/// A linear spring-damper between two points, each fixed to a body or to the world.
///
/// Every step the spring pulls (or pushes) its two bodies with equal and opposite forces along the
/// line between its points. The length term is clamped to [minExtension, maxExtension], so a spring
/// can act one-sided: the world's default spring (rest length 0, minExtension 0) pulls its points
/// together like a rope and never pushes.
class Spring : public RefCounted
{
public:
    /// The spring constants are given per kilogram of the two bodies together and scaled by their mass
    /// as it is now (a later mass change does not rescale them); without mass they are taken as they
    /// are. A null body fixes its point in the world.
    Spring(Simulation* world_, Body* bodyA_, Body* bodyB_, const Vector3& pointA_, const Vector3& pointB_,
           double stiffnessPerKilogram, double dampingPerKilogram, double restLength_, double minExtension_,
           double maxExtension_);
    Spring(const Spring&) = delete;
    Spring& operator=(const Spring&) = delete;
    /// Releases both bodies.
    ~Spring() override;

    /// Adds the spring force to both bodies' force and torque accumulators; Fixed bodies get nothing.
    void ApplyForce();
    /// One line between the two points where they are now; nothing without a renderer.
    void Draw(Renderer* renderer);

    /// The two points in world coordinates (m), at the bodies' live poses.
    Vector3 WorldPointA() const;
    Vector3 WorldPointB() const;

    Simulation* world = nullptr; ///< not owned
    Ptr<Body> bodyA;             ///< null: pointA is a world point
    Ptr<Body> bodyB;             ///< null: pointB is a world point
    Vector3 pointA;              ///< in bodyA's axes from its centre of mass, or world (m)
    Vector3 pointB;              ///< in bodyB's axes from its centre of mass, or world (m)
    double restLength = 0.0;     ///< length at which the spring is relaxed (m)
    double stiffness = 0.0;      ///< k (N/m)
    double damping = 0.0;        ///< c (N s/m)
    double minExtension = 0.0;   ///< lower clamp of the length term (m)
    double maxExtension = 0.0;   ///< upper clamp of the length term (m)
};
