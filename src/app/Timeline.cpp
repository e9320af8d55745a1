#include "app/Timeline.h"

#include "sim/Simulation.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{

/// A step owed by less than this share is taken now: a tick's length over the time step is a whole
/// number only up to single-precision rounding.
constexpr double StepTolerance = 1e-4;

} // namespace

void Timeline::Attach(Simulation* world_)
{
    world = world_;
    shown = 0;
    following = true;
    paused = false;
    pendingSteps = 0.0;
}

int32_t Timeline::EndStep() const
{
    if (!world)
        return 0;
    const std::lock_guard<WorldLock> guard(world->lock);
    return std::max(world->stepIndex, 0);
}

double Timeline::End() const
{
    if (!world)
        return 0.0;
    const std::lock_guard<WorldLock> guard(world->lock);
    return world->time;
}

double Timeline::StepLength() const
{
    return world ? world->timeStep : 0.0;
}

int32_t Timeline::ShownStep() const
{
    return following ? EndStep() : std::min(shown, EndStep());
}

double Timeline::Time() const
{
    if (following)
        return End();
    // The world's own product, so that the shown step's time is the time its record was made at.
    return ShownStep() * StepLength();
}

void Timeline::StepForward()
{
    const int32_t next = ShownStep() + 1;
    if (next >= EndStep())
        FollowEnd();
    else
        shown = next;
    pendingSteps = 0.0;
}

void Timeline::StepBack()
{
    shown = std::max(ShownStep() - 1, 0);
    following = false;
    pendingSteps = 0.0;
}

void Timeline::SeekTo(double t)
{
    if (std::isnan(t))
        return;
    pendingSteps = 0.0;
    const double h = StepLength();
    const int32_t end = EndStep();
    // The start stays the start while the record grows from it.
    if (h > 0.0 && t <= 0.0)
    {
        shown = 0;
        following = false;
        return;
    }
    if (!(h > 0.0) || t >= end * h)
    {
        FollowEnd();
        return;
    }
    shown = std::min(static_cast<int32_t>(std::lround(t / h)), end);
    following = shown >= end;
}

void Timeline::FollowEnd()
{
    following = true;
    pendingSteps = 0.0;
}

bool Timeline::Replay(double length)
{
    const double h = StepLength();
    if (paused || following || !(h > 0.0))
        return false;
    pendingSteps += length / h;
    int32_t step = ShownStep();
    while (pendingSteps >= 1.0 - StepTolerance)
    {
        ++step;
        pendingSteps -= 1.0;
    }
    if (step >= EndStep())
        FollowEnd();
    else
        shown = step;
    return true;
}
