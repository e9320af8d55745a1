#pragma once

#include <cstdint>

/// Base of every shared engine object: an intrusive reference count and a virtual destructor.
///
/// A new object starts with refCount 0; its creator takes the first reference (usually by storing it
/// in a Ptr). When the last reference is released the object deletes itself through the virtual
/// destructor, so it must have been created with `new`.
///
/// Objects on the stack or embedded in another object (an array member, a car's drawbar body) take
/// part in counting like any other, but must never reach 0 through Release. Their owner takes one
/// reference of its own when it constructs them (`embedded.AddRef()`) and never gives it back; the
/// count then stays at 1 or more while others hold and drop references, and the object is destroyed
/// as an ordinary member or local variable.
///
/// The count is not atomic: an object is shared between threads only under the lock of the world
/// that owns it.
class RefCounted
{
public:
    RefCounted() = default;
    /// A copy is a new object: its count starts at 0 and is not taken from the original.
    RefCounted(const RefCounted&) {}
    /// Assigning values leaves both counts alone: the references belong to the object, not its value.
    RefCounted& operator=(const RefCounted&) { return *this; }
    virtual ~RefCounted() { NoteGone(); }

    /// Adds a reference; returns the new count.
    int32_t AddRef()
    {
        if (refCount == 0)
            NoteLive();
        return ++refCount;
    }

    /// Drops a reference; at 0 the object is destroyed. Returns the new count (0 after destruction).
    /// Out of line, so that the compiler does not take the delete for a possible free of an embedded
    /// object.
    int32_t Release();

    int32_t refCount = 0; ///< number of counted references held on this object

    /// Built with ENGINE_VALIDATE, every object that has taken a counted reference is registered until
    /// it is destroyed, so that the world validator can count the live objects of each class. visit is
    /// called for each of them under the registry's lock and must neither take a first reference on an
    /// object nor destroy one. Otherwise nothing is visited.
    static void VisitLive(void (*visit)(const RefCounted* object, void* context), void* context);

private:
#if ENGINE_VALIDATE
    void NoteLive();
    void NoteGone()
    {
        if (registered)
            Unregister();
    }
    void Unregister();
    bool registered = false; ///< in the registry of live objects
#else
    void NoteLive() {}
    void NoteGone() {}
#endif
};
