#pragma once

#include <string>

/// A shared library loaded at run time. A bare file name is looked for beside the executable first,
/// then where the dynamic loader looks (the program's run path, which is its own directory, and the
/// system's library directories); a name with a '/' is a path.
class LibraryLoader
{
public:
    LibraryLoader() = default;
    /// Unloads the library.
    ~LibraryLoader();
    LibraryLoader(const LibraryLoader&) = delete;
    LibraryLoader& operator=(const LibraryLoader&) = delete;

    /// Unloads the current library, then loads fileName with all its symbols resolved. False on failure,
    /// with the loader's reason in Error.
    bool Load(const char* fileName);
    /// Address of an exported symbol, null when it is missing or no library is loaded.
    void* FindSymbol(const char* name);
    /// Unloads the library; nothing happens when none is loaded.
    void Unload();
    bool IsLoaded() const { return handle != nullptr; }
    /// Why the last Load or FindSymbol failed; empty after a success.
    const std::string& Error() const { return error; }

private:
    void* handle = nullptr;
    std::string error;
};
