#pragma once

#include "app/Scenario.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

/// Scenario files: a Scenario as JSON, field by field as docs/scenario.md describes it. Reading is
/// strict: an unknown or repeated key, a value of the wrong kind, a file that is not found or a value
/// the engine cannot take is refused with one line "path: what was expected", the path naming the field
/// ("vehicles[1].speed").

/// A file larger than this (bytes) is refused before it is read.
inline constexpr size_t MaxScenarioFileBytes = 4u << 20;
/// At most this many vehicles, bodies and pedestrians each.
inline constexpr size_t MaxScenarioObjects = 1000;

/// A numeric field to change before the scenario is read: "vehicles.truck.speed=60".
struct ScenarioSetting
{
    std::string path;
    double value = 0.0;
};

/// The scenario as a JSON document: every field the scenario sets, in the order of the documentation.
nlohmann::ordered_json ScenarioToJson(const Scenario& scenario);

/// The document as the file export writes it: indented, vectors on one line, ending with a newline.
std::string ScenarioText(const Scenario& scenario);

/// Reads a scenario from a parsed document. Relative file names are looked up in folder (the file's
/// folder, ending with '/'; may be empty), then in dataRoot; a file found in neither is an error.
bool ScenarioFromJson(const nlohmann::ordered_json& document, const std::string& folder,
                      const std::string& dataRoot, Scenario& scenario, std::string& error);

/// Parses text (repeated keys refused) into a document.
bool ParseScenarioText(const std::string& text, nlohmann::ordered_json& document, std::string& error);

/// Reads a JSON file of at most maxBytes (repeated keys refused); what names the kind of file in the
/// error ("scenario"), which names the file.
bool ReadJsonFile(const std::string& path, size_t maxBytes, const std::string& what,
                  nlohmann::ordered_json& document, std::string& error);

/// Reads the file at path, applies the settings and reads the scenario; the error names the file.
bool ReadScenarioFile(const std::string& path, const std::vector<ScenarioSetting>& settings,
                      const std::string& dataRoot, Scenario& scenario, std::string& error);

/// Applies settings to a scenario through its document (as a file's would be). With meshNames (a
/// built-in crash, whose reports name its objects by mesh and role) a path may name an object by its
/// report's name too ("vehicles.car009.speed", "bodies.body 3.mass").
bool ApplyScenarioSettings(Scenario& scenario, const std::vector<ScenarioSetting>& settings,
                           const std::string& dataRoot, std::string& error, bool meshNames = false);

/// Sets the numeric field at path (dots between fields; an array element by [index] or by its name;
/// x, y, z for the parts of a vector) to value, adding the field if its object lacks it. Setting a
/// vehicle's speed where it gives a velocity keeps the velocity's direction. False for a path that
/// names no numeric field. aliases: other names of objects (the scenario's name by each; empty where
/// the other name is shared and so finds none), tried after the scenario's names.
bool SetScenarioNumber(nlohmann::ordered_json& document, const std::string& path, double value,
                       std::string& error, const std::map<std::string, std::string>& aliases = {});

/// Reads "PATH=VALUE".
bool ParseScenarioSetting(const std::string& text, ScenarioSetting& setting, std::string& error);

/// Whether a command-line word names a scenario file rather than a built-in scene.
bool LooksLikeScenarioFile(const std::string& word);
