#pragma once

#include "body/Body.h"
#include "foundation/Ptr.h"
#include "foundation/Quaternion.h"
#include "foundation/Vector3.h"
#include "sim/Simulation.h"

#include <cstdint>

/// Worlds and bodies shared by tests, benchmarks and tools. Lengths in metres, masses in kilograms,
/// times in seconds. Every body gets a generated box surface with its tree, so that it can be drawn,
/// picked and hit by rays.

/// An empty world with the given time step and end time (the world's defaults otherwise).
Ptr<Simulation> MakeWorld(double timeStep = 0.005, double endTime = 6.0);

/// A movable box of full edge lengths size with the inertia of a solid box, its initial position at
/// position; flags Collides as every new body.
Body* AddBox(Simulation& world, const Vector3& size, double mass, const Vector3& position);

/// body (a new object of any Body class of world) made a box as above and appended to the world with
/// the next free id. Returns body, or null if the world refuses it.
Body* AddBox(Simulation& world, Body* body, const Vector3& size, double mass, const Vector3& position);

/// A fixed box slab whose top face lies at z = top: size × size wide, thickness deep, centred on the
/// z axis.
Body* AddFixedFloor(Simulation& world, double top = 0.0, double size = 100.0, double thickness = 1.0);

/// A fixed box of full edge lengths size at position (an obstacle).
Body* AddFixedBox(Simulation& world, const Vector3& size, const Vector3& position);

/// A fixed box slab, size × size wide and thickness deep, turned by tilt about the origin: its top face
/// passes through the origin with the normal tilt · (0, 0, 1).
Body* AddFixedIncline(Simulation& world, const Quaternion& tilt, double size = 400.0, double thickness = 1.0);

/// A world with a fixed floor (top at z = 0) and a 1 m cube of 1 kg whose centre starts at height.
struct DroppedBoxScene
{
    Ptr<Simulation> world;
    Body* floor = nullptr;
    Body* box = nullptr;
};
DroppedBoxScene MakeDroppedBoxScene(double height = 2.0, double timeStep = 0.005, double endTime = 6.0);

/// Starts a run at time 0: a full rewind to 0 (the step count for endTime, the clock at 0, every body
/// that is not Hidden reset to its initial state with its history sized to the run, no records).
void StartRun(Simulation& world);

/// Computes the run on the world's runner thread (Simulation::Run with t and changedBody) and waits
/// until the runner has ended.
void RunToEnd(Simulation& world, double t = 0.0, Body* changedBody = nullptr);

/// A box that is pushed with a constant force (N, world axes) from pushStart until pushEnd (s): an
/// input a scene can change in the middle of a run.
class PushedBox : public Body
{
public:
    using Body::Body;
    void AddForces() override;

    Vector3 push;             ///< (N)
    double pushStart = 0.0;   ///< (s)
    double pushEnd = NoLimit; ///< (s)
};

/// Two crash bodies (flags None) flying head-on along x without gravity, far above the ground. a is a
/// 1 × 0.6 × 1 m PushedBox of 1000 kg at x = −1.5 with +5 m/s, b a 1 × 1 × 0.6 m box of 1500 kg at
/// x = +1.52 with −5 m/s: their cross sections cross, so the overlap of the two meshes is a box
/// strictly inside both. Their fronts meet at 0.202 s, between two steps of 5 ms.
struct CrashScene
{
    Ptr<Simulation> world;
    PushedBox* a = nullptr;
    Body* b = nullptr;
};
CrashScene MakeCrashScene(double timeStep = 0.005, double endTime = 6.0);

/// Steps the world n times.
void StepWorld(Simulation& world, int32_t n);
