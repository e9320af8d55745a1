#pragma once

#include "body/Body.h"
#include "foundation/Quaternion.h"
#include "foundation/Vector3.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <string>

class BatchRun;
struct RunAnalysis;
class Simulation;
struct ImpactRecord;

/// What the command line writes about a computed run: the JSON report, the CSV of recorded states,
/// the one-line summary of a sweep run, and the figures they are made of.

/// A body counts as at rest below this speed (m/s), as the crash scenes judge the followed body.
inline constexpr double RestSpeed = 0.05;

/// Principal direction of force on a body: where the force comes from, seen in the body's frame from
/// above (x forward, y left, z up), as an angle clockwise from straight ahead and as a clock hour
/// (12 ahead, 3 on the right side, 6 behind, 9 on the left side).
struct ForceDirection
{
    double degrees = 0.0; ///< 0 <= degrees < 360, clockwise from the body's front
    int32_t clock = 12;   ///< 1 ... 12
};

/// The direction of force of impulse (world axes) acting on a body turned by orientation.
ForceDirection PrincipalDirectionOfForce(const Vector3& impulse, const Quaternion& orientation);

/// Figures of one body over the recorded steps 0 ... lastStep.
struct BodyStats
{
    int32_t id = -1;
    const char* kind = "body"; ///< "car", "part" (of a multibody) or "body"
    bool fixed = false;
    bool crashBody = false;  ///< movable without Collides: meets others in the impact pass
    double mass = 0.0;       ///< (kg)
    BodyState initial;       ///< record 0
    BodyState final;         ///< record lastStep (record 0 for a fixed body)
    double pathLength = 0.0; ///< distance its centre travelled (m)
    double maxSpeed = 0.0;   ///< (m/s)
    /// Time (s) from which it stays slower than RestSpeed to the end; negative when it still moves at
    /// the end.
    double restTime = -1.0;
};

BodyStats ComputeBodyStats(const Body& body, int32_t lastStep);

/// The body's state recorded at the start of the step at time t (s): the live state the impact pass of
/// that step saw.
BodyState StateBeforeStep(const Body& body, double t);

/// Kinetic energy (J) the impact removed from both bodies, with their inertia at the time of impact.
double ImpactEnergyLoss(const ImpactRecord& impact);

/// FNV-1a (64 bits) over the bytes of every body's recorded states 0 ... lastStep in body order, then
/// of every impact (its numbers and the indices of its bodies) and every interaction (time and the
/// ids of its objects). Two runs that agree bit for bit give the same value.
uint64_t DeterminismHash(const Simulation& world, int32_t lastStep);

/// The hash as 16 hexadecimal digits.
std::string HashText(uint64_t hash);

/// The full report of a run, with its analysis (AnalyseRun, when not given). Its "diverged" (as the sweep
/// line's) is null for a sound run, else the line that says where it went wrong numerically.
nlohmann::json BuildReport(const BatchRun& run, const RunAnalysis& analysis);
nlohmann::json BuildReport(const BatchRun& run);

/// The sweep's line of a run: its inputs, every impact's delta-V and EES, and where the movable bodies
/// came to rest; with its analysis (AnalyseRun, when not given).
nlohmann::json BuildSweepLine(const BatchRun& run, const RunAnalysis& analysis);
nlohmann::json BuildSweepLine(const BatchRun& run);

/// One row per movable body and recorded step k with k a multiple of every: time, id,
/// position, Euler angles (deg), velocity, angular velocity, path length.
void WriteStatesCsv(std::ostream& out, const Simulation& world, int32_t lastStep, int32_t every);
