/*
 * Finds directories and files by asking the system anew on each call, keeping no state. Data
 * lookups start from the executable's path, which leads to the data directory and then to a file
 * in it; user directories come from environment variables alone. Failure shows as an empty string
 * or an unchanged name, and no directory is created here.
 */
#include "foundation/Paths.h"

#include "foundation/Log.h"

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace
{

bool FileExists(const std::string& path)
{
    // With the error_code overload a failed query, such as a denied permission, counts as absent
    // instead of throwing. Directories pass too.
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

} // namespace

std::string ExecutableDirectory()
{
    std::vector<char> buffer(256);
    for (;;)
    {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // readlink cuts silently and adds no terminator, so only a length below the buffer size
        // proves the path complete; exactly 256 in 256 bytes means another try with 512.
        if (static_cast<size_t>(length) < buffer.size())
        {
            const std::string path(buffer.data(), static_cast<size_t>(length));
            const size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }
        // The path may have been cut; try again with more room (paths are bounded by PATH_MAX).
        if (buffer.size() >= 65536)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string DataDirectory()
{
    const std::string directory = ExecutableDirectory();
    std::error_code error;
    if (directory.empty() || std::filesystem::is_directory(directory + "data", error))
        return directory;
    // The ".." is resolved as text: /usr/bin/ gives /usr/share/impactbench/, with the final '/'
    // kept for appending names.
    const std::string installed =
        std::filesystem::path(directory + "../share/impactbench/").lexically_normal().string();
    return std::filesystem::is_directory(installed + "data", error) ? installed : directory;
}

std::string ResolveDataPath(const std::string& name)
{
    std::string path = name;
    for (char& c : path)
    {
        if (c == '\\')
            c = '/';
    }
    // Relative names are tried against the working directory first, so a file there hides the one
    // in the data directory.
    if (FileExists(path) || path.empty() || path.front() == '/')
        return path;
    const std::string besideProgram = DataDirectory() + path;
    return FileExists(besideProgram) ? besideProgram : path;
}

std::string ResolveDataPath(const wchar_t* name)
{
    if (!name)
        return {};
    // Four bytes per character at most, plus the terminator.
    std::vector<char> text(std::wcslen(name) * 4 + 1);
    if (!WideToMultiByte(text.data(), name, static_cast<int32_t>(text.size()), 65001))
        return {};
    return ResolveDataPath(std::string(text.data()));
}

namespace
{

/// $variable/impactbench/, else $HOME/fallback/impactbench/; a relative value is to be ignored (XDG
/// base directory rules).
std::string XdgDirectory(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    // An empty value fails this test as well and falls through to HOME.
    if (value && value[0] == '/')
    {
        std::string directory = value;
        if (directory.back() != '/')
            directory += '/';
        return directory + "impactbench/";
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/" + fallback + "/impactbench/";
    return {};
}

} // namespace

std::string UserStateDirectory()
{
    return XdgDirectory("XDG_STATE_HOME", ".local/state");
}

std::string UserConfigDirectory()
{
    return XdgDirectory("XDG_CONFIG_HOME", ".config");
}
