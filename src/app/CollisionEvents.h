#pragma once

#include "app/BodyNames.h"
#include "app/Report.h"
#include "foundation/Vector3.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Body;
class RefCounted;
class Simulation;

/// The objects of a run as a reconstruction sees them: every movable body on its own, a multibody
/// with all its parts as one object, and the ground with every fixed body as "the world".
struct RunObject
{
    const Body* body = nullptr;       ///< the body, or the multibody; null for the world
    std::vector<const Body*> members; ///< the bodies whose records make it up (the body itself)
    std::string name;                 ///< BodyName
    int32_t id = -1;                  ///< the body's id; -1 for the world
    double mass = 0.0;                ///< sum of the members' masses (kg); 0 for the world
    bool vehicle = false;             ///< a car
    bool figure = false;              ///< a multibody
};

/// The world's objects; index 0 is the world.
std::vector<RunObject> RunObjects(const Simulation& world, const BodyNaming& naming);

/// Index into objects of the object body belongs to: 0 (the world) for a fixed body or null.
int32_t ObjectIndexOf(const std::vector<RunObject>& objects, const Body* body);

/// Mass-weighted mean over the object's members of their recorded velocity (m/s), position (m)
/// at record k (clamped to each member's records).
Vector3 ObjectVelocity(const RunObject& object, int32_t k);
Vector3 ObjectPosition(const RunObject& object, int32_t k);

/// Contact of the same pair separated by no more than this (s) belongs to one event.
inline constexpr double EventGap = 0.1;
/// A delta-V below this (m/s), with an impulse below the one that changes the object's speed by as
/// much, has no direction: the object merely rested against the other (a box on the ground).
inline constexpr double NegligibleDeltaV = 0.01;

/// What one object went through in an event.
struct EventSide
{
    int32_t object = 0;     ///< index into the run's objects
    Vector3 velocityBefore; ///< of its centre of mass at the event's start (m/s)
    Vector3 velocityAfter;  ///< at its end (m/s)
    Vector3 deltaV;         ///< velocityAfter − velocityBefore (m/s)
    /// Impulse it received: the sum of the impact pass's impulses when the event has impacts, else
    /// mass · deltaV (N s).
    Vector3 impulse;
    bool impulseFromImpacts = false;
    /// Of impulse, in the object's frame at the event's start; none where impulse and deltaV are
    /// both negligible (NegligibleDeltaV).
    std::optional<ForceDirection> pdof;
    double meanAcceleration = 0.0; ///< |deltaV| / duration (g)
    double peakAcceleration = 0.0; ///< largest change of velocity between two records, per time (g)
    double peakTime = 0.0;         ///< time of the record that ends the peak step (s)
    double crushDepth = 0.0;       ///< the deepest crush of its impacts (m)
    /// Energy-equivalent speed of the impacts together: √(Σ EES²), the speed whose ½ m v² is the sum
    /// of its shares of their losses (m/s).
    double ees = 0.0;
};

/// Contiguous contact (gaps up to EventGap) between two objects: the impacts of the impact pass and
/// the contact rows of the constraint pass.
struct CollisionEvent
{
    double start = 0.0;           ///< time of the last record before contact (s)
    double end = 0.0;             ///< time of the record after the last contact (s)
    int32_t impacts = 0;          ///< impact-pass impulses inside it
    int32_t contactSteps = 0;     ///< steps with contact rows between the two
    EventSide sides[2];           ///< sides[1] is the world when the world is one of the two
    int32_t startRecord = 0;      ///< record index of start
    int32_t endRecord = 0;        ///< record index of end
    int32_t strongestImpact = -1; ///< index into the world's impacts of its largest impulse; -1 none
};

/// Every event of the run up to lastStep, ordered by start (then by the pair).
std::vector<CollisionEvent> FindCollisionEvents(const Simulation& world,
                                                const std::vector<RunObject>& objects, int32_t lastStep);

/// What a pedestrian went through: from its first event with another object to where it lay.
struct PedestrianFigures
{
    int32_t object = 0;            ///< the figure
    int32_t struckBy = -1;         ///< the object of its first event with another object; -1 none
    double firstContactTime = 0.0; ///< (s)
    double vehicleSpeed = 0.0;     ///< of the striking object's centre at first contact (m/s)
    Vector3 contactPosition;       ///< figure's centre of mass at first contact (m)
    Vector3 restPosition;          ///< figure's centre of mass at the last record (m)
    double restTime = -1.0;        ///< from when it stays below RestSpeed; negative if it still moves
    double throwDistance = 0.0;    ///< horizontal, contactPosition to restPosition (m)
    double launchSpeed = 0.0;      ///< of its centre of mass at the end of that first event (m/s)
    double launchAngle = 0.0;      ///< of that velocity above the horizontal (deg)
    int32_t headPart = -1;         ///< the part highest at the start
    double headContactTime = -1.0; ///< head's first contact with the striking object; negative none
    /// Head's speed relative to the striking object's point where the head is, just before that
    /// contact (m/s).
    double headRelativeSpeed = 0.0;
};

/// Figures of every multibody of objects that met another object.
std::vector<PedestrianFigures> FindPedestrianFigures(const Simulation& world,
                                                     const std::vector<RunObject>& objects,
                                                     const std::vector<CollisionEvent>& events,
                                                     int32_t lastStep);
