#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
/// Writes bytes as the whole file (a failed write fails the calling test).
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

/// A test path (plain ASCII) as the wide name the engine's readers take.
std::wstring Wide(const std::string& narrow);

/// The newest line of the log, or empty when there is none.
std::string LastLogLine();

bool EndsWith(const std::string& text, const std::string& tail);
