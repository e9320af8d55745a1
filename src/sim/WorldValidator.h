#pragma once

#include <cstdint>
#include <map>
#include <string>

class Body;
class Simulation;

/// Debug walker over a world's invariants. Built with ENGINE_VALIDATE the world runs it after every
/// step and at its destruction, and a violation ends the program with its message (so that a test
/// run fails where the world first went wrong); the checks themselves can be called in any build.
///
/// After a step:
/// - every movable body's history holds the run's record count (stepCount, at least 1; replayed bodies
///   of incremental mode keep theirs too), and the record of the current step, while inside the run,
///   carries the current time;
/// - in incremental mode every movable body's record is valid beyond the current time;
/// - impacts and interactions are ordered by time;
/// - the islands of the step's constraint pass partition the stepped bodies: each in exactly one
///   island, no fixed or replayed body in any;
/// - no body state (live or recorded this step) and no impact holds a NaN or an infinity.
/// At destruction:
/// - no body or spring of the world is still alive (nothing holds a reference to it);
/// - with the last world, no class of worlds, bodies (cars, figures) or springs has more live objects
///   than when the first of the worlds then alive was created. Surfaces, meshes and wheels are left out
///   there: whoever keeps one may hold it beyond the worlds that used it.
///
/// Each violation is logged as one line beginning "WorldValidator:".
class WorldValidator
{
public:
    /// Checks the invariants after a step; returns the number of violations (each logged).
    static int32_t CheckStep(const Simulation& world);
    /// Objects still alive that belong to world (bodies and springs whose world it is); returns their
    /// number, logged per class. Meant for a world whose references have just been released.
    static int32_t CheckReleased(const Simulation& world);
    /// Classes of worlds, bodies and springs with more live objects now than when the first world was
    /// created; returns their number (each logged). Meaningful only once no world is alive.
    static int32_t CheckLiveCounts();

    /// Speed (m/s) and distance from the world's origin (m) that no body of a sound run reaches: far
    /// beyond any road vehicle and any crash scene.
    static constexpr double MaxSoundSpeed = 1000.0;
    static constexpr double MaxSoundDistance = 1.0e5;
    /// How the run of world went wrong numerically, if it did: the first record of steps 0 to lastStep
    /// (over the bodies in list order) that is not finite, moves faster than MaxSoundSpeed or lies farther
    /// than MaxSoundDistance out, said in one line; empty for a sound run. Any build may call it.
    static std::string Divergence(const Simulation& world, int32_t lastStep);

    /// Live objects per class (demangled name), counted only in a build with ENGINE_VALIDATE; empty
    /// otherwise. Arrays are left out: they live inside nearly everything.
    static std::map<std::string, int32_t> LiveCounts();

    /// The world's hooks. AfterStep runs CheckStep and ends the program on a violation; WorldCreated
    /// notes the live counts when the first world appears; WorldDestroyed runs CheckReleased, and
    /// CheckLiveCounts when no world is left, ending the program on a violation.
    static void AfterStep(const Simulation& world);
    static void WorldCreated(const Simulation& world);
    static void WorldDestroyed(const Simulation& world);

    /// The constraint pass's hooks: the islands of the step are recorded from BeginIslands on, one
    /// AddIsland per island with its member bodies.
    static void BeginIslands(const Simulation& world);
    static void AddIsland(const Simulation& world, Body* const* members, int32_t count);
    /// Drops the islands kept for world; WorldDestroyed does so too. Without the world's hooks, a caller
    /// that recorded islands itself calls it before the world goes, so that a later world at the same
    /// address is not judged by them.
    static void Forget(const Simulation& world);
};
