#pragma once

#include <string>
#include <vector>

/// The data files a scene needs and could not load. The loaders (mesh files, figure definitions and
/// the skins they name) report each file they fail on with ReportDataFileFailure; a check gathers
/// what is reported on its thread while it lives, so that whoever builds a scene can refuse to run
/// it. Checks nest: a failure reaches every check alive on the thread.
class DataFileCheck
{
public:
    /// One file that did not load.
    struct Failure
    {
        std::string file;    ///< its name without the directory, e.g. "car000.kbx"
        std::string problem; ///< "missing", "not a regular file", "unreadable" or "not valid"
        std::string message; ///< the log line: problem, file and every place it was looked for
    };

    DataFileCheck();
    ~DataFileCheck();
    DataFileCheck(const DataFileCheck&) = delete;
    DataFileCheck& operator=(const DataFileCheck&) = delete;

    bool Passed() const { return failures.empty(); }
    const std::vector<Failure>& Failures() const { return failures; }
    /// "car000.kbx missing, pedestrian.def not valid": the files and their problems, for a title.
    std::string Summary() const;
    /// The messages of every failure, joined by "; ".
    std::string Messages() const;

private:
    friend void ReportDataFileFailure(const wchar_t* name);
    DataFileCheck* outer = nullptr; ///< the check that was innermost before this one
    std::vector<Failure> failures;
};

/// Logs that the data file name (as the loader was given it) could not be loaded: missing, not a
/// regular file, unreadable, or not valid when it could be opened, with every place it was looked for
/// (as given and, for a relative name, beside the program), and tells the checks of this thread.
void ReportDataFileFailure(const wchar_t* name);
