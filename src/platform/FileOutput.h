#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

/// What the program needs of the operating system to write its output files so that they can be
/// trusted: what a path names, temporary files beside a target, and writing to a descriptor.

/// What a path names as a place to write to.
enum class OutputKind
{
    Missing,  ///< nothing yet: a new regular file is made
    Regular,  ///< an existing regular file: replaced as a whole
    Direct,   ///< a device, FIFO, socket or standard output ("-"): written in place
    Directory ///< not a place for a file
};

/// Identity of a place: two spellings of one file (a link, "./x", "d/../x", "-" and /dev/stdout)
/// compare equal.
struct OutputIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0; ///< of the file, or of its directory for a missing one
    std::string name;   ///< empty, or the missing file's name in that directory

    bool operator==(const OutputIdentity&) const = default;
};

struct OutputPlace
{
    OutputKind kind = OutputKind::Missing;
    std::string path;  ///< what is written: a link's target, "-" for standard output
    uint32_t mode = 0; ///< permission bits of an existing regular file
    uint32_t owner = 0;
    uint32_t group = 0;
    OutputIdentity identity;
};

/// Finds what path names, through symbolic links (a dangling link names its target). False, with
/// the reason in error, when the place cannot be written: a missing directory, a target that is
/// not writable by the user (as root: one without any write permission), a loop of links.
bool InspectOutputPlace(const std::string& path, OutputPlace& place, std::string& error);

/// The identity of path as a place (an existing directory included); false when it cannot be told.
bool OutputIdentityOf(const std::string& path, OutputIdentity& identity);

/// Standard output's descriptor.
int StandardOutputDescriptor();

/// Opens a direct place (device, FIFO) for writing, or gives standard output for "-"; a FIFO
/// waits for its reader. -1 with the reason in error.
int OpenDirectOutput(const OutputPlace& place, std::string& error);

/// A temporary file being written beside its target, locked while its writer lives so that a later
/// run can tell it from one a killed run left behind.
struct TemporaryOutput
{
    int descriptor = -1;
    std::string name; ///< its name once it has one; an unnamed file gets one only when complete
};

/// Makes the temporary file for place (a regular or missing target), with the target's
/// permissions and, where it can, owner. False, with the reason in error.
bool CreateTemporaryOutput(const OutputPlace& place, TemporaryOutput& temporary, std::string& error);

/// Writes the temporary file to disk, then puts it in place of the target. False, with the reason
/// in error; the temporary file is removed then.
bool ReplaceWithTemporary(const OutputPlace& place, TemporaryOutput& temporary, std::string& error);

/// Closes and removes the temporary file.
void RemoveTemporary(TemporaryOutput& temporary);

/// Removes temporary files of target that no live writer holds (left by a killed run). Returns
/// how many it removed.
int32_t RemoveStaleTemporaries(const std::string& target);

/// Temporary names are "TARGET.tmp-PID-N": true when name is one of target's (both plain names).
bool IsTemporaryNameOf(const std::string& name, const std::string& target);

/// Writes all of a buffer to descriptor, through interruptions. False with errno set when it fails.
bool WriteAll(int descriptor, const char* data, size_t size);

/// Closes a descriptor this program opened (not standard output).
void CloseDescriptor(int descriptor);

/// A stream buffer writing to a descriptor. After a failed write every further one fails too and
/// Failure gives the reason.
class DescriptorBuffer : public std::streambuf
{
public:
    static constexpr size_t Capacity = 64 * 1024; ///< bytes held before they are written

    DescriptorBuffer();
    /// Where to write; -1 for nowhere (every write fails).
    void Attach(int descriptor_);
    int Descriptor() const { return descriptor; }
    /// Writes what is held. False when a write failed, now or earlier.
    bool Flush();
    /// The failed write's reason; empty while none failed.
    const std::string& Failure() const { return failure; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    bool Drain();

    int descriptor = -1;
    std::vector<char> storage;
    std::string failure;
};
