/*
 * Runs a copy of the bench program in a fresh directory and drives it from outside, through key
 * presses and its window title. The constructor puts the files in place, starts the process and
 * looks for the window; the key and title methods need that window. SceneOfTitle turns a title
 * into a scene number, on which the waiting methods rely.
 */
#include "support/BenchProcess.h"

#include "support/Desktop.h"

#include <filesystem>
#include <vector>

namespace
{

const std::string BinaryDirectory = std::string(TEST_BINARY_DIR) + "/bin/";
const std::string RendererLibrary = "libscenepaint.so";

} // namespace

int SceneOfTitle(const std::string& title)
{
    if (title.rfind("status - ", 0) == 0)
        return 6;
    const std::string prefix = "karambo - test ";
    // The size test keeps the index below in range when the title ends right after the prefix.
    if (title.rfind(prefix, 0) != 0 || title.size() == prefix.size())
        return 0;
    const char digit = title[prefix.size()];
    if (digit < '1' || digit > '9')
        return 0;
    const size_t after = prefix.size() + 1;
    // Only the end, a colon or a dot may follow the digit: "test 9.4: ..." gives 9, but "test 12"
    // gives 0 rather than 1.
    if (after < title.size() && title[after] != ':' && title[after] != '.')
        return 0;
    return digit - '0';
}

bool HasRendererLibrary()
{
    return std::filesystem::exists(BinaryDirectory + RendererLibrary);
}

BenchProcess::BenchProcess(bool withRenderer) : BenchProcess(withRenderer, {}) {}

BenchProcess::BenchProcess(bool withRenderer, const std::function<void(const std::string&)>& changeData)
{
    namespace fs = std::filesystem;
    fs::copy_file(BinaryDirectory + "impactbench", directory.File("impactbench"));
    if (withRenderer && HasRendererLibrary())
        fs::copy_file(BinaryDirectory + RendererLibrary, directory.File(RendererLibrary));
    // The first data folder that exists wins, the one beside the program before the one in the
    // sources.
    for (const std::string& data : {BinaryDirectory + "data", std::string(TEST_SOURCE_DIR) + "/data"})
        if (fs::exists(data))
        {
            if (changeData)
            {
                // A real copy, because changes made through a link would alter the shared folder.
                fs::copy(data, directory.File("data"), fs::copy_options::recursive);
                changeData(directory.File("data/"));
            }
            else
            {
                fs::create_directory_symlink(data, directory.File("data"));
            }
            break;
        }
    process = std::make_unique<ChildProcess>(std::vector<std::string>{directory.File("impactbench")},
                                             directory.Path());
    if (process->Started())
        window = WaitForWindowId("^(karambo|status)", process->Pid(), WindowTimeout);
}

std::string BenchProcess::Title() const
{
    return WindowName(window);
}

void BenchProcess::Keys(const std::string& keys) const
{
    SendKeys(window, keys);
}

bool BenchProcess::WaitForScene(int number, int timeoutMilliseconds) const
{
    return WaitUntil([&] { return SceneOfTitle(Title()) == number; }, timeoutMilliseconds);
}

bool BenchProcess::GoToScene(int number) const
{
    // The program opens on a scene of its own choosing; its title names the scene within a moment.
    WaitUntil([&] { return SceneOfTitle(Title()) != 0; }, WindowTimeout);
    // The title is read before each press, so a scene that already runs needs no key. Waiting for
    // the title to change keeps a slow switch from being answered with a second F1, which would
    // skip a scene.
    for (int presses = 0; presses <= 10; ++presses)
    {
        const int current = SceneOfTitle(Title());
        if (current == number)
            return true;
        Keys("F1");
        if (!WaitUntil([&] { return SceneOfTitle(Title()) != current; }, WindowTimeout))
            return false;
    }
    return false;
}

int BenchProcess::Close()
{
    Keys("alt+F4");
    return WaitForExit();
}

int BenchProcess::WaitForExit()
{
    int code = -1;
    // After a timeout the result is -1, whatever code holds.
    return process->WaitForExit(ExitTimeout, code) ? code : -1;
}

std::string BenchProcess::Log() const
{
    return ReadFileText(directory.File("test.log"));
}
