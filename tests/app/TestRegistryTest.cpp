/*
 * Checks the registry of scenes behind free functions such as SelectTest, NextTest and ClearTests.
 * The scenes append "init n" or "shutdown n" to a journal owned by the fixture, so a case can
 * compare the exact order of calls. The registry is shared by the whole program, so the fixture
 * empties it before and after a case. Scenes enter it when constructed and leave it when
 * destroyed.
 */
#include "app/Test.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

/// A scene that writes what is done to it into a shared journal.
class RecordingScene : public Test
{
public:
    RecordingScene(int number, std::vector<std::string>* journal) : number(number), journal(journal) {}

    void Init(WindowHandle window) override { Record("init", window); }
    void Shutdown(WindowHandle window) override
    {
        Record("shutdown", window);
        // The journal entry is written before the throw, so a failing shutdown is still recorded.
        if (failShutdown)
            throw std::runtime_error("shutdown failed");
    }

    bool failShutdown = false;

private:
    void Record(const char* what, WindowHandle window)
    {
        journal->push_back(std::string(what) + " " + std::to_string(number));
        lastWindow = window;
    }

public:
    WindowHandle lastWindow = nullptr;

private:
    int number;
    std::vector<std::string>* journal;
};

class TestRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Whatever else registered in this program is not part of these tests.
        ClearTests(nullptr);
    }
    void TearDown() override
    {
        // The registry is emptied while the scenes still exist, because clearing calls Shutdown on
        // the running one.
        ClearTests(nullptr);
        scenes.clear();
    }

    void MakeScenes(int count)
    {
        for (int i = 0; i < count; ++i)
            scenes.push_back(std::make_unique<RecordingScene>(i, &journal));
    }

    // Leaves the journal empty, so the next check sees just what happened after this call.
    std::vector<std::string> TakeJournal() { return std::exchange(journal, {}); }

    // Declared before the scenes, which keep a raw pointer to it, so it is destroyed after them.
    std::vector<std::string> journal;
    std::vector<std::unique_ptr<RecordingScene>> scenes;
};

const int noScene = -1;

TEST_F(TestRegistryTest, ScenesRegisterInConstructionOrder)
{
    MakeScenes(3);
    EXPECT_EQ(TestCount(), 3);
    EXPECT_EQ(CurrentTest(), nullptr);
    EXPECT_EQ(CurrentTestIndex(), -1);
    for (int i = 0; i < 3; ++i)
    {
        SelectTest(nullptr, i);
        EXPECT_EQ(CurrentTest(), scenes[static_cast<size_t>(i)].get());
    }
}

TEST_F(TestRegistryTest, NextAndPreviousWrapAround)
{
    struct Case
    {
        int start; ///< index selected first, or noScene
        bool next;
        int expected;
    };
    // A step back from no scene, index -1, gives -1 - 1 + 9 = 7 and not the last index 8.
    const Case cases[] = {{noScene, true, 0}, {3, true, 4},  {8, true, 0},
                          {5, false, 4},      {0, false, 8}, {noScene, false, 7}};
    for (const Case& c : cases)
    {
        ClearTests(nullptr);
        scenes.clear();
        MakeScenes(9);
        if (c.start != noScene)
            SelectTest(nullptr, c.start);
        // Drops the init entry of the selection above, so that the journal holds the step alone.
        TakeJournal();
        if (c.next)
            NextTest(nullptr);
        else
            PreviousTest(nullptr);
        EXPECT_EQ(CurrentTestIndex(), c.expected) << "start " << c.start << (c.next ? " next" : " previous");
        EXPECT_EQ(CurrentTest(), scenes[static_cast<size_t>(c.expected)].get());
        // The old scene must be shut down before the new one starts; without a start scene there
        // is nothing to shut down.
        std::vector<std::string> expected;
        if (c.start != noScene)
            expected.push_back("shutdown " + std::to_string(c.start));
        expected.push_back("init " + std::to_string(c.expected));
        EXPECT_EQ(TakeJournal(), expected);
    }
}

TEST_F(TestRegistryTest, SelectClampsIntoTheList)
{
    MakeScenes(9);
    const int requests[][2] = {{-5, 0}, {0, 0}, {1, 1}, {4, 4}, {8, 8}, {100, 8}};
    for (const auto& request : requests)
    {
        SelectTest(nullptr, request[0]);
        EXPECT_EQ(CurrentTestIndex(), request[1]) << "requested " << request[0];
    }
}

TEST_F(TestRegistryTest, SelectingTheRunningSceneRestartsIt)
{
    MakeScenes(4);
    SelectTest(nullptr, 2);
    TakeJournal();
    SelectTest(nullptr, 2);
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"shutdown 2", "init 2"}));
    RestartTest(nullptr);
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"shutdown 2", "init 2"}));
    EXPECT_EQ(CurrentTestIndex(), 2);
}

TEST_F(TestRegistryTest, TheWindowIsPassedThrough)
{
    MakeScenes(1);
    // The address of a local serves as a distinct non-null handle; the scene stores it and never
    // follows it.
    char window = 0;
    const WindowHandle handle = reinterpret_cast<WindowHandle>(&window);
    NextTest(handle);
    EXPECT_EQ(scenes[0]->lastWindow, handle);
}

TEST_F(TestRegistryTest, EmptyRegistryRunsNothing)
{
    MakeScenes(2);
    SelectTest(nullptr, 1);
    ClearTests(nullptr);
    // Scene 0 was never started, so clearing shuts down scene 1 alone.
    EXPECT_EQ(TakeJournal(), (std::vector<std::string>{"init 1", "shutdown 1"}));
    EXPECT_EQ(TestCount(), 0);

    NextTest(nullptr);
    PreviousTest(nullptr);
    SelectTest(nullptr, 3);
    RestartTest(nullptr);
    ClearTests(nullptr);
    EXPECT_EQ(CurrentTest(), nullptr);
    EXPECT_EQ(CurrentTestIndex(), -1);
    EXPECT_TRUE(journal.empty());
}

TEST_F(TestRegistryTest, ClearingEmptiesTheListEvenWhenShutdownFails)
{
    MakeScenes(2);
    SelectTest(nullptr, 0);
    scenes[0]->failShutdown = true;
    // The exception reaches the caller although the list is emptied, so TearDown can clear again
    // without meeting the failing scene.
    EXPECT_THROW(ClearTests(nullptr), std::runtime_error);
    EXPECT_EQ(TestCount(), 0);
    EXPECT_EQ(CurrentTest(), nullptr);
    EXPECT_EQ(CurrentTestIndex(), -1);
}

TEST_F(TestRegistryTest, DestroyedSceneLeavesTheList)
{
    MakeScenes(3);
    SelectTest(nullptr, 2);
    // Removing scene 0 shifts the running scene from index 2 to 1; it is still the same object,
    // now scenes[1].
    scenes.erase(scenes.begin());
    EXPECT_EQ(TestCount(), 2);
    EXPECT_EQ(CurrentTestIndex(), 1);
    EXPECT_EQ(CurrentTest(), scenes[1].get());
    // Destroying the running scene leaves none current, and the next step starts from the first
    // one.
    scenes.erase(scenes.begin() + 1);
    EXPECT_EQ(CurrentTest(), nullptr);
    EXPECT_EQ(CurrentTestIndex(), -1);
    NextTest(nullptr);
    EXPECT_EQ(CurrentTest(), scenes[0].get());
}

} // namespace
