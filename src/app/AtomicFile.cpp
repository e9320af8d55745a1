/*
 * Gives a caller one std::ostream whose buffer is attached either to the target itself or to a
 * temporary file beside it. Open chooses between the two, Finish flushes, and CommitAll finishes
 * the files before it renames the first one. Discard lets go of whatever is still held, and both
 * Open and the destructor rely on it.
 */
#include "app/AtomicFile.h"

AtomicFile::AtomicFile() : stream(&buffer) {}

AtomicFile::~AtomicFile()
{
    Discard();
}

bool AtomicFile::Open(const std::string& path_, std::string& error)
{
    Discard();
    path = path_;
    if (!InspectOutputPlace(path, place, error))
        return false;
    if (place.kind == OutputKind::Direct)
    {
        direct = OpenDirectOutput(place, error);
        if (direct < 0)
            return false;
        buffer.Attach(direct);
    }
    else
    {
        RemoveStaleTemporaries(place.path);
        if (!CreateTemporaryOutput(place, temporary, error))
            return false;
        buffer.Attach(temporary.descriptor);
    }
    // Error bits left by an earlier use would make the stream drop later writes, so they are
    // cleared for the new descriptor.
    stream.clear();
    open = true;
    return true;
}

bool AtomicFile::Finish(std::string& error)
{
    if (!open)
    {
        error = "cannot write " + path + ": not open";
        return false;
    }
    // Flush reports on the bytes still buffered; good() also catches a write that failed earlier.
    if (!buffer.Flush() || !stream.good())
    {
        // The message quotes the buffer's failure, so it is made before Discard detaches the
        // buffer.
        error =
            "cannot write " + path + ": " + (buffer.Failure().empty() ? "write failed" : buffer.Failure());
        Discard();
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string& error)
{
    return CommitAll({this}, error);
}

bool AtomicFile::RefuseShared(const std::vector<Named>& outputs, std::string& error)
{
    std::vector<std::pair<const Named*, OutputIdentity>> seen;
    for (const Named& output : outputs)
    {
        OutputIdentity identity;
        if (output.path.empty() || !OutputIdentityOf(output.path, identity))
            continue;
        for (const auto& [other, otherIdentity] : seen)
            if (otherIdentity == identity)
            {
                error = other->option + " and " + output.option + " name the same file (" + output.path +
                        "): give each output a file of its own";
                return false;
            }
        // The pointer into outputs stays valid because the vector is not changed here.
        seen.emplace_back(&output, identity);
    }
    return true;
}

bool AtomicFile::CommitAll(const std::vector<AtomicFile*>& files, std::string& error)
{
    bool written = true;
    // After the first failure no further file is finished, so error keeps the first reason.
    for (AtomicFile* file : files)
        if (file->open && written && !file->Finish(error))
            written = false;
    if (!written)
    {
        for (AtomicFile* file : files)
            file->Discard();
        return false;
    }
    for (AtomicFile* file : files)
    {
        if (!file->open)
            continue;
        // A direct place already holds its bytes once flushed, so it has nothing to rename.
        if (file->place.kind != OutputKind::Direct &&
            !ReplaceWithTemporary(file->place, file->temporary, error))
        {
            file->Discard();
            return false;
        }
        CloseDescriptor(file->direct);
        file->direct = -1;
        file->buffer.Attach(-1);
        file->open = false;
    }
    return true;
}

void AtomicFile::Discard()
{
    RemoveTemporary(temporary);
    CloseDescriptor(direct);
    direct = -1;
    buffer.Attach(-1);
    open = false;
}
