#pragma once

#include <string>

/// Directory of the running executable, ending with '/'; empty if it cannot be read.
std::string ExecutableDirectory();

/// The directory that holds the program's data folder "data", ending with '/': the executable's own
/// directory in a build tree, or share/impactbench/ of the prefix the program is installed in (found
/// from the executable's place, bin/ beside share/). The executable's directory when neither has one.
std::string DataDirectory();

/// Turns a data file name such as "data\mesh\car000.kbx" into a path to open: backslashes become '/',
/// and the name is taken as given if that file exists, else relative to DataDirectory() if the file
/// exists there. Otherwise the name as given (with '/') is returned, so that opening it fails
/// with the name the caller used.
std::string ResolveDataPath(const std::string& name);

/// The same for a wide name (converted to UTF-8).
std::string ResolveDataPath(const wchar_t* name);

/// Where the program keeps its own files when its directory cannot take them: $XDG_STATE_HOME/
/// impactbench/, else $HOME/.local/state/impactbench/, ending with '/'; empty when neither variable
/// names an absolute directory. The directory may not exist yet.
std::string UserStateDirectory();

/// Where the program keeps its settings: $XDG_CONFIG_HOME/impactbench/, else
/// $HOME/.config/impactbench/, ending with '/'; empty as for UserStateDirectory. May not exist yet.
std::string UserConfigDirectory();
