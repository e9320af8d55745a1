/*
 * Serves bounded front-to-back reads from a stdio file or a memory image, and opens and replaces
 * files on disk. Each constructor fixes a byte budget, left; Read and Skip charge it, and a
 * failure in either sets it to zero so that later non-empty reads fail too. Holds and ReadCount
 * weigh claimed record counts against the same budget. OpenDataFile resolves a name and hands it
 * to OpenRegularFile, whose handle must stay open while a ByteSource reads from it.
 */
#include "assets/ByteSource.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

/// Bytes from the current position to the end of a file, or 0 when that cannot be told.
uint64_t BytesToEnd(std::FILE* file)
{
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(file);
    // The old position must be restored because the first Read continues from it; if that fails,
    // the length counts as 0.
    if (std::fseek(file, start, SEEK_SET) != 0 || end < start)
        return 0;
    return static_cast<uint64_t>(end - start);
}

} // namespace

ByteSource::ByteSource(const void* data, size_t size)
    : bytes(static_cast<const uint8_t*>(data)), left(data ? size : 0)
{
}

ByteSource::ByteSource(std::FILE* file_) : file(file_), left(file_ ? BytesToEnd(file_) : 0) {}

bool ByteSource::Read(void* destination, size_t size)
{
    if (size > left)
    {
        left = 0;
        return false;
    }
    // An empty memory image has a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size == 0)
        return true;
    if (file)
    {
        if (std::fread(destination, 1, size, file) != size)
        {
            left = 0;
            return false;
        }
    }
    else
    {
        std::memcpy(destination, bytes, size);
        bytes += size;
    }
    left -= size;
    return true;
}

bool ByteSource::Skip(size_t size)
{
    if (size > left)
    {
        left = 0;
        return false;
    }
    // Seeking past the end succeeds on a regular file, so only the comparison with left above
    // catches a skip that is too long.
    if (file && size > 0 && std::fseek(file, static_cast<long>(size), SEEK_CUR) != 0)
    {
        left = 0;
        return false;
    }
    if (!file)
        bytes += size;
    left -= size;
    return true;
}

bool ByteSource::Holds(int64_t count, size_t recordSize, uint64_t reserve) const
{
    // Tested first because left - reserve is unsigned and would wrap.
    if (count < 0 || reserve > left)
        return false;
    // Dividing avoids an overflowing product. With 100 bytes left, a reserve of 8 and 24-byte
    // records, 92 / 24 gives 3, so a count of 4 is refused.
    return recordSize == 0 || static_cast<uint64_t>(count) <= (left - reserve) / recordSize;
}

bool ByteSource::ReadCount(int32_t& count, size_t recordSize, int laterCounts)
{
    return ReadValue(count) && Holds(count, recordSize, sizeof(int32_t) * static_cast<uint64_t>(laterCounts));
}

FileHandle OpenRegularFile(const char* path, const wchar_t* shownName)
{
    if (!path || !*path)
        return nullptr;
    // O_NONBLOCK makes the open of a FIFO return at once; it means nothing for a regular file.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return nullptr;
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        LogPrintf(L"... <%ls> is not a regular file, not read", shownName ? shownName : L"");
        return nullptr;
    }
    std::FILE* file = ::fdopen(descriptor, "rb");
    // A stream that was opened owns the descriptor; only after a failure must it be closed here.
    if (!file)
        ::close(descriptor);
    return FileHandle(file);
}

FileHandle OpenDataFile(const wchar_t* path)
{
    if (!path || !*path)
        return nullptr;
    const std::string resolved = ResolveDataPath(path);
    if (resolved.empty())
        return nullptr;
    return OpenRegularFile(resolved.c_str(), path);
}

bool WriteBytesToFile(const wchar_t* path, const std::vector<uint8_t>& bytes)
{
    if (!path || !*path)
        return false;
    std::wstring wide(path);
    std::replace(wide.begin(), wide.end(), L'\\', L'/');
    std::string narrow(4 * wide.size() + 1, '\0');
    if (!WideToMultiByte(narrow.data(), wide.c_str(), static_cast<int32_t>(narrow.size())))
        return false;
    narrow.resize(std::strlen(narrow.c_str()));
    if (narrow.empty() || narrow.back() == '/')
        return false;
    const std::string temporary = narrow + ".partial";
    FileHandle file(std::fopen(temporary.c_str(), "wb"));
    if (!file)
        return false;
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // The stream is closed even after a short write, and its result counts because buffered bytes
    // may fail only then. release() keeps the handle from closing it again.
    written = std::fclose(file.release()) == 0 && written;
    if (written && std::rename(temporary.c_str(), narrow.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}
