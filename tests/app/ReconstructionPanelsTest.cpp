#include "app/ReconstructionPanels.h"
#include "app/CrashReconstructionScene.h"
#include "app/CrashScenes.h"
#include "app/Scenario.h"
#include "app/Shell.h"
#include "app/Timeline.h"
#include "foundation/Log.h"
#include "support/AllocationCounter.h"
#include "support/WorldFixtures.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The panels in a real ImGui context without a window: frames are built and rendered to draw lists,
// the mouse is moved and pressed through ImGui's input, and the widgets are found by their ids.

namespace
{

class ReconstructionPanelsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A context of its own, made current: CreateContext leaves an earlier one current (the
        // window's layer, when a test before this one built it), and destroying that one here would
        // leave the layer to free it a second time at exit.
        previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280.0f, 720.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override
    {
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
    }

    ImGuiContext* previous = nullptr;
    ImGuiContext* context = nullptr;

    /// One frame of panel with the mouse at (x, y), the left button down or not.
    void Frame(const std::function<void()>& panel, float x, float y, bool down)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
        ImGui::SetNextWindowSize(ImVec2(600.0f, 300.0f));
        panel();
        ImGui::Render();
    }

    /// Where the widget id of the window is, found by hovering a grid of points; false if nowhere.
    bool Find(const std::function<void()>& panel, ImGuiID id, float& x, float& y)
    {
        for (float v = 12.0f; v < 310.0f; v += 3.0f)
            for (float u = 12.0f; u < 610.0f; u += 3.0f)
            {
                Frame(panel, u, v, false);
                if (ImGui::GetCurrentContext()->HoveredId == id)
                {
                    x = u;
                    y = v;
                    return true;
                }
            }
        return false;
    }

    /// Presses and lets go the widget label of window name.
    void Click(const std::function<void()>& panel, const char* window, const char* label)
    {
        Frame(panel, 0.0f, 0.0f, false);
        const ImGuiID id = ImGui::FindWindowByName(window)->GetID(label);
        float x = 0.0f;
        float y = 0.0f;
        ASSERT_TRUE(Find(panel, id, x, y)) << label;
        Frame(panel, x, y, true);
        Frame(panel, x, y, false);
    }

    int DrawnVertices() const { return ImGui::GetDrawData()->TotalVtxCount; }
};

} // namespace

TEST_F(ReconstructionPanelsTest, TheTimelinesButtonsStepPlayAndSeekTheRecord)
{
    CrashScene scene = MakeCrashScene();
    StartRun(*scene.world);
    for (int32_t i = 0; i < 80; ++i)
        scene.world->Step();
    Timeline timeline;
    timeline.Attach(scene.world.get());
    const auto panel = [&] { TimelinePanel(timeline); };

    Click(panel, "Timeline", "<");
    EXPECT_TRUE(timeline.Paused());
    EXPECT_EQ(timeline.ShownStep(), 79);
    EXPECT_GT(DrawnVertices(), 0);
    Click(panel, "Timeline", "|<");
    EXPECT_EQ(timeline.ShownStep(), 0);
    Click(panel, "Timeline", ">");
    EXPECT_EQ(timeline.ShownStep(), 1);
    Click(panel, "Timeline", "Play");
    EXPECT_FALSE(timeline.Paused());
    Click(panel, "Timeline", ">|");
    EXPECT_TRUE(timeline.Following());

    // The slider pressed at its right end seeks to the end, at its left end to the start.
    Frame(panel, 0.0f, 0.0f, false);
    float x = 0.0f;
    float y = 0.0f;
    ASSERT_TRUE(Find(panel, ImGui::FindWindowByName("Timeline")->GetID("time"), x, y));
    float left = x;
    float right = x;
    while (ImGui::GetCurrentContext()->HoveredId == ImGui::FindWindowByName("Timeline")->GetID("time"))
        Frame(panel, right += 2.0f, y, false);
    Frame(panel, left + 1.0f, y, true);
    Frame(panel, left + 1.0f, y, false);
    EXPECT_LT(timeline.ShownStep(), 4);
    EXPECT_FALSE(timeline.Following());
    Frame(panel, right - 3.0f, y, true);
    Frame(panel, right - 3.0f, y, false);
    EXPECT_GT(timeline.ShownStep(), 76);
    // Stepping and seeking never moved the run.
    EXPECT_EQ(scene.world->stepIndex, 80);
}

TEST_F(ReconstructionPanelsTest, AVehicleSliderRecomputesOnceWhenLetGoAndTheResultsAreListed)
{
    LoadRenderer(nullptr);
    CrashReconstructionScene scene;
    scene.Init(nullptr);
    for (int32_t i = 0; i < CrashSubScenes && CrashReconstructionScene::SubScene() != 2; ++i)
        scene.NextSubScene(nullptr);
    ASSERT_EQ(scene.Vehicles().size(), 1u);
    const double speed = scene.Vehicles()[0].speedKmh;
    const auto panel = [&] { VehiclePanel(scene); };

    Frame(panel, 0.0f, 0.0f, false);
    ImGuiWindow* window = ImGui::FindWindowByName("Vehicles");
    const ImGuiID slider = ImHashStr("speed", 0, window->GetID(0));
    float x = 0.0f;
    float y = 0.0f;
    ASSERT_TRUE(Find(panel, slider, x, y));
    LogClear();
    // Dragged over several frames: nothing is recomputed until it is let go.
    Frame(panel, x, y, true);
    for (int32_t i = 1; i <= 10; ++i)
        Frame(panel, x + 10.0f * i, y, true);
    EXPECT_FALSE(scene.Reconstruction().Changed());
    Frame(panel, x + 100.0f, y, false);
    EXPECT_TRUE(scene.Reconstruction().Changed());
    EXPECT_NE(scene.Vehicles()[0].speedKmh, speed);
    int32_t recomputations = 0;
    for (int32_t i = 0; i < LogLineCount(); ++i)
        recomputations += LogLine(i).find(": recomputing") != std::string::npos;
    EXPECT_EQ(recomputations, 1);

    for (int32_t i = 0; i < 6000 && scene.Reconstruction().Recomputing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scene.Tick(nullptr);
    ASSERT_FALSE(scene.Results().empty());
    Frame([&] { ResultPanel(scene.Results()); }, 0.0f, 0.0f, false);
    const int32_t listed = DrawnVertices();
    Frame([&] { ResultPanel({}); }, 0.0f, 0.0f, false);
    EXPECT_GT(listed, DrawnVertices());
    scene.Shutdown(nullptr);
}

TEST_F(ReconstructionPanelsTest, ASteadyFrameOfThePanelsAllocatesNothing)
{
    if (!AllocationsCounted())
        GTEST_SKIP() << "allocations are not counted in this build";
    LoadRenderer(nullptr);
    // Names too long to live inside a string object, so that a copy would allocate.
    Scenario scenario = CrashScenario(17);
    for (ScenarioVehicle& vehicle : scenario.vehicles)
    {
        vehicle.name += "_with_a_long_name";
        if (!vehicle.leader.empty())
            vehicle.leader += "_with_a_long_name";
    }
    CrashReconstructionScene::StartWith(std::make_shared<const Scenario>(scenario), "mine.json");
    struct Forget
    {
        ~Forget() { CrashReconstructionScene::StartAt(0); }
    } forget;
    CrashReconstructionScene scene;
    scene.Init(nullptr);
    std::vector<EventRow> results(3);
    results[0].names[0] = "car008 (trailer of car005)";
    results[0].names[1] = "world";
    const auto panels = [&]
    {
        TimelinePanel(CrashReconstructionScene::GetTimeline());
        VehiclePanel(scene);
        ResultPanel(results);
    };
    // ImGui grows its buffers over the first frames.
    for (int32_t i = 0; i < 10; ++i)
        Frame(panels, 300.0f, 100.0f, false);
    const int64_t before = AllocationCount();
    for (int32_t i = 0; i < 10; ++i)
        Frame(panels, 300.0f, 100.0f, false);
    EXPECT_EQ(AllocationCount() - before, 0);
    scene.Shutdown(nullptr);
}
