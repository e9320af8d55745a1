#include "platform/LibraryLoader.h"

#include "foundation/Paths.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include <dlfcn.h>

namespace
{

std::string LoaderError(const char* fallback)
{
    const char* reason = dlerror();
    return reason ? reason : fallback;
}

/// A bare name is first looked for beside the executable, then in lib/impactbench/ of the prefix an
/// installed program is in. The run path finds it there too, but only when the loader is called from
/// the executable itself (not through a sanitizer's wrapper of dlopen, whose own run path applies then).
std::string BesideExecutable(const char* fileName)
{
    if (std::strchr(fileName, '/'))
        return {};
    const std::string directory = ExecutableDirectory();
    if (directory.empty())
        return {};
    std::error_code error;
    for (const std::string& place : {directory, directory + "../lib/impactbench/"})
        if (std::filesystem::exists(place + fileName, error))
            return std::filesystem::path(place + fileName).lexically_normal().string();
    return {};
}

} // namespace

LibraryLoader::~LibraryLoader()
{
    Unload();
}

bool LibraryLoader::Load(const char* fileName)
{
    Unload();
    error.clear();
    if (!fileName || !*fileName)
    {
        error = "no file name";
        return false;
    }
    // Local: the library's own copies of shared code must not stand in for the program's, or back.
    const std::string beside = BesideExecutable(fileName);
    handle = dlopen(beside.empty() ? fileName : beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        error = LoaderError("cannot be loaded");
        return false;
    }
    return true;
}

void* LibraryLoader::FindSymbol(const char* name)
{
    error.clear();
    if (!handle || !name)
    {
        error = handle ? "no symbol name" : "no library loaded";
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle, name);
    if (!address)
        error = LoaderError("symbol is null");
    return address;
}

void LibraryLoader::Unload()
{
    if (!handle)
        return;
    dlclose(handle);
    handle = nullptr;
}
