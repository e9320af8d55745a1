/*
 * Output goes to a uniquely named temporary beside the target, and a rename puts it in place at
 * the end. Open records the temporary name, a successful Commit or a Discard clears it, and that
 * name tells the methods whether there is anything to commit or remove.
 */
#include "app/AtomicFile.h"

#include "platform/Process.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace
{

/// Temporary names differ between processes (the id) and within one (the counter).
std::string TemporaryName(const std::string& path)
{
    static std::atomic<int32_t> counter{0};
    return path + ".tmp-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++);
}

} // namespace

AtomicFile::~AtomicFile()
{
    Discard();
}

bool AtomicFile::Open(const std::string& path_, std::string& error)
{
    Discard();
    path = path_;
    std::error_code code;
    if (path.empty())
    {
        error = "no file name";
        return false;
    }
    if (std::filesystem::is_directory(path, code))
    {
        error = "cannot write " + path + ": it is a directory";
        return false;
    }
    const std::string name = TemporaryName(path);
    stream.open(name, std::ios::binary | std::ios::trunc);
    if (!stream.is_open())
    {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Set only once the stream has opened, so after a failed Open there is nothing for Discard to
    // remove and Commit reports "not open".
    temporary = name;
    return true;
}

bool AtomicFile::Commit(std::string& error)
{
    if (temporary.empty())
    {
        error = "cannot write " + path + ": not open";
        return false;
    }
    // Pushes the buffered bytes out first, so that a full disk shows in good() before the rename
    // can replace the old file.
    stream.flush();
    const bool written = stream.good();
    stream.close();
    if (!written || stream.fail())
    {
        error = "cannot write " + path + ": write failed";
        Discard();
        return false;
    }
    std::error_code code;
    std::filesystem::rename(temporary, path, code);
    if (code)
    {
        error = "cannot write " + path + ": " + code.message();
        Discard();
        return false;
    }
    temporary.clear();
    return true;
}

void AtomicFile::Discard()
{
    if (stream.is_open())
        stream.close();
    if (!temporary.empty())
    {
        std::error_code code;
        std::filesystem::remove(temporary, code);
        temporary.clear();
    }
}
