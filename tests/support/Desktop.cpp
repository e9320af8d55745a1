/*
 * Drives and inspects X windows by building shell command lines for xdotool and import, then
 * reading back their printed text or a picture file. An id from FindWindowId or WaitForWindowId is
 * what the input and capture functions take. Input functions call FocusWindow first, so the
 * pointer passes through window point (5, 5) before each action. They return nothing and discard
 * error output, so a failed command shows only in what the window does next. Captures are compared
 * pixel by pixel, which lets WaitForPicture poll for a settled or changed view.
 */
#include "support/Desktop.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

int Picture::CountAtLeast(int x0, int y0, int x1, int y1, int level) const
{
    int count = 0;
    // The rectangle is clipped to the picture, so its corners may lie outside: at width 100, x0 =
    // -5 and x1 = 120 scan columns 0 to 99. An inverted rectangle counts 0.
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
        {
            const uint8_t* pixel = At(x, y);
            if (pixel[0] >= level && pixel[1] >= level && pixel[2] >= level)
                ++count;
        }
    return count;
}

bool Picture::IsGrey(int x, int y, int level, int tolerance) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return false;
    // At does no range check, hence the test above. With level 128 and tolerance 4, (124, 130,
    // 132) passes and (128, 128, 133) fails.
    const uint8_t* pixel = At(x, y);
    for (int channel = 0; channel < 3; ++channel)
        if (std::abs(pixel[channel] - level) > tolerance)
            return false;
    return true;
}

bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    // DISPLAY may name a server that does not answer, so a harmless query must succeed too.
    // Without xdotool installed this is also false.
    return display && *display && std::system("xdotool getdisplaygeometry >/dev/null 2>&1") == 0;
}

std::string FindWindowId(const std::string& namePattern, int pid)
{
    std::string command = "xdotool search";
    // By default xdotool joins search conditions with "or"; --all makes it demand both the pid and
    // the name.
    if (pid > 0)
        command += " --all --pid " + std::to_string(pid);
    command += " --name " + ShellQuote(namePattern) + " 2>/dev/null | head -n 1";
    return RunCommand(command);
}

std::string WaitForWindowId(const std::string& namePattern, int pid, int timeoutMilliseconds)
{
    // Captured by reference, so the last search result outlives the wait; after a timeout it is
    // empty.
    std::string id;
    WaitUntil(
        [&]
        {
            id = FindWindowId(namePattern, pid);
            return !id.empty();
        },
        timeoutMilliseconds);
    return id;
}

std::string WindowName(const std::string& windowId)
{
    return RunCommand("xdotool getwindowname " + ShellQuote(windowId) + " 2>/dev/null");
}

void FocusWindow(const std::string& windowId)
{
    // No --sync on the move: it waits for a motion that never comes when the pointer is there already.
    RunCommand("xdotool mousemove --window " + ShellQuote(windowId) + " 5 5 windowfocus --sync " +
               ShellQuote(windowId) + " 2>/dev/null");
}

void SendKeys(const std::string& windowId, const std::string& keys)
{
    FocusWindow(windowId);
    // keys goes in unquoted, so "Tab Return" becomes two arguments, pressed in turn.
    RunCommand("xdotool key " + keys + " 2>/dev/null");
}

namespace
{

/// Reads a binary PPM (P6, maximum 255) as ImageMagick writes it.
bool ReadPPM(const std::string& bytes, Picture& picture)
{
    std::istringstream in(bytes);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    if (!(in >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255 || width <= 0 ||
        height <= 0 || width > 16384 || height > 16384)
        return false;
    // Exactly one byte is skipped, because pixel bytes may themselves have whitespace values.
    in.get(); // the one blank after the header
    const size_t size = static_cast<size_t>(width) * height * 3;
    const size_t offset = static_cast<size_t>(in.tellg());
    if (bytes.size() < offset + size)
        return false;
    // picture is written only after the checks, so a rejected file leaves its earlier content
    // alone.
    picture.width = width;
    picture.height = height;
    picture.rgb.assign(bytes.begin() + offset, bytes.begin() + offset + size);
    return true;
}

} // namespace

bool CaptureWindow(const std::string& windowId, Picture& picture)
{
    TempDir directory;
    const std::string file = directory.File("window.ppm");
    // A depth of 8 gives the maximum of 255 that ReadPPM demands. If import writes no file, the
    // text read is empty and ReadPPM returns false.
    RunCommand("import -window " + ShellQuote(windowId) + " -depth 8 ppm:" + ShellQuote(file) +
               " 2>/dev/null");
    return ReadPPM(ReadFileText(file), picture);
}

void DragMouse(const std::string& windowId, int x, int y, int dx, int dy)
{
    FocusWindow(windowId);
    const std::string w = ShellQuote(windowId);
    std::string command = "xdotool mousemove --window " + w + " " + std::to_string(x) + " " +
                          std::to_string(y) + " mousedown 1";
    // Multiplying before dividing makes the last move land exactly on the target: x = 100 and dx =
    // 10 give 102, 105, 107, 110.
    for (int i = 1; i <= 4; ++i)
        command += " sleep 0.05 mousemove --window " + w + " " + std::to_string(x + dx * i / 4) + " " +
                   std::to_string(y + dy * i / 4);
    RunCommand(command + " mouseup 1 2>/dev/null");
}

void MovePointer(const std::string& windowId, int x, int y)
{
    FocusWindow(windowId);
    RunCommand("xdotool mousemove --window " + ShellQuote(windowId) + " " + std::to_string(x) + " " +
               std::to_string(y) + " 2>/dev/null");
}

void ClickAt(const std::string& windowId, int x, int y)
{
    FocusWindow(windowId);
    // The pause gives the window time to handle the motion before the click arrives.
    RunCommand("xdotool mousemove --window " + ShellQuote(windowId) + " " + std::to_string(x) + " " +
               std::to_string(y) + " sleep 0.1 click 1 2>/dev/null");
}

void WheelAt(const std::string& windowId, int x, int y, int button, int notches)
{
    FocusWindow(windowId);
    RunCommand("xdotool mousemove --window " + ShellQuote(windowId) + " " + std::to_string(x) + " " +
               std::to_string(y) + " click --repeat " + std::to_string(notches) + " --delay 50 " +
               std::to_string(button) + " 2>/dev/null");
}

void TypeText(const std::string& windowId, const std::string& text)
{
    FocusWindow(windowId);
    RunCommand("xdotool type --delay 30 " + ShellQuote(text) + " 2>/dev/null");
}

double DifferentShare(const Picture& a, const Picture& b)
{
    // An empty picture counts as wholly different, which also keeps the division below from being
    // by zero.
    if (a.width != b.width || a.height != b.height || a.width == 0)
        return 1.0;
    size_t different = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
        {
            const uint8_t* p = a.At(x, y);
            const uint8_t* q = b.At(x, y);
            // A pixel counts once, however many channels differ. A difference of 8 is still
            // tolerated, 9 is not; 30 such pixels in 200 x 100 give 0.0015.
            for (int c = 0; c < 3; ++c)
                if (std::abs(p[c] - q[c]) > 8)
                {
                    ++different;
                    break;
                }
        }
    return static_cast<double>(different) / (static_cast<double>(a.width) * a.height);
}

bool WaitForPicture(const std::string& windowId, const Picture& reference, bool like, Picture& picture,
                    int timeout)
{
    return WaitUntil(
        [&]
        {
            // A failed capture is simply tried again. Captures overwrite picture, so reference
            // must be a different object. A share of 0.003 lies between the two limits and ends
            // neither kind of wait.
            if (!CaptureWindow(windowId, picture))
                return false;
            const double share = DifferentShare(reference, picture);
            return like ? share < SameShare : share > MovedShare;
        },
        timeout);
}
