#include "body/Body.h"
#include "multibody/JointRecord.h"
#include "sim/Simulation.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

namespace
{

/// A body held to a world point by a ball joint that it hands to every step.
class TetheredBox : public Body
{
public:
    using Body::Body;
    void AddConstraints(Array<JointRecord>& list) override
    {
        JointRecord joint = tether;
        joint.bodyA = this;
        list.Append(joint);
    }
    JointRecord tether{JointKind::Ball}; ///< its anchors; the body is named only in the step's copy
};

// A replayed body of incremental mode is not moved by the step, so the constraint pass must leave its
// accumulators alone: whatever it gathered there would be integrated as one step's force once its
// record ends and it is stepped again.
TEST(ReplayedConstraintTest, ReplayedBodyGathersNoJointForce)
{
    const Vector3 pivot(0.0, 0.0, 5.0);
    Ptr<Simulation> world = MakeWorld(0.01, 1.0);
    world->gravity = 0.0;
    Ptr<TetheredBox> box = new TetheredBox(world.get());
    ASSERT_EQ(AddBox(*world, box.get(), {0.2, 0.2, 0.2}, 1.0, pivot + Vector3(1.0, 0.0, 0.0)), box.get());
    box->SetVelocity({0.0, 3.0, 0.0});
    StartRun(*world);
    box->tether.bodyA = box;
    box->tether.SetAnchors(pivot);
    box->tether.bodyA = nullptr;

    // Stepped, the tether keeps the box on its circle (free, it would be 4 cm out after 0.1 s).
    StepWorld(*world, 10);
    EXPECT_NEAR(Length(box->position - pivot), 1.0, 0.01);

    // Replayed, nothing moves it and nothing gathers in its accumulators.
    world->incremental = true;
    box->validUntil = world->endTime;
    const Vector3 held = box->position;
    StepWorld(*world, 10);
    EXPECT_EQ(box->position, held);
    EXPECT_EQ(box->force, Vector3());
    EXPECT_EQ(box->torque, Vector3());
}

} // namespace
