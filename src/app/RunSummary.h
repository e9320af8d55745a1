#pragma once

#include <ostream>

class BatchRun;
struct RunAnalysis;

/// The tables a run prints on the terminal after its summary line: one row per vehicle (initial
/// speed, speed at first contact, its largest delta-V with PDOF and EES, distance travelled, rest
/// position and heading), one row per collision event and one per pedestrian.
void WriteRunSummary(std::ostream& out, const BatchRun& run, const RunAnalysis& analysis);
