/*
 * Resolves an output path to a place to write and keeps a regular target's old content until the
 * new content is complete. InspectOutputPlace follows links and classifies the path. Standard
 * output and special files are then written in place, while regular or missing targets go through
 * CreateTemporaryOutput and end with ReplaceWithTemporary, or RemoveTemporary to give up. A named
 * temporary stays registered with the termination code until it is renamed or removed, and the
 * lock on its descriptor lets RemoveStaleTemporaries tell a live writer's file from a leftover.
 * DescriptorBuffer puts a stream buffer over a descriptor and remembers its first failure.
 */
#include "platform/FileOutput.h"

#include "platform/Termination.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

/// Links followed before a path counts as a loop (as the kernel's own limit).
constexpr int MaxLinks = 40;

std::string Reason(int error)
{
    return std::strerror(error);
}

// A bare name such as "out.txt" has an empty parent path; "." stands in so that the result can be
// opened or joined with "/".
std::string ParentOf(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

std::string NameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// Empty on failure, with errno left from realpath for the caller's message. Given a null buffer,
// realpath allocates the result, hence the free.
std::string RealPath(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string result = real;
    std::free(real);
    return result;
}

/// Where a path leads: through every link to an existing file, or to the name a dangling chain of
/// links ends at.
struct Resolved
{
    std::string path;
    bool exists = false;
    struct stat status = {};
};

// Succeeds for a missing file too, with exists false; whether its directory is there is left to
// the caller. An existing path is returned as given, possibly still a link, because stat has
// followed it.
bool Resolve(const std::string& path, Resolved& resolved, int& error)
{
    std::string current = path;
    for (int links = 0; links <= MaxLinks; ++links)
    {
        struct stat status = {};
        if (stat(current.c_str(), &status) == 0)
        {
            resolved = {current, true, status};
            return true;
        }
        // Only ENOENT can mean a file still to be made; anything else, such as EACCES on a
        // directory along the way, ends the search.
        if (errno != ENOENT)
        {
            error = errno;
            return false;
        }
        // Missing: a plain name, or a dangling link that names the file to make.
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        {
            resolved = {current, false, {}};
            return true;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), target, sizeof(target) - 1);
        if (length < 0)
        {
            error = errno;
            return false;
        }
        // readlink does not terminate its result; the size passed above leaves room for this byte.
        target[length] = '\0';
        // A relative target counts from the link's own directory: /a/link pointing to b/out gives
        // /a/b/out.
        current = target[0] == '/' ? std::string(target) : ParentOf(current) + "/" + target;
    }
    error = ELOOP;
    return false;
}

/// Writable by this user, the way cp and sed -i see it; root is refused a file that no one may write.
bool UserMayWrite(const std::string& path, const struct stat& status)
{
    // For root, access grants writing whatever the mode, so the bits are tested instead: 0444 is
    // refused, 0644 accepted.
    if (geteuid() == 0)
        return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return access(path.c_str(), W_OK) == 0;
}

// For target "out" in process 1234 the first name is "out.tmp-1234-0". The process id separates
// concurrent runs, the atomic counter calls within one. The name stays in the target's directory,
// as rename cannot cross file systems. IsTemporaryNameOf parses this form, so the two must change
// together.
std::string TemporaryName(const std::string& target)
{
    static std::atomic<int32_t> counter{0};
    return target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

bool AllDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

/// Gives an unnamed temporary file its name in the target's directory.
bool NameUnnamed(int descriptor, const std::string& name)
{
    // Linking through /proc needs no special privilege; the descriptor form below does, and serves
    // where /proc is not mounted. Neither replaces an existing name.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    return linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

} // namespace

// On false, error holds the message and place may be partly filled: a directory still gets its
// kind and identity.
bool InspectOutputPlace(const std::string& path, OutputPlace& place, std::string& error)
{
    place = OutputPlace();
    if (path.empty())
    {
        error = "no file name";
        return false;
    }
    if (path == "-")
    {
        place.kind = OutputKind::Direct;
        place.path = path;
        OutputIdentityOf(path, place.identity);
        return true;
    }
    Resolved resolved;
    int code = 0;
    if (!Resolve(path, resolved, code))
    {
        error = "cannot write " + path + ": " + Reason(code);
        return false;
    }
    if (resolved.exists)
    {
        const struct stat& status = resolved.status;
        // Device and inode, with no name: hard links and symbolic links to one file all give the
        // same identity.
        place.identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), {}};
        if (S_ISDIR(status.st_mode))
        {
            place.kind = OutputKind::Directory;
            error = "cannot write " + path + ": it is a directory";
            return false;
        }
        if (!UserMayWrite(resolved.path, status))
        {
            error = "cannot write " + path + ": " + Reason(EACCES) + " (the file is not writable)";
            return false;
        }
        // A pipe or device has to be written itself; renaming a file over it would replace it with
        // a regular file.
        if (!S_ISREG(status.st_mode))
        {
            place.kind = OutputKind::Direct;
            place.path = resolved.path;
            return true;
        }
        place.kind = OutputKind::Regular;
        // The real path makes the later rename replace the file itself and not a link that leads
        // to it.
        place.path = RealPath(resolved.path);
        place.mode = status.st_mode & 07777;
        place.owner = status.st_uid;
        place.group = status.st_gid;
        if (place.path.empty())
        {
            error = "cannot write " + path + ": " + Reason(errno);
            return false;
        }
        return true;
    }
    // A new file: its directory must be there and writable.
    const std::string name = NameOf(resolved.path);
    const std::string directory = RealPath(ParentOf(resolved.path));
    struct stat status = {};
    if (name.empty() || name == "." || name == "..")
    {
        error = "cannot write " + path + ": not a file name";
        return false;
    }
    if (directory.empty() || stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    {
        error = "cannot write " + path + ": " + Reason(directory.empty() ? errno : ENOTDIR);
        return false;
    }
    // Making an entry in a directory takes both write and search permission on it.
    if (access(directory.c_str(), W_OK | X_OK) != 0)
    {
        error = "cannot write " + path + ": " + Reason(errno);
        return false;
    }
    place.kind = OutputKind::Missing;
    place.path = directory + "/" + name;
    // A missing file has no inode yet, so its directory's device and inode together with the name
    // identify it.
    place.identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), name};
    return true;
}

// Gives the same identities as InspectOutputPlace but checks no permissions. On false, identity is
// left as it was.
bool OutputIdentityOf(const std::string& path, OutputIdentity& identity)
{
    struct stat status = {};
    if (path == "-")
    {
        if (fstat(STDOUT_FILENO, &status) != 0)
            return false;
        identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), {}};
        return true;
    }
    Resolved resolved;
    int code = 0;
    if (!Resolve(path, resolved, code))
        return false;
    if (resolved.exists)
    {
        identity = {
            static_cast<uint64_t>(resolved.status.st_dev), static_cast<uint64_t>(resolved.status.st_ino), {}};
        return true;
    }
    const std::string directory = RealPath(ParentOf(resolved.path));
    if (directory.empty() || stat(directory.c_str(), &status) != 0)
        return false;
    identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                NameOf(resolved.path)};
    return true;
}

int StandardOutputDescriptor()
{
    return STDOUT_FILENO;
}

// For "-" this is the process's own standard output, which CloseDescriptor leaves open.
int OpenDirectOutput(const OutputPlace& place, std::string& error)
{
    if (place.path == "-")
        return STDOUT_FILENO;
    int descriptor = -1;
    // Opening a pipe can block until a reader comes, and a signal may interrupt that wait, hence
    // the retry. O_NOCTTY keeps a terminal from becoming the controlling one.
    do
        descriptor = open(place.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        error = "cannot write " + place.path + ": " + Reason(errno);
    return descriptor;
}

bool CreateTemporaryOutput(const OutputPlace& place, TemporaryOutput& temporary, std::string& error)
{
    temporary = TemporaryOutput();
    // Unnamed until complete where the file system allows it: a killed run then leaves nothing.
    int descriptor = open(ParentOf(place.path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0)
    {
        const std::string name = TemporaryName(place.path);
        // Registered before it is created, so that the file is at no moment on disk but
        // unregistered.
        RegisterTemporaryFile(name);
        // O_EXCL refuses a name that is already taken, even by a link, so no other file is opened
        // by mistake.
        descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0)
        {
            // The message is built before the clean-up, whose calls may change errno.
            error = "cannot write " + place.path + ": " + Reason(errno);
            UnregisterTemporaryFile(name);
            return false;
        }
        temporary.name = name;
    }
    temporary.descriptor = descriptor;
    // Held until the descriptor is closed, this marks the file as in use for
    // RemoveStaleTemporaries. The lock belongs to the open file, so it also covers an unnamed file
    // once that gets its name.
    flock(descriptor, LOCK_EX | LOCK_NB);
    if (place.kind == OutputKind::Regular)
    {
        // The replacement keeps what the user gave the file (chown first: it clears set-id bits).
        if (geteuid() == 0 && fchown(descriptor, place.owner, place.group) != 0)
            errno = 0;
        // Unlike the mode given to open, this one is not cut by the umask. A missing target skips
        // this step and keeps 0666 less the umask.
        if (fchmod(descriptor, place.mode) != 0)
        {
            error = "cannot write " + place.path + ": " + Reason(errno);
            RemoveTemporary(temporary);
            return false;
        }
    }
    return true;
}

// The order matters: sync, name, rename. Failures before the rename takes effect leave the target
// as it was, and once the descriptor is known to be open they also remove the temporary.
bool ReplaceWithTemporary(const OutputPlace& place, TemporaryOutput& temporary, std::string& error)
{
    if (temporary.descriptor < 0)
    {
        error = "cannot write " + place.path + ": not open";
        return false;
    }
    // Without this a crash soon after the rename could leave the target's name on data that never
    // reached the disk. EINVAL and EROFS mean the file cannot be synced at all, which is
    // tolerated.
    if (fsync(temporary.descriptor) != 0 && errno != EINVAL && errno != EROFS)
    {
        error = "cannot write " + place.path + ": " + Reason(errno);
        RemoveTemporary(temporary);
        return false;
    }
    // rename works on names, and linkat cannot take the place of an existing target, so an unnamed
    // file first gets a temporary name.
    if (temporary.name.empty())
    {
        const std::string name = TemporaryName(place.path);
        RegisterTemporaryFile(name);
        if (!NameUnnamed(temporary.descriptor, name))
        {
            error = "cannot write " + place.path + ": " + Reason(errno);
            UnregisterTemporaryFile(name);
            RemoveTemporary(temporary);
            return false;
        }
        temporary.name = name;
    }
    // The switch is atomic: whoever opens the target finds either the old file or the complete new
    // one.
    if (rename(temporary.name.c_str(), place.path.c_str()) != 0)
    {
        error = "cannot write " + place.path + ": " + Reason(errno);
        RemoveTemporary(temporary);
        return false;
    }
    UnregisterTemporaryFile(temporary.name);
    close(temporary.descriptor);
    temporary = TemporaryOutput();
    return true;
}

void RemoveTemporary(TemporaryOutput& temporary)
{
    // The name goes before the descriptor is closed, so the lock is held for as long as the name
    // exists.
    if (!temporary.name.empty())
    {
        unlink(temporary.name.c_str());
        UnregisterTemporaryFile(temporary.name);
    }
    if (temporary.descriptor >= 0)
        close(temporary.descriptor);
    temporary = TemporaryOutput();
}

// For target "out", "out.tmp-1234-0" matches; "out.tmp-1234" lacks the second dash, and
// "out.tmp-1-2-3" fails because "2-3" is not all digits. Both arguments must be given in the same
// form, here without a directory.
bool IsTemporaryNameOf(const std::string& name, const std::string& target)
{
    const std::string prefix = target + ".tmp-";
    if (target.empty() || name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    return dash != std::string::npos && AllDigits(rest.substr(0, dash)) && AllDigits(rest.substr(dash + 1));
}

int32_t RemoveStaleTemporaries(const std::string& target)
{
    const std::string directory = ParentOf(target);
    const std::string base = NameOf(target);
    DIR* listing = opendir(directory.c_str());
    if (!listing)
        return 0;
    int32_t removed = 0;
    while (const dirent* entry = readdir(listing))
    {
        if (!IsTemporaryNameOf(entry->d_name, base))
            continue;
        const std::string path = directory + "/" + entry->d_name;
        // O_NONBLOCK keeps a pipe of that name from hanging the scan, and O_NOFOLLOW passes over
        // links.
        const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        // A live writer holds its lock; one that can be taken was left by a run that ended.
        struct stat opened = {};
        struct stat named = {};
        // The tests run in this order on purpose. Between open and flock the name may have been
        // renamed away or reused, so after locking it is looked up again and unlinked only if it
        // still leads to the locked file.
        if (fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
            flock(descriptor, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &named) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev && unlink(path.c_str()) == 0)
            ++removed;
        close(descriptor);
    }
    closedir(listing);
    return removed;
}

// write may take only part of the data, so the loop goes on from where it stopped. On false, errno
// holds the reason and some bytes may already be out.
bool WriteAll(int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = write(descriptor, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void CloseDescriptor(int descriptor)
{
    // Descriptors 0 to 2 belong to the whole process and stay open; a negative one was never
    // opened.
    if (descriptor > STDERR_FILENO)
        close(descriptor);
}

DescriptorBuffer::DescriptorBuffer() : storage(Capacity)
{
    setp(storage.data(), storage.data() + storage.size());
}

// Bytes still buffered are dropped, so Flush has to come before a change of descriptor. The old
// descriptor is not closed.
void DescriptorBuffer::Attach(int descriptor_)
{
    descriptor = descriptor_;
    failure.clear();
    setp(storage.data(), storage.data() + storage.size());
}

// The first failure sticks: until the next Attach every drain returns false without writing, and
// the bytes pending at that time are lost.
bool DescriptorBuffer::Drain()
{
    // Counted before setp, which moves the write position back to the start but leaves the bytes
    // in storage.
    const size_t pending = static_cast<size_t>(pptr() - pbase());
    setp(storage.data(), storage.data() + storage.size());
    if (!failure.empty())
        return false;
    if (descriptor < 0)
    {
        failure = "not open";
        return false;
    }
    if (!WriteAll(descriptor, storage.data(), pending))
    {
        failure = Reason(errno);
        return false;
    }
    return true;
}

bool DescriptorBuffer::Flush()
{
    return Drain();
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c)
{
    if (!Drain())
        return traits_type::eof();
    // The buffer is empty after the drain, so there is room for c. An eof argument asks only for
    // the drain, and not_eof then returns something other than eof, which would signal failure.
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int DescriptorBuffer::sync()
{
    // The -1 makes a flush of the owning stream set its badbit.
    return Drain() ? 0 : -1;
}

std::streamsize DescriptorBuffer::xsputn(const char* data, std::streamsize count)
{
    // Large pieces go straight to the descriptor, past the buffer.
    if (count >= static_cast<std::streamsize>(Capacity))
    {
        // Draining first keeps the bytes in order. After a failure 0 is returned even if part of
        // the piece was written, and a reason already set by Drain is kept.
        if (!Drain() || !WriteAll(descriptor, data, static_cast<size_t>(count)))
        {
            if (failure.empty())
                failure = Reason(errno);
            return 0;
        }
        return count;
    }
    return std::streambuf::xsputn(data, count);
}
