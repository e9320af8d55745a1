/*
 * Works out why a data file could not be loaded and passes the finding to the log and to the
 * checks alive on the calling thread. The checks form a thread-local linked list running from the
 * innermost outwards, so a report walks that chain without locking. A report normalises the name,
 * probes the candidate places in order, builds one message, logs it and then stores it in each
 * check that lacks it.
 */
#include "foundation/DataFileCheck.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <system_error>

namespace
{

/// The innermost check of this thread; null when none is alive.
thread_local DataFileCheck* innermost = nullptr;

std::string Narrow(const wchar_t* name)
{
    // Four bytes for each wide character, the longest UTF-8 form, plus the terminator: 7
    // characters get 29 bytes.
    std::string text(std::wcslen(name) * 4 + 1, '\0');
    if (!WideToMultiByte(text.data(), name, static_cast<int32_t>(text.size()), 65001))
        return {};
    text.resize(std::char_traits<char>::length(text.c_str()));
    for (char& c : text)
    {
        if (c == '\\')
            c = '/';
    }
    return text;
}

/// Where a reader looks for name, in order (ResolveDataPath's rule).
std::vector<std::string> PlacesFor(const std::string& name)
{
    std::vector<std::string> places = {name};
    // An absolute name has one place only, and an empty one must not turn into the program's
    // directory, which exists.
    if (!name.empty() && name.front() != '/')
        places.push_back(ExecutableDirectory() + name);
    return places;
}

/// What is wrong with the file at path, which exists.
std::string ProblemOf(const std::string& path)
{
    std::error_code error;
    // With an error code this does not throw; a failed query also ends up here.
    if (!std::filesystem::is_regular_file(path, error))
        return "not a regular file";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "unreadable";
    std::fclose(file);
    // Reached by elimination: the file opens, so the loader must have rejected its contents, which
    // are not read here.
    return "not valid";
}

} // namespace

DataFileCheck::DataFileCheck() : outer(innermost)
{
    innermost = this;
}

// Checks must end in reverse order of creation, on the thread that created them, or the chain
// would point at a dead one.
DataFileCheck::~DataFileCheck()
{
    innermost = outer;
}

std::string DataFileCheck::Summary() const
{
    std::string text;
    for (const Failure& failure : failures)
        text += (text.empty() ? "" : ", ") + failure.file + " " + failure.problem;
    return text;
}

std::string DataFileCheck::Messages() const
{
    std::string text;
    for (const Failure& failure : failures)
        text += (text.empty() ? "" : "; ") + failure.message;
    return text;
}

void ReportDataFileFailure(const wchar_t* name)
{
    try
    {
        const std::string path = Narrow(name ? name : L"");
        const std::vector<std::string> places = PlacesFor(path);
        DataFileCheck::Failure failure;
        const size_t slash = path.rfind('/');
        // "data/car000.kbx" has its slash at 4, leaving "car000.kbx".
        failure.file = slash == std::string::npos ? path : path.substr(slash + 1);
        failure.problem = "missing";
        std::string where;
        for (const std::string& place : places)
        {
            std::error_code error;
            if (failure.problem == "missing" && std::filesystem::exists(place, error))
            {
                // The first existing place settles the problem and replaces the places gathered so
                // far.
                failure.problem = ProblemOf(place);
                where = place;
                break;
            }
            where += (where.empty() ? "" : " and ") + place;
        }
        // Also the key for spotting duplicates, so equal file names in different directories stay
        // separate failures.
        failure.message = "data file " + failure.problem + ": " +
                          (failure.file.empty() ? "(no name)" : failure.file) +
                          (failure.problem == "missing" ? ", looked for at " : ", at ") + where;
        LogPrintf(L"... %s", failure.message.c_str());
        // A file loaded twice (two cars of one mesh) is one failure.
        for (DataFileCheck* check = innermost; check; check = check->outer)
            if (std::find_if(check->failures.begin(), check->failures.end(),
                             [&](const DataFileCheck::Failure& known)
                             { return known.message == failure.message; }) == check->failures.end())
                check->failures.push_back(failure);
    }
    catch (...)
    {
        // The log and the checks are the only channels; a report that cannot be made is lost.
    }
}
