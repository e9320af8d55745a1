#include "app/CollisionEvents.h"
#include "app/BatchRun.h"
#include "app/RunAnalysis.h"
#include "app/RunSummary.h"
#include "app/SceneBuilders.h"
#include "app/SceneCatalogue.h"
#include "body/Body.h"
#include "sim/ImpactRecord.h"
#include "sim/Simulation.h"
#include "vehicle/Car.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr double G = 9.80665;

/// A crash run to its end, with its analysis.
struct AnalysedRun
{
    explicit AnalysedRun(const std::string& id) : run(*FindScene(id), RunInputs())
    {
        std::string error;
        EXPECT_TRUE(run.Build(ModuleDirectory(), error)) << error;
        run.Compute({});
        analysis = AnalyseRun(run);
    }
    BatchRun run;
    RunAnalysis analysis;
};

/// Centre-of-mass velocity of an object at record k, straight from its members' records.
Vector3 RecordedVelocity(const RunObject& object, int32_t k)
{
    Vector3 momentum;
    double mass = 0.0;
    for (const Body* member : object.members)
    {
        momentum += member->history[k].velocity * member->mass.mass;
        mass += member->mass.mass;
    }
    return momentum / mass;
}

std::string SubSceneName(const ::testing::TestParamInfo<int32_t>& info)
{
    return "Crash9_" + std::to_string(info.param);
}

class CrashEvents : public ::testing::TestWithParam<int32_t>
{
};

} // namespace

// Delta-V is the change of the recorded centre-of-mass velocities over the event. Between two movable
// objects the momenta balance but for what acts from outside: gravity and the ground's and fixed
// bodies' normal forces (vertical), and friction at the ground and the tyres (horizontal), at most μ
// times the normal impulse, which the vertical balance gives. Cars coupled to either object are
// counted with it, their coupling forces being internal then, and so are objects that meet either of
// them during the event.
TEST_P(CrashEvents, EventsAgreeWithTheRecordedVelocitiesAndMomentum)
{
    const std::string id = "9." + std::to_string(GetParam());
    AnalysedRun analysed(id);
    const Simulation& world = *analysed.run.world;
    const RunAnalysis& analysis = analysed.analysis;
    const double h = world.timeStep;
    int32_t impactsBetweenObjects = 0;
    for (const ImpactRecord& impact : world.impacts)
        if (ObjectIndexOf(analysis.objects, impact.a.get()) !=
            ObjectIndexOf(analysis.objects, impact.b.get()))
            ++impactsBetweenObjects;
    int32_t impactsInEvents = 0;
    for (const CollisionEvent& event : analysis.events)
    {
        impactsInEvents += event.impacts;
        const int32_t k0 = static_cast<int32_t>(std::lround(event.start / h));
        const int32_t k1 = static_cast<int32_t>(std::lround(event.end / h));
        ASSERT_LT(k0, k1);
        std::vector<int32_t> system;
        for (const EventSide& side : event.sides)
        {
            const RunObject& object = analysis.objects[side.object];
            if (!object.body)
                continue;
            const Vector3 deltaV = RecordedVelocity(object, k1) - RecordedVelocity(object, k0);
            EXPECT_LE(Length(side.deltaV - deltaV), 1e-9 * std::max(1.0, Length(deltaV)))
                << id << " " << object.name;
            EXPECT_NEAR(side.meanAcceleration * G * (event.end - event.start), Length(deltaV), 1e-9);
            system.push_back(side.object);
        }
        if (system.size() < 2)
            continue;
        // The trains of coupled cars the two belong to.
        for (size_t i = 1; i < analysis.objects.size(); ++i)
        {
            const Car* car = dynamic_cast<const Car*>(analysis.objects[i].body);
            for (size_t j = 1; car && j < analysis.objects.size(); ++j)
            {
                const Car* other = dynamic_cast<const Car*>(analysis.objects[j].body);
                const bool coupled = other && (car->leader.get() == other || other->leader.get() == car);
                const bool inI = std::find(system.begin(), system.end(), i) != system.end();
                const bool inJ = std::find(system.begin(), system.end(), j) != system.end();
                if (coupled && inI && !inJ)
                {
                    system.push_back(static_cast<int32_t>(j));
                    i = 0;
                    break;
                }
            }
        }
        // And every object that meets one of them (other than the world) while this event lasts: what
        // passes between them is internal too.
        for (size_t grown = 0; grown != system.size();)
        {
            grown = system.size();
            for (const CollisionEvent& other : analysis.events)
            {
                if (other.end <= event.start || other.start >= event.end)
                    continue;
                const int32_t a = other.sides[0].object;
                const int32_t b = other.sides[1].object;
                if (!analysis.objects[a].body || !analysis.objects[b].body)
                    continue;
                const bool inA = std::find(system.begin(), system.end(), a) != system.end();
                const bool inB = std::find(system.begin(), system.end(), b) != system.end();
                if (inA != inB)
                    system.push_back(inA ? b : a);
            }
        }
        Vector3 momentum;
        double mass = 0.0;
        for (int32_t index : system)
        {
            const RunObject& object = analysis.objects[index];
            momentum += (RecordedVelocity(object, k1) - RecordedVelocity(object, k0)) * object.mass;
            mass += object.mass;
        }
        const double normalImpulse = momentum.z + G * mass * (event.end - event.start);
        EXPECT_GT(normalImpulse, 0.0) << id;
        EXPECT_LE(std::hypot(momentum.x, momentum.y), world.groundFriction * normalImpulse)
            << id << " " << analysis.objects[event.sides[0].object].name << " and "
            << analysis.objects[event.sides[1].object].name << " from " << event.start << " s";
        if (event.sides[0].impulseFromImpacts && event.sides[1].impulseFromImpacts)
        {
            EXPECT_LE(Length(event.sides[0].impulse + event.sides[1].impulse),
                      1e-9 * Length(event.sides[0].impulse));
        }
    }
    EXPECT_EQ(impactsInEvents, impactsBetweenObjects) << id << ": every impact is in one event";
}

INSTANTIATE_TEST_SUITE_P(AllCrashes, CrashEvents, ::testing::Range(1, 20), SubSceneName);

namespace
{

int32_t CountEvents(const RunAnalysis& analysis, const std::string& a, const std::string& b)
{
    int32_t count = 0;
    for (const CollisionEvent& event : analysis.events)
    {
        const std::string& first = analysis.objects[event.sides[0].object].name;
        const std::string& second = analysis.objects[event.sides[1].object].name;
        if ((first == a && second == b) || (first == b && second == a))
            ++count;
    }
    return count;
}

} // namespace

// A car into a wall meets the world once; a truck rear-ending a car with a trailer hits the car
// (many impulses, one event) and the trailer (contact rows, one event).
TEST(CollisionEventsTest, CollisionsWithTheWorldAndThroughContactsAreEventsOfTheirPairs)
{
    AnalysedRun wall("9.4");
    ASSERT_EQ(wall.analysis.events.size(), 1u);
    EXPECT_EQ(CountEvents(wall.analysis, "car009", "world"), 1);
    const CollisionEvent& event = wall.analysis.events[0];
    EXPECT_GT(event.sides[0].peakAcceleration, event.sides[0].meanAcceleration);
    EXPECT_GE(event.sides[0].peakTime, event.start);
    EXPECT_LE(event.sides[0].peakTime, event.end);

    AnalysedRun truck("9.18");
    EXPECT_EQ(CountEvents(truck.analysis, "car005", "car009"), 1);
    EXPECT_EQ(CountEvents(truck.analysis, "car005", "car008 (trailer of car009)"), 1);
    const std::vector<RunObject>& objects = truck.analysis.objects;
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(),
                            [](const RunObject& o) { return o.name == "car008 (trailer of car005)"; }));
}

// 9.3's cube stands on the ground through the run: that contact is an event with no change of
// velocity and no impulse, so it has no direction of force; its hit by the car has one. The report
// gives the missing one as null and the summary as "-", the rest of the record unchanged.
TEST(CollisionEventsTest, ARestingContactHasNoDirectionOfForce)
{
    AnalysedRun crash("9.3");
    const RunAnalysis& analysis = crash.analysis;
    const nlohmann::json events = EventsJson(analysis);
    ASSERT_EQ(events.size(), analysis.events.size());
    std::ostringstream summary;
    WriteRunSummary(summary, crash.run, analysis);
    int32_t resting = 0;
    int32_t hit = 0;
    for (size_t i = 0; i < analysis.events.size(); ++i)
    {
        const CollisionEvent& event = analysis.events[i];
        const std::string first = analysis.objects[event.sides[0].object].name;
        const std::string second = analysis.objects[event.sides[1].object].name;
        if (first == "body 3" && second == "world")
        {
            ++resting;
            const EventSide& cube = event.sides[0];
            EXPECT_LT(Length(cube.deltaV), 1e-9);
            EXPECT_FALSE(cube.pdof);
            const nlohmann::json& side = events[i]["sides"][0];
            EXPECT_TRUE(side["pdof"].is_null()) << side.dump();
            EXPECT_TRUE(side["deltaV"]["sizeKmh"].is_number());
            EXPECT_NE(summary.str().find("body 3                            0.0     -"), std::string::npos)
                << summary.str();
        }
        if (first == "car009" && second == "body 3")
        {
            ++hit;
            for (int32_t s = 0; s < 2; ++s)
            {
                ASSERT_TRUE(event.sides[s].pdof);
                EXPECT_EQ(events[i]["sides"][s]["pdof"]["degrees"], event.sides[s].pdof->degrees);
            }
            // The car drove into the cube: the force on it comes from ahead.
            EXPECT_TRUE(event.sides[0].pdof->degrees < 90.0 || event.sides[0].pdof->degrees > 270.0);
        }
    }
    EXPECT_EQ(resting, 1);
    EXPECT_EQ(hit, 1);
}

class PedestrianCrash : public ::testing::TestWithParam<int32_t>
{
};

// The figures come from the figure's recorded centre of mass and the striking car's records.
TEST_P(PedestrianCrash, FiguresFollowTheRecords)
{
    const std::string id = "9." + std::to_string(GetParam());
    AnalysedRun analysed(id);
    const RunAnalysis& analysis = analysed.analysis;
    const double h = analysed.run.world->timeStep;
    const int32_t last = analysed.run.LastStep();
    ASSERT_EQ(analysis.pedestrians.size(), 1u) << id;
    const PedestrianFigures& p = analysis.pedestrians[0];
    const RunObject& figure = analysis.objects[p.object];
    const RunObject& car = analysis.objects[p.struckBy];
    EXPECT_EQ(figure.name, "pedestrian");
    EXPECT_TRUE(car.vehicle);
    const int32_t k = static_cast<int32_t>(std::lround(p.firstContactTime / h));
    EXPECT_NEAR(p.vehicleSpeed, Length(RecordedVelocity(car, k)), 1e-9);
    Vector3 start;
    Vector3 rest;
    for (const Body* part : figure.members)
    {
        start += part->history[k].position * (part->mass.mass / figure.mass);
        rest += part->history[last].position * (part->mass.mass / figure.mass);
    }
    EXPECT_LE(Length(p.contactPosition - start), 1e-9);
    EXPECT_LE(Length(p.restPosition - rest), 1e-9);
    EXPECT_NEAR(p.throwDistance, std::hypot(rest.x - start.x, rest.y - start.y), 1e-9);
    EXPECT_GE(p.launchAngle, -90.0);
    EXPECT_LE(p.launchAngle, 90.0);
    if (p.restTime >= 0.0)
    {
        EXPECT_LT(Length(RecordedVelocity(figure, last)), RestSpeed);
    }
    // The head is the part highest at the start.
    for (const Body* part : figure.members)
        EXPECT_LE(part->history[0].position.z, figure.members[p.headPart]->history[0].position.z);
    if (p.headContactTime >= 0.0)
    {
        EXPECT_GE(p.headContactTime, p.firstContactTime);
        EXPECT_GT(p.headRelativeSpeed, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllPedestrianCrashes, PedestrianCrash, ::testing::Range(10, 15), SubSceneName);
