#pragma once

#include <fstream>
#include <string>

/// A file written under a temporary name beside its final one and renamed into place only when it is
/// complete, so that a failed or interrupted run leaves either the old file or none, never half of
/// one. Opening early tells whether the place can be written before any work is done.
class AtomicFile
{
public:
    AtomicFile() = default;
    /// Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Creates the temporary file for path. False, with the reason in error, when path names a
    /// directory or its directory cannot be written.
    bool Open(const std::string& path, std::string& error);
    /// The stream to write to; valid after a successful Open.
    std::ofstream& Stream() { return stream; }
    /// Closes the temporary file and renames it to the final path. False, with the reason in error,
    /// when writing or renaming failed; the temporary file is removed then.
    bool Commit(std::string& error);
    /// Removes the temporary file.
    void Discard();

    const std::string& Path() const { return path; }
    bool IsOpen() const { return !temporary.empty(); }

private:
    std::string path;
    std::string temporary;
    std::ofstream stream;
};
