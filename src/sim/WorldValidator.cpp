#include "sim/WorldValidator.h"

#include "body/Body.h"
#include "foundation/Log.h"
#include "multibody/MultiBody.h"
#include "multibody/Spring.h"
#include "sim/Simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace
{

/// Lines logged per check at most; the rest are only counted.
constexpr int32_t MaxLoggedLines = 20;

/// The islands of one world's last constraint pass.
struct IslandRecord
{
    int32_t step = -1;                ///< stepIndex of the pass
    std::vector<const Body*> stepped; ///< the world's bodies that the step moves, as the pass saw them
    std::vector<const Body*> members; ///< every island's members, one island after the other
};

/// What the checks keep between calls. Never destroyed, so that worlds released during static
/// destruction still find it.
struct ValidatorState
{
    std::mutex lock;
    std::map<const Simulation*, IslandRecord> islands;
    std::map<std::string, int32_t> baseline; ///< live counts when the first world of the batch appeared
};

ValidatorState& State()
{
    static ValidatorState* state = new ValidatorState;
    return *state;
}

/// The violations of one check: logged as they are found, the first kept for the abort message.
class Report
{
public:
    void Add(const wchar_t* format, ...)
    {
        wchar_t text[400] = L"";
        va_list args;
        va_start(args, format);
        std::vswprintf(text, sizeof(text) / sizeof(text[0]), format, args);
        va_end(args);
        if (count < MaxLoggedLines)
            LogPrintf(L"WorldValidator: %ls", text);
        if (count == 0)
            first = text;
        ++count;
    }

    int32_t count = 0;
    std::wstring first;
};

bool Finite(double x)
{
    return std::isfinite(x);
}
bool Finite(const Vector3& v)
{
    return Finite(v.x) && Finite(v.y) && Finite(v.z);
}
bool Finite(const Quaternion& q)
{
    return Finite(q.x) && Finite(q.y) && Finite(q.z) && Finite(q.w);
}
bool Finite(const BodyState& s)
{
    return Finite(s.time) && Finite(s.pathLength) && Finite(s.position) && Finite(s.orientation) &&
           Finite(s.velocity) && Finite(s.angularVelocity);
}

/// The live state, the accumulators and the record of the current step.
void CheckFiniteBody(const Simulation& world, const Body& body, const wchar_t* what, Report& report)
{
    if (!Finite(body.position) || !Finite(body.orientation) || !Finite(body.velocity) ||
        !Finite(body.angularVelocity) || !Finite(body.force) || !Finite(body.torque))
        report.Add(L"%ls %d: live state or accumulated force is not finite", what, body.id);
    const int32_t k = world.stepIndex;
    if (k >= 0 && k < body.history.count && !Finite(body.history[k]))
        report.Add(L"%ls %d: record of step %d is not finite", what, body.id, k);
}

/// stepped: the bodies the step moved, null when not known (then, outside incremental mode, every
/// movable body).
void CheckHistories(const Simulation& world, const std::unordered_set<const Body*>* stepped, Report& report)
{
    const int32_t records = std::max(world.stepCount, 1);
    const int32_t k = world.stepIndex;
    for (const Ptr<Body>& body : world.bodies)
    {
        if (!body || body->Is(BodyFlags::Fixed))
            continue;
        // Replayed bodies keep their records too: all of the run's, whatever their validity.
        if (body->history.count != records)
        {
            report.Add(L"body %d: history holds %d records, the run has %d", body->id, body->history.count,
                       records);
            continue;
        }
        // Within the run a stepped body has recorded the step just taken.
        const bool moved = stepped ? stepped->count(body.get()) > 0 : !world.incremental;
        if (moved && k >= 1 && k < records && !(body->history[k].time == world.time))
            report.Add(L"body %d: record of step %d is of %.9g s, not %.9g s", body->id, k,
                       body->history[k].time, world.time);
        if (world.incremental && !(body->validUntil > world.time))
            report.Add(L"body %d: valid up to %.9g s only, the world is at %.9g s", body->id,
                       body->validUntil, world.time);
    }
}

template <typename Records> void CheckOrdered(const Records& records, const wchar_t* what, Report& report)
{
    for (int32_t i = 1; i < records.count; ++i)
    {
        if (!(records[i - 1].time <= records[i].time))
        {
            report.Add(L"%ls %d at %.9g s follows one at %.9g s", what, i, records[i].time,
                       records[i - 1].time);
            return;
        }
    }
}

void CheckFinite(const Simulation& world, Report& report)
{
    if (!Finite(world.time))
        report.Add(L"world time is not finite");
    for (const Ptr<Body>& body : world.bodies)
    {
        if (body)
            CheckFiniteBody(world, *body, L"body", report);
    }
    for (const Ptr<MultiBody>& figure : world.multiBodies)
    {
        if (figure)
            CheckFiniteBody(world, *figure, L"multibody", report);
    }
    for (int32_t i = 0; i < world.impacts.count; ++i)
    {
        const ImpactRecord& impact = world.impacts[i];
        if (!Finite(impact.time) || !Finite(impact.point) || !Finite(impact.normal) ||
            !Finite(impact.impulse))
            report.Add(L"impact %d is not finite", i);
    }
}

void CheckIslands(const IslandRecord& record, const std::unordered_set<const Body*>& stepped,
                  const Simulation& world, Report& report)
{
    std::unordered_set<const Body*> inWorld;
    for (const Ptr<Body>& body : world.bodies)
        inWorld.insert(body.get());
    std::unordered_set<const Body*> placed;
    for (std::size_t i = 0; i < record.members.size(); ++i)
    {
        const Body* member = record.members[i];
        if (!member)
            continue;
        if (!placed.insert(member).second)
            report.Add(L"body %d is in two islands", member->id);
        if (member->Is(BodyFlags::Fixed))
            report.Add(L"fixed body %d is in an island", member->id);
        // Ends outside the world's list (a trailer's drawbar) are stepped by their owners.
        else if (inWorld.count(member) && !stepped.count(member))
            report.Add(L"body %d is in an island but not stepped", member->id);
    }
    for (const Body* body : record.stepped)
    {
        if (!placed.count(body))
            report.Add(L"stepped body %d is in no island", body->id);
    }
}

/// Name of an object's class, demangled.
std::string ClassName(const std::type_index& type)
{
    const char* mangled = type.name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

/// Live objects per class, by type first: names are made once per class.
struct TypeCounts
{
    const RefCounted* skipped = nullptr;
    bool worldBoundOnly = false; ///< only worlds and what lives in one: bodies (cars, figures), springs
    std::map<std::type_index, int32_t> counts;
};

bool IsWorldBound(const RefCounted* object)
{
    return dynamic_cast<const Simulation*>(object) || dynamic_cast<const Body*>(object) ||
           dynamic_cast<const Spring*>(object);
}

void CountLive(const RefCounted* object, void* context)
{
    TypeCounts& found = *static_cast<TypeCounts*>(context);
    if (object != found.skipped && (!found.worldBoundOnly || IsWorldBound(object)))
        ++found.counts[std::type_index(typeid(*object))];
}

struct WorldObjects
{
    const Simulation* world = nullptr;
    std::map<std::string, int32_t> counts; ///< live objects of the world per class
};

void CountWorldObject(const RefCounted* object, void* context)
{
    WorldObjects& found = *static_cast<WorldObjects*>(context);
    const Simulation* owner = nullptr;
    if (const Body* body = dynamic_cast<const Body*>(object))
        owner = body->world;
    else if (const Spring* spring = dynamic_cast<const Spring*>(object))
        owner = spring->world;
    if (owner && owner == found.world)
        ++found.counts[ClassName(std::type_index(typeid(*object)))];
}

/// Ends the program with the first violation of a report, and how many there were.
[[noreturn]] void Fail(const wchar_t* when, const Report& report)
{
    std::fprintf(stderr, "WorldValidator: %ls: %ls (%d violations in all)\n", when, report.first.c_str(),
                 report.count);
    std::fflush(stderr);
    std::abort();
}

void StepChecks(const Simulation& world, Report& report)
{
    IslandRecord islands;
    {
        ValidatorState& state = State();
        const std::lock_guard<std::mutex> guard(state.lock);
        const auto found = state.islands.find(&world);
        if (found != state.islands.end())
            islands = found->second;
    }
    // Only what the pass of this very step recorded: after the step every body of incremental mode is
    // valid beyond the time, so which ones it moved can no longer be told from the world.
    const bool recorded = islands.step == world.stepIndex;
    const std::unordered_set<const Body*> stepped(islands.stepped.begin(), islands.stepped.end());
    CheckHistories(world, recorded ? &stepped : nullptr, report);
    CheckOrdered(world.impacts, L"impact", report);
    CheckOrdered(world.interactions, L"interaction", report);
    CheckFinite(world, report);
    if (recorded)
        CheckIslands(islands, stepped, world, report);
}

/// What is wrong with one record of a run, if anything.
const char* UnsoundState(const BodyState& state)
{
    if (!Finite(state))
        return "is not finite";
    if (Dot(state.velocity, state.velocity) > WorldValidator::MaxSoundSpeed * WorldValidator::MaxSoundSpeed)
        return "moves faster than any body of a sound run";
    if (Dot(state.position, state.position) >
        WorldValidator::MaxSoundDistance * WorldValidator::MaxSoundDistance)
        return "lies farther out than any body of a sound run";
    return nullptr;
}

/// Returns the number of objects found (the report gets a line per class).
int32_t ReleaseChecks(const Simulation& world, Report& report)
{
    WorldObjects found;
    found.world = &world;
    RefCounted::VisitLive(CountWorldObject, &found);
    int32_t objects = 0;
    for (const auto& [name, count] : found.counts)
    {
        report.Add(L"%d %s of the world still alive", count, name.c_str());
        objects += count;
    }
    return objects;
}

/// Live objects per class name but skipped's; Arrays are the storage of nearly every object, their
/// count says nothing of its own.
std::map<std::string, int32_t> LiveCountsExcept(const RefCounted* skipped, bool worldBoundOnly)
{
    TypeCounts found;
    found.skipped = skipped;
    found.worldBoundOnly = worldBoundOnly;
    RefCounted::VisitLive(CountLive, &found);
    std::map<std::string, int32_t> counts;
    for (const auto& [type, count] : found.counts)
    {
        std::string name = ClassName(type);
        if (name.rfind("Array<", 0) != 0)
            counts[name] += count;
    }
    return counts;
}

/// Worlds, bodies and springs only: meshes, surfaces and wheels may well be kept beyond the worlds
/// that used them by whoever holds them. dying: the world being destroyed, still registered until its
/// base is.
void LiveCountChecks(const Simulation* dying, Report& report)
{
    const std::map<std::string, int32_t> now = LiveCountsExcept(dying, true);
    std::map<std::string, int32_t> baseline;
    {
        ValidatorState& state = State();
        const std::lock_guard<std::mutex> guard(state.lock);
        baseline = state.baseline;
    }
    for (const auto& [name, count] : now)
    {
        const auto before = baseline.find(name);
        const int32_t was = before == baseline.end() ? 0 : before->second;
        if (count > was)
            report.Add(L"%d %s alive, %d when the first world was created", count, name.c_str(), was);
    }
}

} // namespace

int32_t WorldValidator::CheckStep(const Simulation& world)
{
    Report report;
    Guarded(L"WorldValidator::CheckStep", [&] { StepChecks(world, report); });
    return report.count;
}

std::string WorldValidator::Divergence(const Simulation& world, int32_t lastStep)
{
    // Step by step over all bodies, so that the line names where the run first went wrong.
    int32_t records = 0;
    for (const Ptr<Body>& body : world.bodies)
        if (body)
            records = std::max(records, body->history.count);
    records = std::min(records, lastStep + 1);
    for (int32_t k = 0; k < records; ++k)
    {
        for (const Ptr<Body>& body : world.bodies)
        {
            if (!body || body->Is(BodyFlags::Fixed) || k >= body->history.count)
                continue;
            const BodyState& state = body->history[k];
            if (const char* wrong = UnsoundState(state))
            {
                char text[256];
                std::snprintf(text, sizeof(text),
                              "body %d at step %d (%.4g s) %s: position (%.3g, %.3g, %.3g) m, speed %.3g m/s",
                              body->id, k, state.time, wrong, state.position.x, state.position.y,
                              state.position.z, Length(state.velocity));
                return text;
            }
        }
    }
    return {};
}

int32_t WorldValidator::CheckReleased(const Simulation& world)
{
    Report report;
    return Guarded(L"WorldValidator::CheckReleased", 0, [&] { return ReleaseChecks(world, report); });
}

int32_t WorldValidator::CheckLiveCounts()
{
    Report report;
    Guarded(L"WorldValidator::CheckLiveCounts", [&] { LiveCountChecks(nullptr, report); });
    return report.count;
}

std::map<std::string, int32_t> WorldValidator::LiveCounts()
{
    std::map<std::string, int32_t> counts;
    Guarded(L"WorldValidator::LiveCounts", [&] { counts = LiveCountsExcept(nullptr, false); });
    return counts;
}

void WorldValidator::AfterStep(const Simulation& world)
{
    Report report;
    Guarded(L"WorldValidator::CheckStep", [&] { StepChecks(world, report); });
    if (report.count > 0)
        Fail(L"after a step", report);
}

void WorldValidator::WorldCreated(const Simulation& world)
{
    // Called before the world counts itself among the live worlds.
    if (Simulation::LiveCount() != 0)
        return;
    std::map<std::string, int32_t> counts = LiveCounts();
    ValidatorState& state = State();
    const std::lock_guard<std::mutex> guard(state.lock);
    state.baseline = std::move(counts);
}

void WorldValidator::Forget(const Simulation& world)
{
    ValidatorState& state = State();
    const std::lock_guard<std::mutex> guard(state.lock);
    state.islands.erase(&world);
}

void WorldValidator::WorldDestroyed(const Simulation& world)
{
    Forget(world);
    Report report;
    Guarded(L"WorldValidator::CheckReleased", [&] { ReleaseChecks(world, report); });
    if (report.count > 0)
        Fail(L"at the destruction of a world", report);
    if (Simulation::LiveCount() != 0)
        return;
    Guarded(L"WorldValidator::CheckLiveCounts", [&] { LiveCountChecks(&world, report); });
    if (report.count > 0)
        Fail(L"after the last world was destroyed", report);
}

void WorldValidator::BeginIslands(const Simulation& world)
{
    Guarded(L"WorldValidator::BeginIslands",
            [&]
            {
                ValidatorState& state = State();
                const std::lock_guard<std::mutex> guard(state.lock);
                IslandRecord& record = state.islands[&world];
                record.step = world.stepIndex;
                record.stepped.clear();
                record.members.clear();
                for (const Ptr<Body>& body : world.bodies)
                {
                    if (world.IsStepped(body.get()))
                        record.stepped.push_back(body.get());
                }
            });
}

void WorldValidator::AddIsland(const Simulation& world, Body* const* members, int32_t count)
{
    Guarded(L"WorldValidator::AddIsland",
            [&]
            {
                ValidatorState& state = State();
                const std::lock_guard<std::mutex> guard(state.lock);
                IslandRecord& record = state.islands[&world];
                for (int32_t i = 0; i < count; ++i)
                    record.members.push_back(members[i]);
            });
}
