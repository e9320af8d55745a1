#pragma once

#include "app/LiveReconstruction.h"

#include <vector>

class CrashReconstructionScene;
class Timeline;

/// Dear ImGui widgets over the engine-side controls, one panel each: they draw into the current ImGui
/// frame (between ImGui::NewFrame and ImGui::Render of the caller) and call the classes' operations
/// when the user acts. Each panel is its own window, titled as the function is named.

/// "Timeline": to the start, a step back, play or pause, a step forward, to the end (following the
/// run); a slider over the recorded time that seeks; the shown time, the end and the step (s).
void TimelinePanel(Timeline& timeline);

/// "Vehicles": per vehicle of the scene's reconstruction its speed (km/h) and heading (degrees) as
/// sliders; a change is applied when the slider is let go (one recomputation, not one per frame of a
/// drag). "recomputing" while the runner computes.
void VehiclePanel(CrashReconstructionScene& scene);

/// "Results": the collision events of the last recomputation, a row each: times (s), the pair, and
/// per side delta-V (km/h), PDOF (degrees) and EES (km/h).
void ResultPanel(const std::vector<EventRow>& results);
