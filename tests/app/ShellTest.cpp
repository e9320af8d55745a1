/*
 * Calls the shell's window procedure directly, with a null window and no message loop, and checks
 * what each message does to the scene registry, the renderer and the log. The fixture makes scenes
 * that enter the registry as they are constructed and note their calls in a shared journal, which
 * the tests compare with the running scene's index. Registry, renderer and log are global state,
 * so the tests reset what they touch. The last test leaves the fixture aside and checks which path
 * the log is opened at.
 */
#include "app/Shell.h"

#include "app/Test.h"
#include "foundation/Log.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

/// A scene that writes what it is asked into a shared journal and may keep keys or fail.
class ShellScene : public Test
{
public:
    // Numbers start at 1 while registry indices start at 0, so scene 9 runs at index 8.
    ShellScene(int number, std::vector<std::string>* journal) : number(number), journal(journal) {}

    void Init(WindowHandle) override
    {
        // Noted before the throw, so a failing call still leaves its entry in the journal.
        journal->push_back("init " + std::to_string(number));
        if (failInit)
            throw std::runtime_error("init failed");
    }
    void Shutdown(WindowHandle) override
    {
        journal->push_back("shutdown " + std::to_string(number));
        if (failShutdown)
            throw std::runtime_error("shutdown failed");
    }
    int32_t HandleMessage(WindowHandle, Message message, intptr_t, intptr_t) override
    {
        // Checked first, so a failing scene throws even when keepKeys is set.
        if (failMessages)
            throw std::runtime_error("message failed");
        // 1 keeps the message from the shell; 0 lets the shell act on it.
        return keepKeys && message == Message::KeyDown ? 1 : 0;
    }

    bool failInit = false;
    bool failShutdown = false;
    bool failMessages = false;
    bool keepKeys = false;

private:
    int number;
    // Not owned; it belongs to the fixture and must outlive the scene's last call.
    std::vector<std::string>* journal;
};

intptr_t Send(Message message, intptr_t wParam = 0)
{
    return ShellWindowProcedure(nullptr, message, wParam, 0);
}

intptr_t Press(Key key)
{
    return Send(Message::KeyDown, static_cast<intptr_t>(key));
}

// Compares only the end of each line, so anything the log puts before the text is ignored. The
// size check comes first because the unsigned subtraction would wrap for a line shorter than the
// text.
bool LogHasLine(const std::string& text)
{
    for (int32_t i = 0; i < LogLineCount(); ++i)
    {
        const std::string line = LogLine(i);
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
            return true;
    }
    return false;
}

class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearTests(nullptr);
        LoadRenderer(nullptr);
    }
    void TearDown() override
    {
        // The registry is emptied before the scenes are freed, because it holds pointers to them.
        ClearTests(nullptr);
        scenes.clear();
        LoadRenderer(nullptr);
    }

    // Creation order sets the registry order. A second call appends and numbers from 1 again, so
    // the registry and scenes are cleared first when a fresh set is wanted.
    void MakeScenes(int count)
    {
        for (int i = 0; i < count; ++i)
            scenes.push_back(std::make_unique<ShellScene>(i + 1, &journal));
    }

    std::vector<std::unique_ptr<ShellScene>> scenes;
    std::vector<std::string> journal;
};

} // namespace

TEST_F(ShellTest, CreationStartsTheNinthSceneOrTheLastOne)
{
    MakeScenes(9);
    EXPECT_EQ(Send(Message::Create), 0);
    EXPECT_EQ(CurrentTestIndex(), 8);
    // Without this the three new scenes would not be alone in the registry, and the last index
    // would not be 2.
    ClearTests(nullptr);
    scenes.clear();
    MakeScenes(3);
    Send(Message::Create);
    EXPECT_EQ(CurrentTestIndex(), 2);
}

TEST_F(ShellTest, FunctionKeysSwitchAndRestartScenes)
{
    struct Case
    {
        Key key;
        int32_t index;                 ///< running scene afterwards
        std::vector<std::string> done; ///< what the key did to the scenes
    };
    // Each case starts from index 8 of nine scenes: F1 wraps round to 0, F2 steps back to 7, and
    // F5 shuts the same scene down and starts it again.
    const Case cases[] = {
        {Key::F1, 0, {"shutdown 9", "init 1"}},
        {Key::F2, 7, {"shutdown 9", "init 8"}},
        {Key::F5, 8, {"shutdown 9", "init 9"}},
        {Key::F6, 8, {}},
        {Key::Other, 8, {}},
    };
    MakeScenes(9);
    for (const Case& c : cases)
    {
        // Creation puts the ninth scene back in charge, so no case depends on the one before; the
        // journal is then cleared to drop what this start wrote.
        Send(Message::Create);
        journal.clear();
        EXPECT_EQ(Press(c.key), 0);
        EXPECT_EQ(CurrentTestIndex(), c.index) << static_cast<int>(c.key);
        EXPECT_EQ(journal, c.done) << static_cast<int>(c.key);
    }
}

TEST_F(ShellTest, TheRunningSceneSeesMessagesFirst)
{
    MakeScenes(9);
    Send(Message::Create);
    scenes[8]->keepKeys = true;
    // The scene answers 1, so the shell never sees F1 and the index stays at 8.
    Press(Key::F1);
    EXPECT_EQ(CurrentTestIndex(), 8);

    // A scene that fails leaves the message to the shell.
    scenes[8]->keepKeys = false;
    scenes[8]->failMessages = true;
    EXPECT_EQ(Press(Key::F1), 0);
    EXPECT_EQ(CurrentTestIndex(), 0);
}

TEST_F(ShellTest, FailuresOfScenesStayInsideTheProcedure)
{
    MakeScenes(9);
    scenes[8]->failInit = true;
    EXPECT_EQ(Send(Message::Create), 0);
    // Scene 1 is where F1 leads from the ninth, so this failure comes through a key press rather
    // than through creation.
    scenes[0]->failInit = true;
    EXPECT_EQ(Press(Key::F1), 0);
}

TEST_F(ShellTest, DestructionEmptiesTheRegistryEvenWhenShutdownFails)
{
    MakeScenes(9);
    Send(Message::Create);
    scenes[8]->failShutdown = true;
    EXPECT_EQ(Send(Message::Destroy), 0);
    EXPECT_EQ(TestCount(), 0);
    EXPECT_EQ(CurrentTest(), nullptr);
    // The entry is written before the exception, which proves that Shutdown was really called.
    EXPECT_EQ(journal.back(), "shutdown 9");
}

TEST_F(ShellTest, RendererKeysDoNothingWithoutARenderer)
{
    ASSERT_EQ(GetRenderer(), nullptr);
    // Compared with the values found here, since the switches are global and may have been changed
    // earlier.
    const bool edges = EdgesOn();
    const bool shadows = ShadowsOn();
    Press(Key::F3);
    Press(Key::F7);
    Press(Key::F8);
    EXPECT_EQ(EdgesOn(), edges);
    EXPECT_EQ(ShadowsOn(), shadows);
}

TEST_F(ShellTest, LoadFailuresAreLoggedAndLeaveNoRenderer)
{
    struct Case
    {
        const char* fileName;
        const char* logged;
    };
    const Case cases[] = {
        {"libimpactbench-no-such-renderer.so", "... DLL loading failed: libimpactbench-no-such-renderer.so"},
        // Loads, but has no GetRefAPI.
        {"libm.so.6", "... DLL GetRefAPI failed: libm.so.6"},
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, so a matching line can only come from this load.
        LogClear();
        EXPECT_EQ(LoadRenderer(c.fileName), nullptr);
        EXPECT_EQ(GetRenderer(), nullptr);
        EXPECT_TRUE(LogHasLine(c.logged)) << c.logged;
    }
    LogClear();
}

TEST_F(ShellTest, RendererKeysToggleWithTheRendererLibrary)
{
    const std::string path = std::string(TEST_BINARY_DIR) + "/bin/libscenepaint.so";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "the renderer library is not built";
    Renderer* renderer = LoadRenderer(path.c_str());
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(GetRenderer(), renderer);

    const bool edges = EdgesOn();
    Press(Key::F3);
    EXPECT_EQ(EdgesOn(), !edges);
    // The second press restores the switch, leaving it as later tests would have found it.
    Press(Key::F3);
    EXPECT_EQ(EdgesOn(), edges);
    const bool shadows = ShadowsOn();
    Press(Key::F8);
    EXPECT_EQ(ShadowsOn(), !shadows);
    Press(Key::F8);
    EXPECT_EQ(ShadowsOn(), shadows);
    Press(Key::F7);

    EXPECT_EQ(LoadRenderer(nullptr), nullptr);
    EXPECT_EQ(GetRenderer(), nullptr);
}

namespace
{

/// Sets an environment variable for the life of the object (unset when value is null), then puts the
/// old value back.
class ScopedVariable
{
public:
    // Only the pointer to the name is kept, so the name must outlive the object; string literals
    // do.
    ScopedVariable(const char* name_, const char* value) : name(name_)
    {
        // Copied before the change, because setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name))
            previous = old;
        // Tells a variable that was set but empty from one that was not set at all.
        hadValue = std::getenv(name) != nullptr;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (hadValue)
            setenv(name, previous.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::string previous;
    bool hadValue = false;
};

} // namespace

TEST(ShellLogTest, TheLogGoesBesideTheProgramOrElseToTheUserStateDirectory)
{
    TempDir root;
    // The trailing slash matters: file names are appended to this string directly.
    const std::string program = root.File("program/");
    std::filesystem::create_directory(program);
    struct Case
    {
        const char* what;
        const char* xdgStateHome; ///< relative to root; null: unset
        const char* home;         ///< relative to root
        bool programTakesIt;
        const char* expected; ///< relative to root
    };
    // The first case sets both variables too, showing that the program's folder wins over them;
    // the third falls back to a path under HOME.
    const Case cases[] = {
        {"a program folder that takes it", "state", "home", true, "program/test.log"},
        {"XDG_STATE_HOME", "state", "home", false, "state/impactbench/test.log"},
        {"without XDG_STATE_HOME", nullptr, "home", false, "home/.local/state/impactbench/test.log"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogClear();
        // A directory in the file's place: no file can be made there, whoever runs the program.
        std::filesystem::remove_all(program + "test.log");
        if (!c.programTakesIt)
            std::filesystem::create_directory(program + "test.log");
        const std::string stateHome = c.xdgStateHome ? root.File(c.xdgStateHome) : std::string();
        ScopedVariable xdg("XDG_STATE_HOME", c.xdgStateHome ? stateHome.c_str() : nullptr);
        ScopedVariable home("HOME", root.File(c.home).c_str());
        const std::string path = OpenShellLog(program);
        // Only the program folder was made under root, so in the other cases the directories on
        // the way to the log must have been created by this call.
        EXPECT_EQ(path, root.File(c.expected));
        LogPrintf(L"a line");
        EXPECT_NE(ReadFileText(path).find("a line"), std::string::npos) << "written at once";
        if (!c.programTakesIt)
        {
            EXPECT_NE(ReadFileText(path).find("the log cannot be written beside the program"),
                      std::string::npos)
                << ReadFileText(path);
        }
        EXPECT_TRUE(WriteLog(path.c_str()));
    }
    LogClear();
}
