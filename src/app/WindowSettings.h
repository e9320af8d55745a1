#pragma once

#include <string>

/// What the window keeps from one run to the next, in the file "settings" of UserConfigDirectory(): one
/// "name value" line per setting. Its absence marks the first start.
struct WindowSettings
{
    static constexpr const char* FileName = "settings";
    /// Longest file read (bytes): the file is a few short lines; beyond this it is not ours.
    static constexpr size_t MaxFileSize = 4096;

    bool helpSeen = false; ///< the help panel has been shown once

    /// The file's path; empty when no configuration directory is known.
    static std::string Path();
    /// Reads the file; false when there is none (or it cannot be read), and the defaults stay.
    /// Unknown lines are passed over.
    bool Load();
    /// Writes the file whole or not at all, making its directory; false (logged) when it cannot.
    bool Save() const;
};
