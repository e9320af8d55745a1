#pragma once

#include "foundation/Array.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

/// The bytes of a binary asset file, read front to back, from an open file or from an image in memory.
/// It knows how many bytes are left, so that a reader can test every count it finds against what the
/// file can still hold before it allocates anything for it.
class ByteSource
{
public:
    /// An image in memory; data may be null when size is 0. The bytes must outlive the source.
    ByteSource(const void* data, size_t size);
    /// An open file read from its current position; the file stays open and owned by the caller. A file
    /// whose length cannot be told (not a regular file) is read as empty.
    explicit ByteSource(std::FILE* file);

    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    /// Reads exactly size bytes. False on a short read; the source is then exhausted.
    bool Read(void* destination, size_t size);
    /// Skips exactly size bytes; false (source exhausted) when fewer are left.
    bool Skip(size_t size);
    /// Reads one plain value as its little-endian memory image.
    template <typename T> bool ReadValue(T& value) { return Read(&value, sizeof value); }

    /// Bytes not yet read.
    uint64_t Remaining() const { return left; }
    /// Whether count records of recordSize bytes, followed by reserve more bytes, fit into what is left.
    /// A negative count never fits.
    bool Holds(int64_t count, size_t recordSize, uint64_t reserve = 0) const;

    /// Reads a section's 32-bit record count and checks that the records it claims, followed by
    /// laterCounts more 32-bit counts, fit into what is left; nothing is allocated before this check.
    bool ReadCount(int32_t& count, size_t recordSize, int laterCounts);
    /// Reads a counted section of whole records (a count checked as by ReadCount, then the records)
    /// straight into the array's storage.
    template <typename T> bool ReadSection(Array<T>& array, int laterCounts)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        int32_t count = 0;
        if (!ReadCount(count, sizeof(T), laterCounts) || !array.Resize(count))
            return false;
        return count == 0 || Read(array.data, static_cast<size_t>(count) * sizeof(T));
    }

private:
    const uint8_t* bytes = nullptr; ///< next byte of a memory image; null when reading a file
    std::FILE* file = nullptr;      ///< file read from; null for a memory image
    uint64_t left = 0;              ///< bytes not yet read
};

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
/// An open file that is closed when the handle goes away.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

/// Opens a file for binary reading without waiting on it: a FIFO named as a data file would hold the
/// open until a writer comes, and a device may never end. Null when the file cannot be opened; null
/// with a log line naming the file (shownName, the name the caller was given) when it is not a
/// regular file.
FileHandle OpenRegularFile(const char* path, const wchar_t* shownName);

/// Opens a data file for binary reading: backslashes are separators, and the name is tried as given,
/// then beside the program. Null when the name is empty or the file cannot be opened, and (with a log
/// line) when it is not a regular file.
FileHandle OpenDataFile(const wchar_t* path);

/// Writes bytes as the whole file at path (backslashes are separators): first into a temporary file
/// beside it, which then replaces the file, so that a failed write leaves an existing file as it was.
bool WriteBytesToFile(const wchar_t* path, const std::vector<uint8_t>& bytes);
