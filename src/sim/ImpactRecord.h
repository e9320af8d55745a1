#pragma once

#include "foundation/Array.h"
#include "foundation/Ptr.h"
#include "foundation/Vector3.h"

#include <type_traits>

class Body;

/// One collision between two crash bodies: where and when it happened, the impulse exchanged and what
/// it did to both bodies. The world keeps these in the order of their times.
///
/// A new record holds no bodies and zero everywhere but time and contactStart.
struct ImpactRecord
{
    Ptr<Body> a;               ///< first body; receives impulse
    Ptr<Body> b;               ///< second body; receives −impulse
    double time = 0.0;         ///< world time of the step that applied the impulse (s)
    double contactStart = 0.0; ///< time the contact began (s)
    Vector3 point;             ///< contact point, world (m)
    Vector3 normal;            ///< contact normal, world, pointing towards a
    Vector3 closingVelocity;   ///< velocity of a's point minus that of b's point before the impulse (m/s)
    Vector3 impulse;           ///< J applied to a at point (N s)
    Vector3 stickImpulse;      ///< the impulse that stops all relative motion at point, × (1 + e) (N s)
    double friction = 0.0;     ///< friction coefficient used
    double restitution = 0.0;  ///< restitution used
    bool applied = false;      ///< flag handed to ApplyImpact (false in the world's impact pass)
    Vector3 aVelocityBefore;   ///< (m/s)
    Vector3 aVelocityAfter;    ///< (m/s)
    Vector3 aSpinBefore;       ///< angular velocity, world (rad/s)
    Vector3 aSpinAfter;        ///< (rad/s)
    double crushDepthA = 0.0;  ///< depth of point inside a along the normal (m)
    double eesA = 0.0;         ///< a's energy-equivalent speed: ½ m_a eesA² is a's share of the loss (m/s)
    Vector3 bVelocityBefore;   ///< (m/s)
    Vector3 bVelocityAfter;    ///< (m/s)
    Vector3 bSpinBefore;       ///< (rad/s)
    Vector3 bSpinAfter;        ///< (rad/s)
    double crushDepthB = 0.0;  ///< depth of point inside b along the normal (m)
    double eesB = 0.0;         ///< b's energy-equivalent speed (m/s)
};

/// Two counted references and plain values: the array may move records bitwise.
template <> struct IsBitwiseRelocatable<ImpactRecord> : std::true_type
{
};
