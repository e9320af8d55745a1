#pragma once

#include "platform/FileOutput.h"

#include <ostream>
#include <string>
#include <vector>

/// An output file that a user can trust. A regular file (or a new one) is written under a temporary
/// name beside it and renamed into place only when it is complete, so that a failed or interrupted
/// run leaves either the old file or none, never half of one; the replacement keeps the old file's
/// permissions. A symbolic link is written through to its target. A device, a FIFO or "-" (standard
/// output) is written in place. A target the user may not write is refused, as cp refuses it.
/// Opening early tells whether the place can be written before any work is done.
class AtomicFile
{
public:
    AtomicFile();
    /// Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// Checks the place and opens it: a temporary file beside a regular target (after removing
    /// those that killed runs left there), the target itself for a direct one (a FIFO waits for its
    /// reader). False, with the reason in error, for a directory, a missing directory or a target
    /// that is not writable.
    bool Open(const std::string& path, std::string& error);
    /// The stream to write to; valid after a successful Open.
    std::ostream& Stream() { return stream; }
    /// Writes out what the stream holds. False, with the reason in error, when a write failed; the
    /// temporary file is removed then.
    bool Finish(std::string& error);
    /// Finish, then puts the temporary file in place of the target.
    bool Commit(std::string& error);
    /// Removes the temporary file.
    void Discard();

    /// Commits all files or none: each is finished first, and only when every one was written are
    /// they renamed into place (a full disk while writing the last leaves every old file).
    static bool CommitAll(const std::vector<AtomicFile*>& files, std::string& error);

    /// An output of a command, by the option that names it.
    struct Named
    {
        std::string option;
        std::string path;
    };
    /// False, with a line naming both options in error, when two of the outputs name one file in any
    /// spelling (through a link, "./x", a hard link): they would replace each other. Empty paths and
    /// places that cannot be told yet (a folder still to be made) are left to Open.
    static bool RefuseShared(const std::vector<Named>& outputs, std::string& error);

    const std::string& Path() const { return path; }
    const OutputPlace& Place() const { return place; }
    bool IsOpen() const { return open; }
    /// True for standard output ("-"), where nothing else may then be printed.
    bool IsStandardOutput() const { return open && place.path == "-"; }

private:
    std::string path; ///< as the user gave it
    OutputPlace place;
    TemporaryOutput temporary;
    int direct = -1; ///< descriptor of a direct place
    bool open = false;
    DescriptorBuffer buffer;
    std::ostream stream;
};
