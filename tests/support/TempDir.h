#pragma once

#include <string>

/// A fresh directory under the system's temporary directory, removed with everything in it when the
/// object goes away.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// The directory, ending with '/'.
    const std::string& Path() const { return path; }
    /// A path inside the directory.
    std::string File(const std::string& name) const { return path + name; }

private:
    std::string path;
};

/// The whole content of a file as bytes; empty if it cannot be read.
std::string ReadFileText(const std::string& path);
