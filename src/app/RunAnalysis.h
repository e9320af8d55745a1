#pragma once

#include "app/CollisionEvents.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class BatchRun;

/// Everything a reconstruction reads off a computed run: its objects, their collision events and the
/// pedestrians' figures. Empty for a run without a world.
struct RunAnalysis
{
    std::vector<RunObject> objects;
    std::vector<CollisionEvent> events;
    std::vector<PedestrianFigures> pedestrians;
    /// Where the run went wrong numerically (WorldValidator::Divergence); empty for a sound run. The
    /// figures of a run that diverged are not results.
    std::string divergence;
};

RunAnalysis AnalyseRun(const BatchRun& run);

/// The report's "events", "pedestrians" and "vehicles" and the "units" of every field of the report.
nlohmann::json EventsJson(const RunAnalysis& analysis);
nlohmann::json PedestriansJson(const RunAnalysis& analysis);
nlohmann::json VehiclesJson(const BatchRun& run, const RunAnalysis& analysis);
nlohmann::json UnitsJson();
/// The sweep line's events: per event the pair and per object delta-V (km/h) and PDOF (deg).
nlohmann::json SweepEventsJson(const RunAnalysis& analysis);
/// The sweep line's vehicles: per vehicle its name, first contact time (s) and the delta-V of its
/// largest event (km/h), both null without contact.
nlohmann::json SweepVehiclesJson(const BatchRun& run, const RunAnalysis& analysis);

/// Figures of one vehicle for the summary tables.
struct VehicleFigures
{
    int32_t object = 0;
    double initialSpeed = 0.0;        ///< (m/s)
    double firstContactTime = -1.0;   ///< start of its first event with another object; negative none
    double speedAtFirstContact = 0.0; ///< (m/s)
    const CollisionEvent* principal = nullptr; ///< its event with the largest delta-V; null if none
    int32_t principalSide = 0;                 ///< its side in principal
    double pathLength = 0.0;                   ///< (m)
    Vector3 restPosition;                      ///< (m)
    double restHeading = 0.0;                  ///< yaw at the end (deg)
    double restTime = -1.0;                    ///< (s), negative while it moves
};

std::vector<VehicleFigures> ComputeVehicleFigures(const BatchRun& run, const RunAnalysis& analysis);
