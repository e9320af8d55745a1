#include "multibody/MultiBody.h"

#include "assets/KBQ.h"
#include "foundation/Log.h"
#include "geometry/Generators.h"
#include "geometry/SkinnedSurface.h"
#include "support/TempDir.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Definition files give angles in degrees while the loaded joints hold radians; multiplying by
// this factor turns the first into the second.
constexpr double Degree = std::numbers::pi / 180.0;

// Compares component by component, so a failure names the axis. A tolerance of 0.0 demands exactly
// equal values.
void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

/// The same rotation, whichever sign the quaternion has.
void ExpectSameRotation(const Quaternion& actual, const Quaternion& expected, double tolerance)
{
    // For unit quaternions the absolute dot product is cos(θ/2), where θ is the angle between the
    // two rotations. Near 1 this falls only by θ²/8, so a tolerance of 1e-12 still admits about
    // 2.8e-6 radians.
    EXPECT_NEAR(std::fabs(Dot4(actual, expected)), 1.0, tolerance);
}

// Searches for a fragment, so callers can leave out parts of a message that vary, such as a file
// name or line number. The log is cleared in SetUp, which keeps lines of earlier tests from
// matching.
bool LogContains(const std::string& text)
{
    for (int32_t i = 0; i < LogLineCount(); ++i)
    {
        if (LogLine(i).find(text) != std::string::npos)
            return true;
    }
    return false;
}

/// World anchor points of a joint's two ends at the live state.
struct AnchorPair
{
    Vector3 a;
    Vector3 b;
};

AnchorPair WorldAnchors(const JointRecord& joint)
{
    const Body* a = joint.bodyA.get();
    const Body* b = joint.bodyB.get();
    // An end without a body is fixed to the world, so its anchor is already a world point and is
    // returned unchanged.
    return {a ? a->position + a->rotation * joint.anchorA : joint.anchorA,
            b ? b->position + b->rotation * joint.anchorB : joint.anchorB};
}

/// A small skeleton file: a box whose vertices follow bone 0 or bone 1.
void WriteSkin(const std::string& path)
{
    // Must return void because ASSERT_TRUE leaves the function with a plain return. That ends only
    // this helper: the calling test records the failure and goes on.
    Ptr<SkinnedSurface> skin = new SkinnedSurface;
    const Ptr<Surface> box = CreateBoxSurface(0.2, 0.2, 0.4, 1, 1, 1, false);
    skin->Add(*box, Matrix4());
    // One skin entry per vertex has to exist before the loop writes to it by index.
    skin->skin.Resize(skin->vertices.count);
    for (int32_t i = 0; i < skin->vertices.count; ++i)
    {
        skin->skin[i].rest = skin->vertices[i].position;
        // The full weight goes to the first influence, so a vertex follows a single bone: bone 1
        // above z = 0, bone 0 at or below it.
        skin->skin[i].w0 = 1.0;
        skin->skin[i].s[0] = skin->vertices[i].position.z > 0.0 ? 1 : 0;
    }
    skin->boneIds.Append(0);
    skin->boneIds.Append(1);
    // One matrix for each of the two bone ids appended above.
    skin->boneMatrices.Resize(2);
    ASSERT_TRUE(WriteKBQ(fs::path(path).wstring().c_str(), *skin));
}

class DefinitionFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing comes first so that the log holds only what this test causes; the check for
        // zero log lines after an empty file depends on it.
        LogClear();
        world = MakeWorld();
        figure = world->AddMultiBody();
        ASSERT_NE(figure, nullptr);
    }

    std::wstring Write(const std::string& content, const std::string& name = "figure.def")
    {
        const std::string path = temp.File(name);
        // The name may contain a folder, as in "sub/figure.def", and opening the stream would not
        // create it.
        fs::create_directories(fs::path(path).parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anyone reads the file. Binary mode keeps each "\n" as written on every platform.
        std::ofstream(path, std::ios::binary) << content;
        return fs::path(path).wstring();
    }

    // The wide string returned by Write lives until the end of the full expression, so the pointer
    // from c_str() stays valid throughout SetDefinition.
    void Load(const std::string& content) { figure->SetDefinition(Write(content).c_str()); }

    const PartEntry& Part(int32_t i) const { return figure->parts[i]; }

    TempDir temp;
    Ptr<Simulation> world;
    // Points at the figure obtained from the world; the fixture does not delete it. Clear empties
    // the figure but the pointer stays in use afterwards.
    MultiBody* figure = nullptr;
};

} // namespace

TEST_F(DefinitionFileTest, EmptyFileGivesAnEmptyFigure)
{
    Load("");
    EXPECT_EQ(figure->parts.count, 0);
    EXPECT_EQ(figure->joints.count, 0);
    EXPECT_EQ(LogLineCount(), 0);
}

TEST_F(DefinitionFileTest, MissingFileLeavesTheFigureEmpty)
{
    // Calls SetDefinition directly, since Load would create the file first.
    figure->SetDefinition(fs::path(temp.File("none.def")).wstring().c_str());
    EXPECT_EQ(figure->parts.count, 0);
    EXPECT_TRUE(LogContains("... Parser::Parser file <"));
}

TEST_F(DefinitionFileTest, EmptyBodyBlockTakesTheDefaults)
{
    Load("*body { }\n");
    // An assertion that ends the test, because the checks below index part 0 and would read past
    // an empty array.
    ASSERT_EQ(figure->parts.count, 1);
    const Body& body = *Part(0).body;
    EXPECT_EQ(body.mass.mass, 8.0);
    EXPECT_EQ(Part(0).size[0], 0.2);
    EXPECT_EQ(Part(0).size[1], 0.2);
    EXPECT_EQ(Part(0).size[2], 0.2);
    EXPECT_EQ(Part(0).size[3], 2.0);
    ExpectNear(Part(0).position, Vector3(), 0.0);
    EXPECT_EQ(body.groundFriction, 0.8);
    EXPECT_EQ(body.groundRestitution, 0.1);
    EXPECT_EQ(body.pairFriction, 0.2);
    EXPECT_EQ(body.pairRestitution, 0.1);
    // The ellipsoid's inertia about each axis: m (b² + c²) / 5.
    EXPECT_NEAR(body.mass.inertia.m[0][0], 8.0 * 0.08 / 5.0, 1e-3);
    EXPECT_TRUE(body.Is(BodyFlags::Hidden));
    EXPECT_EQ(body.owner, figure);
    EXPECT_EQ(world->bodies.Find(Part(0).body), 0);
}

// *size takes the next values on its line whatever they are, and values it does not find keep
// their defaults 0.2, 0.2, 0.2 and 2. Keywords match in any case, and more keywords may follow
// once four values are read.
TEST_F(DefinitionFileTest, SizeReadsUpToFourValuesOfItsLine)
{
    struct Case
    {
        const char* line;
        double size[4];
        Vector3 position;
    };
    const Case cases[] = {
        {"*size 0.3", {0.3, 0.2, 0.2, 2.0}, {}},
        {"*size 0.3 0.4", {0.3, 0.4, 0.2, 2.0}, {}},
        // The word *pos reads 0, and the 3 left on the line is skipped as an unknown word.
        {"*size 0.3 *pos 1 2 3", {0.3, 0.0, 1.0, 2.0}, {}},
        {"*pos 1 2 3 *size 0.3", {0.3, 0.2, 0.2, 2.0}, {1.0, 2.0, 3.0}},
        {"*SIZE 0.1 0.1 0.1 4 *mass 5", {0.1, 0.1, 0.1, 4.0}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        figure->Clear();
        Load(std::string("*body {\n") + c.line + "\n}\n");
        ASSERT_EQ(figure->parts.count, 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Part(0).size[k], c.size[k]) << k;
        ExpectNear(Part(0).position, c.position, 0.0);
    }
}

TEST_F(DefinitionFileTest, AnglesAreDegreesAndIndicesTruncate)
{
    // Fractions are cut, not rounded: type 2.9 becomes 2, a two-axis joint, body0 0.7 becomes part
    // 0 and body1 1.9 becomes part 1. Rounding would give 3, 1 and 2 instead.
    Load("*body { *rot 90 0 0 }\n"
         "*body { *pos 0 0 1 }\n"
         "*body { *pos 0 0 2 }\n"
         "*joint {\n*type 2.9\n*body0 0.7\n*body1 1.9\n*pos 0 0 0.5\n*axis0 0 1 0\n*axis1 1 0 0\n"
         "*limit0 -40 30\n*limit1 -20 10\n*rot 0 0 45\n}\n"
         "*joint {\n*type 3\n*body0 1\n*body1 2\n*pos 0 0 1.5\n*axis0 0 0 1\n*limit0 -15 60\n}\n");
    ExpectSameRotation(Part(0).rotation, QuatFromEuler(std::numbers::pi / 2.0, 0.0, 0.0), 1e-15);
    ASSERT_EQ(figure->joints.count, 2);
    const JointEntry& twoAxis = figure->joints[0];
    EXPECT_EQ(twoAxis.kind, JointKind::TwoAxis);
    EXPECT_EQ(twoAxis.bodyA, Part(0).body);
    EXPECT_EQ(twoAxis.bodyB, Part(1).body);
    EXPECT_DOUBLE_EQ(twoAxis.lower[0], -40.0 * Degree);
    EXPECT_DOUBLE_EQ(twoAxis.upper[0], 30.0 * Degree);
    EXPECT_DOUBLE_EQ(twoAxis.lower[1], -20.0 * Degree);
    EXPECT_DOUBLE_EQ(twoAxis.upper[1], 10.0 * Degree);
    const JointEntry& hinge = figure->joints[1];
    EXPECT_EQ(hinge.kind, JointKind::Hinge);
    EXPECT_DOUBLE_EQ(hinge.lower[0], -15.0 * Degree);
    EXPECT_DOUBLE_EQ(hinge.upper[0], 60.0 * Degree);
    EXPECT_EQ(hinge.bodyA, Part(1).body);
    // Part 1 hangs on part 0; its own rotation is the joint's 45° about z.
    EXPECT_EQ(Part(1).parent, 0);
    ExpectSameRotation(Part(1).rotation, QuatFromEuler(0.0, 0.0, 45.0 * Degree), 1e-15);
}

TEST_F(DefinitionFileTest, JointWithoutPartsCreatesNothing)
{
    // The first joint names no parts at all; the second names 5 and -3, both outside the single
    // valid index 0. Neither leaves an entry behind.
    Load("*body { }\n*joint { *type 1 *pos 0 0 1 }\n*joint { *body0 5 *body1 -3 }\n");
    EXPECT_EQ(figure->parts.count, 1);
    EXPECT_EQ(figure->joints.count, 0);
}

// A block counts only once its closing brace is read. The second case names two valid parts, so
// the missing brace alone is what drops the joint, and the parts completed before the cut remain.
TEST_F(DefinitionFileTest, BlockCutByTheEndOfTheFileIsDropped)
{
    struct Case
    {
        const char* content;
        int32_t parts;
    };
    const Case cases[] = {
        {"*body { }\n*body {\n*mass 3\n", 1},
        {"*body { }\n*body { }\n*joint {\n*body0 0\n*body1 1\n", 2},
        {"*body { }\n*body", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        figure->Clear();
        Load(c.content);
        EXPECT_EQ(figure->parts.count, c.parts);
        EXPECT_EQ(figure->joints.count, 0);
    }
}

TEST_F(DefinitionFileTest, UnknownWordsAndStrayBracesAreSkippedLineByLine)
{
    // The unknown *colour and the stray opening brace each take the rest of their line with them,
    // including the *body blocks there. *BODY may have its brace on the next line, and the ";"
    // inside does not keep *dr from being read. A *body followed by *joint instead of a brace
    // makes no part, so masses 3 and 6 are the two left.
    Load("# a figure\n*colour red { *body { }\n{ *body { } }\n*BODY\n{ *Mass 3 ; *dr 0.5\n}\n"
         "*body *joint { *mass 4 }\n*body { *mass 6 }\n");
    ASSERT_EQ(figure->parts.count, 2);
    EXPECT_EQ(Part(0).body->mass.mass, 3.0);
    EXPECT_EQ(Part(0).body->pairRestitution, 0.5);
    EXPECT_EQ(Part(1).body->mass.mass, 6.0);
}

TEST_F(DefinitionFileTest, NoContactPairsNeedTwoValidParts)
{
    // Only 0 1 names two existing parts. Index 2 is one past the end, the third line gives a
    // single index and the fourth a negative one; none of them adds a pair.
    Load("*body { }\n*body { *pos 1 0 0 }\n*nocontact 0 1\n*nocontact 0 2\n*nocontact 1\n*nocontact -1 0\n");
    ASSERT_EQ(figure->noContactPairs.count, 1);
    ASSERT_EQ(world->noContactPairs.count, 1);
    // The lookup gives the bodies in the opposite order to the file and must still find the pair.
    EXPECT_EQ(world->noContactPairs.Find(BodyPair{Part(1).body.get(), Part(0).body.get()}), 0);
    // Clearing the figure also has to take its bodies and pairs out of the world, which keeps
    // lists of its own.
    figure->Clear();
    EXPECT_EQ(world->noContactPairs.count, 0);
    EXPECT_EQ(world->bodies.count, 0);
}

TEST_F(DefinitionFileTest, JointAnchorsMeetAfterThePartsTurn)
{
    // The upper arm turns 90° about x at the shoulder; the forearm follows its chain and both move
    // so that every anchor meets again.
    Load("*body { *mass 20 *size 0.15 0.1 0.25 3 *pos 0 0 1.0 }\n"
         "*body { *mass 2 *size 0.05 0.05 0.15 2 *pos 0 0.3 1.0 }\n"
         "*body { *mass 1 *size 0.04 0.04 0.12 2 *pos 0 0.3 0.7 }\n"
         "*joint { *type 1 *body0 0 *body1 1 *pos 0 0.3 1.15 *rot 90 0 0 }\n"
         "*joint { *type 3 *body0 1 *body1 2 *pos 0 0.3 0.85 *axis0 0 1 0 }\n");
    ASSERT_EQ(figure->joints.count, 2);
    for (const JointEntry& joint : figure->joints)
    {
        const AnchorPair anchors = WorldAnchors(joint);
        ExpectNear(anchors.a, anchors.b, 1e-12);
    }
    // The root stays; the arm now points along +y from the shoulder, the forearm beyond it.
    ExpectNear(Part(0).position, {0.0, 0.0, 1.0}, 1e-12);
    // The centre starts 0.15 below the shoulder at (0, 0.3, 1.15). A turn of 90° about x carries
    // the offset (0, 0, -0.15) to (0, 0.15, 0), which gives y = 0.45 and z = 1.15.
    ExpectNear(Part(1).position, {0.0, 0.45, 1.15}, 1e-12);
    // The elbow, 0.3 below the shoulder, swings to (0, 0.6, 1.15), and the forearm's centre lies
    // another 0.15 along +y. The second joint has no *rot, so the forearm's 90° orientation comes
    // entirely from its parent.
    ExpectNear(Part(2).position, {0.0, 0.75, 1.15}, 1e-12);
    ExpectSameRotation(Part(2).body->orientation, QuatFromEuler(std::numbers::pi / 2.0, 0.0, 0.0), 1e-12);
}

TEST_F(DefinitionFileTest, PartsAndJointsThatCannotBeBuiltAreRefused)
{
    Load("*body { *size 0.2 0.2 0.2 0 }\n*body { *mass 0 }\n*body { }\n*body { *pos 0 0 1 }\n"
         "*joint { *type 3 *body0 5 *body1 7 }\n*joint { *body0 0 *body1 1 }\n");
    EXPECT_EQ(figure->parts.count, 2);
    EXPECT_EQ(figure->joints.count, 1);
    EXPECT_TRUE(LogContains("MultiBody::AddBody: part refused"));
    for (const PartEntry& part : figure->parts)
        EXPECT_TRUE(std::isfinite(part.position.x + part.position.y + part.position.z));
}

TEST_F(DefinitionFileTest, ValueThatIsNotFiniteRefusesTheFile)
{
    // Each bad value comes after one good part; reading stops at it, and the log names the file and
    // the value's line.
    const char* cases[] = {
        "*body { *mass nan }",
        "*body { *size 0.2 0.2 inf 2 }",
        "*body { *pos 0 0\n*rot 1e999 }",
        "*body { *sf -inf }",
        "*joint { *body0 0 *pos 0 0 1e999 }",
        "*joint { *type 3 *body0 0 *axis0 nan 0 1 }",
        "*joint { *type 2 *body0 0 *limit1 -inf inf }",
        "*nocontact 0 nan",
    };
    for (const char* bad : cases)
    {
        SetUp();
        const std::wstring file = Write(std::string("*body { *pos 0 0 1 }\n") + bad + "\n*body { }\n");
        EXPECT_FALSE(figure->SetDefinition(file.c_str())) << bad;
        EXPECT_EQ(figure->parts.count, 1) << bad;
        EXPECT_EQ(figure->joints.count, 0) << bad;
        EXPECT_TRUE(LogContains("is not finite <" + fs::path(file).string() + ">")) << bad;
        EXPECT_TRUE(LogContains("on line 2 ") || LogContains("on line 3 ")) << bad;
        EXPECT_TRUE(LogContains("MultiBody::SetDefinition: <" + fs::path(file).string() + "> refused"))
            << bad;
    }
    SetUp();
    EXPECT_TRUE(figure->SetDefinition(Write("*body { *mass 1e308 }\n").c_str()));
}

TEST_F(DefinitionFileTest, JointsInACycleAreEachWalkedOnce)
{
    // Three parts in a ring of joints: every walk from a joint comes back to its own first part. The
    // second part of each joint turns, so the anchors no longer meet and the walks move parts.
    Load("*body { *pos 0 0 1 }\n*body { *pos 1 0 1 }\n*body { *pos 0.5 1 1 }\n"
         "*joint { *body0 0 *body1 1 *pos 0.5 0 1 *rot 0 0 10 }\n"
         "*joint { *body0 1 *body1 2 *pos 0.75 0.5 1 *rot 0 0 20 }\n"
         "*joint { *body0 2 *body1 0 *pos 0.25 0.5 1 *rot 0 0 30 }\n");
    ASSERT_EQ(figure->joints.count, 3);
    for (const PartEntry& part : figure->parts)
        EXPECT_TRUE(std::isfinite(part.position.x + part.position.y + part.position.z));
    // The last walk started at joint 2 (part 2 stays): it moved part 0, and then part 1 behind it.
    for (int32_t j : {0, 2})
    {
        const AnchorPair anchors = WorldAnchors(figure->joints[j]);
        ExpectNear(anchors.a, anchors.b, 1e-12);
    }
    // A walk from joint 1 keeps its first part where it is and ends before joint 0 would move it.
    const Vector3 start = Part(1).position;
    figure->UpdatePosition(1);
    ExpectNear(Part(1).position, start, 0.0);
    // This walk moves part 2 through joint 1 and then part 0 through joint 2, so now joint 0 is
    // the one whose anchors need not meet.
    for (int32_t j : {1, 2})
    {
        const AnchorPair anchors = WorldAnchors(figure->joints[j]);
        ExpectNear(anchors.a, anchors.b, 1e-12);
    }
}

TEST_F(DefinitionFileTest, ParentsInACycleBelowAPartAreEachComposedOnce)
{
    // Parts 1 and 2 are each other's parent; part 3 hangs on part 1. Its rotation composes the ring
    // once, from the part before the walk would come round again: r2 ⊗ r1 ⊗ r3.
    Load("*body { }\n*body { *pos 1 0 0 }\n*body { *pos 2 0 0 }\n*body { *pos 1 1 0 }\n"
         "*joint { *body0 1 *body1 2 *pos 1.5 0 0 *rot 0 0 20 }\n"
         "*joint { *body0 2 *body1 1 *pos 1.5 0 0 *rot 0 30 0 }\n"
         "*joint { *body0 1 *body1 3 *pos 1 0.5 0 *rot 40 0 0 }\n");
    ASSERT_EQ(figure->parts.count, 4);
    EXPECT_EQ(Part(1).parent, 2);
    EXPECT_EQ(Part(2).parent, 1);
    EXPECT_EQ(Part(3).parent, 1);
    const Quaternion r1 = QuatFromEuler(0.0, 30.0 * Degree, 0.0);
    const Quaternion r2 = QuatFromEuler(0.0, 0.0, 20.0 * Degree);
    const Quaternion r3 = QuatFromEuler(40.0 * Degree, 0.0, 0.0);
    ExpectSameRotation(figure->GetPartRotation(3), r2 * r1 * r3, 1e-12);
    ExpectSameRotation(Part(3).body->orientation, r2 * r1 * r3, 1e-12);
    // Starting inside the ring, the walk stops before the start: part 1 is r2 ⊗ r1.
    ExpectSameRotation(figure->GetPartRotation(1), r2 * r1, 1e-12);
    // The second argument names the part at which the walk up the parents ends; that part's own
    // rotation is left out, so r2 does not appear.
    ExpectSameRotation(figure->GetPartRotation(3, 2), r1 * r3, 1e-12);
}

TEST_F(DefinitionFileTest, SurfaceIsLookedUpBesideTheDefinitionFile)
{
    // WriteSkin does not create folders, so this one has to exist before it runs.
    fs::create_directories(temp.File("sub"));
    WriteSkin(temp.File("sub/skin.kbq"));
    const std::string content = "*body { *pos 0 0 1 }\n*body { *pos 0 0 1.5 }\n*surface skin.kbq\n";
    const std::wstring path = Write(content, "sub/figure.def");
    std::wstring backslashed = path;
    // Only the separator before the file name changes; the folder must be found with either kind
    // of slash.
    backslashed[backslashed.rfind(L'/')] = L'\\';
    for (const std::wstring& name : {path, backslashed})
    {
        SCOPED_TRACE(fs::path(name).string());
        figure->Clear();
        // On the second pass this also shows that Clear dropped the skin loaded by the first, so
        // the check after loading cannot pass on a leftover.
        ASSERT_EQ(figure->skin, nullptr);
        figure->SetDefinition(name.c_str());
        ASSERT_NE(figure->skin, nullptr);
        EXPECT_EQ(figure->skin->boneIds.count, 2);
    }
    // A name that exists as given is taken as it is.
    figure->Clear();
    Load("*body { }\n*surface \"" + temp.File("sub/skin.kbq") + "\"\n");
    EXPECT_NE(figure->skin, nullptr);
    // Neither as given nor beside the definition file: no skin.
    figure->Clear();
    // The definition file now lies in the temporary root while the skin is in "sub"; the search
    // does not go down into subfolders.
    Load("*body { }\n*surface skin.kbq\n");
    EXPECT_EQ(figure->skin, nullptr);
}
