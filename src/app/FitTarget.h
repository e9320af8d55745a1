#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

/// The target of a fit (docs/fit.md): what was measured at the scene, each with its tolerance, and the
/// scenario inputs the search may change, each within bounds.

/// At most this many inputs and measurements: bounds what a mistaken file may start.
inline constexpr size_t MaxFitInputs = 20;
inline constexpr size_t MaxFitMeasurements = 200;
/// A target file larger than this (bytes) is refused before it is read.
inline constexpr size_t MaxFitTargetBytes = 1u << 20;

enum class MeasurementKind
{
    RestPosition,     ///< where a vehicle (or any named movable body) came to rest, x and y (m)
    RestHeading,      ///< its yaw at rest (deg)
    FirstContactTime, ///< start of a vehicle's first event with another object (s)
    DeltaV,           ///< delta-V of a vehicle's largest event (km/h)
    ImpactPoint,      ///< point of the first impact, x and y (m)
};

struct FitMeasurement
{
    MeasurementKind kind = MeasurementKind::RestPosition;
    std::string vehicle;              ///< the body measured; empty for an impact point
    std::vector<std::string> between; ///< impact point: the two vehicles (empty: any two bodies)
    double value[2] = {0.0, 0.0};     ///< measured: x and y of a position, else value[0]
    double tolerance = 0.0;           ///< in the measurement's unit, above 0

    bool IsPoint() const
    {
        return kind == MeasurementKind::RestPosition || kind == MeasurementKind::ImpactPoint;
    }
    /// "car rest position", "impact point of main and side".
    std::string Label() const;
    /// "m", "deg", "s", "km/h".
    const char* Unit() const;
};

/// A scenario field the search varies: its path as --set takes it, within [low, high].
struct FitInput
{
    std::string path;
    double low = 0.0;
    double high = 0.0;
    bool hasStart = false;
    double start = 0.0; ///< the first start point, within the bounds
};

struct FitTarget
{
    std::vector<FitInput> inputs;
    std::vector<FitMeasurement> measurements;
};

/// Reads a target from its document. False with one line in error, naming the field
/// ("measurements[1].tolerance: expected a number above 0").
bool FitTargetFromJson(const nlohmann::ordered_json& document, FitTarget& target, std::string& error);

/// Reads the target file; the error names the file.
bool ReadFitTarget(const std::string& path, FitTarget& target, std::string& error);

/// What a run's sweep line gives for a measurement.
struct MeasuredValue
{
    bool found = false;           ///< false when the run has no such figure (no contact, no impact)
    double value[2] = {0.0, 0.0}; ///< as FitMeasurement::value
};

MeasuredValue MeasureLine(const FitMeasurement& measurement, const nlohmann::json& line);

/// How far the computed value lies from the measured one, in the measurement's unit: the horizontal
/// distance of a point, the smallest angle between two headings, else the absolute difference.
double MeasurementError(const FitMeasurement& measurement, const MeasuredValue& computed);
