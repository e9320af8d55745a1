#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <utility>

/// Counted reference to a RefCounted-derived object (may be null).
///
/// Holding a Ptr keeps one reference on the object. Assigning a different object references the new
/// one before releasing the old one; assigning the object already held changes nothing. Equality is
/// identity of the object.
template <typename T> class Ptr
{
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    Ptr(T* object) : object(object) { Acquire(); }
    Ptr(const Ptr& other) : object(other.object) { Acquire(); }
    template <typename U>
    requires std::convertible_to<U*, T*> Ptr(const Ptr<U>& other) : object(other.get()) { Acquire(); }
    Ptr(Ptr&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    ~Ptr()
    {
        if (object)
            object->Release();
    }

    Ptr& operator=(T* newObject)
    {
        if (newObject == object)
            return *this;
        // Reference the new object before releasing the old one: the old object may hold the only
        // other reference to the new one.
        if (newObject)
            newObject->AddRef();
        T* old = std::exchange(object, newObject);
        if (old)
            old->Release();
        return *this;
    }
    Ptr& operator=(const Ptr& other) { return *this = other.object; }
    Ptr& operator=(Ptr&& other) noexcept
    {
        if (this != &other)
        {
            // Two references become one: keep the one moved in, drop the one held.
            T* old = std::exchange(object, std::exchange(other.object, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }
    Ptr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

    T* get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }

    template <typename U> bool operator==(const Ptr<U>& other) const { return object == other.get(); }
    bool operator==(const T* other) const { return object == other; }
    bool operator==(std::nullptr_t) const { return object == nullptr; }
    /// Ordering by address, so that references can be sorted or used as keys.
    std::strong_ordering operator<=>(const Ptr& other) const
    {
        return std::compare_three_way{}(object, other.object);
    }

private:
    void Acquire()
    {
        if (object)
            object->AddRef();
    }

    T* object = nullptr;
};
