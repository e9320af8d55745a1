/*
 * Carries the help-seen flag between runs as a line of text. Load and Save both ask Path for the
 * location and return false at once if it is empty; Load parses lines into helpSeen, Save writes
 * it back through AtomicFile.
 */
#include "app/WindowSettings.h"

#include "app/AtomicFile.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

std::string WindowSettings::Path()
{
    const std::string directory = UserConfigDirectory();
    // No separator is added, so the directory must already end in one.
    return directory.empty() ? std::string() : directory + FileName;
}

bool WindowSettings::Load()
{
    const std::string path = Path();
    if (path.empty())
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string text(MaxFileSize, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read is normal here; this drops the unused zero padding.
    text.resize(static_cast<size_t>(file.gcount()));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream words(line);
        std::string name;
        int value = 0;
        // Any non-zero number counts as seen, and the last matching line wins.
        if (words >> name >> value && name == "help-seen")
            helpSeen = value != 0;
    }
    return true;
}

bool WindowSettings::Save() const
{
    const std::string path = Path();
    if (path.empty())
        return false;
    std::error_code ignored;
    // A failure here is not reported; the result rests on Open and Commit.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    AtomicFile file;
    std::string error;
    if (file.Open(path, error))
    {
        file.Stream() << "help-seen " << (helpSeen ? 1 : 0) << "\n";
        if (file.Commit(error))
            return true;
    }
    LogPrintf(L"the window's settings cannot be written: %s", error.c_str());
    return false;
}
