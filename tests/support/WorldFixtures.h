#pragma once

#include "body/Body.h"
#include "foundation/Ptr.h"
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

/// A fixed box slab whose top face lies at z = top: size × size wide, thickness deep, centred on the
/// z axis.
Body* AddFixedFloor(Simulation& world, double top = 0.0, double size = 100.0, double thickness = 1.0);

/// A fixed box of full edge lengths size at position (an obstacle).
Body* AddFixedBox(Simulation& world, const Vector3& size, const Vector3& position);

/// A world with a fixed floor (top at z = 0) and a 1 m cube of 1 kg whose centre starts at height.
struct DroppedBoxScene
{
    Ptr<Simulation> world;
    Body* floor = nullptr;
    Body* box = nullptr;
};
DroppedBoxScene MakeDroppedBoxScene(double height = 2.0, double timeStep = 0.005, double endTime = 6.0);

/// Starts a run at time 0 as a full rewind to 0 does in a world without recorded impacts: the step
/// count for endTime, the clock at 0, every body that is not Hidden reset to its initial state with
/// its history sized to the run.
void StartRun(Simulation& world);

/// Steps the world n times.
void StepWorld(Simulation& world, int32_t n);
