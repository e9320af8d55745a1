#pragma once

#include <cstdint>

class Simulation;

/// The controls of a recorded run: play, pause, one step forward or back, and a seek to any recorded
/// time, as a panel's buttons and slider call them. It replays the record: the shown time picks the
/// recorded states to draw (Body::StateAt), the world itself is never rewound or stepped, so moving
/// about the record changes nothing of the run.
///
/// The shown time is a whole step (an index into the records), so a step back then forward lands on
/// exactly the record it left. While it follows, the shown time is the end of the record, which grows
/// as the run is computed (live, or by the world's runner thread); any step or seek before the end
/// stops following, and reaching the end by playing or seeking follows again.
///
/// The world is not owned; it is read under its lock, so a runner may compute it meanwhile.
class Timeline
{
public:
    /// Shows world (may be null), following the end of its record, playing.
    void Attach(Simulation* world_);
    Simulation* World() const { return world; }

    /// Start of the record (s): 0.
    double Start() const { return 0.0; }
    /// Time of the last recorded step (s): the world's time.
    double End() const;
    /// The shown time (s), Start() ... End().
    double Time() const;
    /// One recorded step (s): the world's time step.
    double StepLength() const;
    /// Index of the shown record.
    int32_t ShownStep() const;
    bool Paused() const { return paused; }
    /// The shown time is the end of the record and moves with it.
    bool Following() const { return following; }

    void Play() { paused = false; }
    void Pause() { paused = true; }
    void TogglePause() { paused = !paused; }
    /// One recorded step later, at most the end (then following).
    void StepForward();
    /// One recorded step earlier, at least the start.
    void StepBack();
    /// The recorded step nearest t (s), clamped to the record; the end follows, the start (t <= 0)
    /// stays there even while it is the end of a record that is still growing. A time that is not a
    /// number changes nothing.
    void SeekTo(double t);
    /// Back to the end of the record, following it.
    void FollowEnd();

    /// A tick of playing: while playing behind the end, moves the shown time on by length (s) of
    /// replay, a share of a step left over carried to the next call, and returns true (the caller
    /// computes nothing). False when paused, without a world or when following: then it is the
    /// caller's to compute the run further, if anything.
    bool Replay(double length);

private:
    /// Index of the last recorded step.
    int32_t EndStep() const;

    Simulation* world = nullptr;
    int32_t shown = 0; ///< record index while not following
    bool following = true;
    bool paused = false;
    double pendingSteps = 0.0; ///< replay owed from earlier ticks (steps)
};
