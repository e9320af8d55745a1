#pragma once

#include "foundation/Ptr.h"
#include "foundation/RefCounted.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

/// Whether a T survives being moved to another address by a plain byte copy, as Array's storage
/// reallocation does. True for trivially copyable types and for counted references (a Ptr is one
/// pointer and nothing points back at it). Specialise it for a record whose members are all
/// relocatable but which is not trivially copyable (for example one that holds a Ptr). Standard
/// strings are not relocatable this way (the short-string buffer points into the object).
template <typename T> struct IsBitwiseRelocatable : std::is_trivially_copyable<T>
{
};
template <typename T> struct IsBitwiseRelocatable<Ptr<T>> : std::true_type
{
};

/// Equality used by Array::Find and Array::RemoveAll. Overload it for element types whose equality
/// differs from ==, such as unordered pairs that match in either order. Counted references compare
/// by the object they refer to.
template <typename A, typename B> bool ArrayElementsEqual(const A& element, const B& value)
{
    return element == value;
}

/// Growable array whose storage is resized with realloc, so elements move bitwise when it grows.
///
/// Capacity doubles as elements are appended (1, 2, 4, 8, ...). Running out of memory is reported
/// only by the boolean results of Reserve, Resize, Append, InsertAt and Assign; the array is then left
/// as it was. Within the array, insertion and erasure shift elements by copy-assignment.
///
/// Copying an Array copies every element (counted references gain one reference each); the copy's
/// capacity equals its count.
///
/// The fields are public for reading; change them only through the operations.
template <typename T> class Array : public RefCounted
{
public:
    Array() = default;
    Array(const Array& other) : RefCounted() { Assign(other); }
    Array(Array&& other) noexcept
        : RefCounted(), data(std::exchange(other.data, nullptr)), count(std::exchange(other.count, 0)),
          capacity(std::exchange(other.capacity, 0))
    {
    }
    Array& operator=(const Array& other)
    {
        Assign(other);
        return *this;
    }
    Array& operator=(Array&& other) noexcept
    {
        if (this != &other)
        {
            Array taken(std::move(other));
            SwapStorage(taken);
        }
        return *this;
    }
    ~Array() override
    {
        DestroyFrom(0);
        std::free(static_cast<void*>(data));
    }

    /// Makes this array a copy of other. False when out of memory (this array is then unchanged).
    bool Assign(const Array& other)
    {
        if (this == &other)
            return true;
        Array copy;
        if (other.count > 0)
        {
            void* block = std::malloc(static_cast<size_t>(other.count) * sizeof(T));
            if (!block)
                return false;
            copy.data = static_cast<T*>(block);
            copy.capacity = other.count;
            for (; copy.count < other.count; ++copy.count)
                new (static_cast<void*>(copy.data + copy.count)) T(other.data[copy.count]);
        }
        SwapStorage(copy);
        return true;
    }

    /// Sets the capacity to max(n, count), shrinking the storage if that is below the capacity.
    /// False when the storage cannot be reallocated (data and capacity are then unchanged).
    bool Reserve(int32_t n)
    {
        static_assert(IsBitwiseRelocatable<T>::value,
                      "Array moves its elements bitwise; specialise IsBitwiseRelocatable if T allows it");
        static_assert(alignof(T) <= alignof(std::max_align_t), "realloc does not align beyond max_align_t");
        if (n < count)
            n = count;
        if (n == capacity)
            return true;
        if (n == 0)
        {
            std::free(static_cast<void*>(data));
            data = nullptr;
            capacity = 0;
            return true;
        }
        void* block = std::realloc(static_cast<void*>(data), static_cast<size_t>(n) * sizeof(T));
        if (!block)
            return false;
        data = static_cast<T*>(block);
        capacity = n;
        return true;
    }

    /// Grows to n elements (new ones value-initialised: numbers 0, pointers null, records default
    /// constructed) or shrinks to n (dropped elements destroyed from the end). Growth past the capacity
    /// takes 1 for an empty storage, else twice the capacity, or n if that is larger. Shrinking to 0
    /// frees the storage when freeWhenEmpty is set and keeps it for reuse otherwise.
    bool Resize(int32_t n, bool freeWhenEmpty = true)
    {
        if (n < 0)
            n = 0;
        if (n > count)
        {
            if (n > capacity)
            {
                int64_t grown = capacity == 0 ? 1 : 2 * static_cast<int64_t>(capacity);
                if (n > grown)
                    grown = n;
                if (grown > std::numeric_limits<int32_t>::max())
                    grown = std::numeric_limits<int32_t>::max();
                if (!Reserve(static_cast<int32_t>(grown)))
                    return false;
            }
            for (; count < n; ++count)
                new (static_cast<void*>(data + count)) T();
            return true;
        }
        DestroyFrom(n);
        if (count == 0 && data && freeWhenEmpty)
            Reserve(0);
        return true;
    }

    /// Adds value at the end. False if the array cannot grow.
    bool Append(const T& value)
    {
        if (Holds(value))
        {
            // The element would move when the storage grows; keep a copy of it instead.
            const T copy(value);
            return Append(copy);
        }
        if (count == std::numeric_limits<int32_t>::max() || !Resize(count + 1, true))
            return false;
        data[count - 1] = value;
        return true;
    }

    /// Inserts value at index, raised to 0 if negative; an index at or past the end appends.
    /// False if the array cannot grow.
    bool InsertAt(const T& value, int32_t index)
    {
        if (Holds(value))
        {
            const T copy(value);
            return InsertAt(copy, index);
        }
        if (count == std::numeric_limits<int32_t>::max() || !Resize(count + 1, true))
            return false;
        if (index < 0)
            index = 0;
        if (index > count - 1)
            index = count - 1;
        for (int32_t i = count - 1; i > index; --i)
            data[i] = data[i - 1];
        data[index] = value;
        return true;
    }

    /// Removes the element at index, moving the following ones down. An index out of range does nothing.
    void EraseAt(int32_t index)
    {
        if (index < 0 || index >= count)
            return;
        for (int32_t i = index; i + 1 < count; ++i)
            data[i] = data[i + 1];
        DestroyFrom(count - 1);
    }

    /// Erases every element from index `from` on that equals value (ArrayElementsEqual), keeping the
    /// order of the others. True if any was erased.
    template <typename V> bool RemoveAll(const V& value, int32_t from = 0)
    {
        if constexpr (std::is_same_v<V, T>)
        {
            if (Holds(value))
            {
                // value would be overwritten while the elements are compacted.
                const T copy(value);
                return RemoveAll(copy, from);
            }
        }
        int32_t kept = from < 0 ? 0 : from;
        for (int32_t i = kept; i < count; ++i)
        {
            if (ArrayElementsEqual(data[i], value))
                continue;
            if (kept != i)
                data[kept] = data[i];
            ++kept;
        }
        if (kept >= count)
            return false;
        DestroyFrom(kept);
        return true;
    }

    /// Index of the first element from `from` on that equals value, -1 if none.
    template <typename V> int32_t Find(const V& value, int32_t from = 0) const
    {
        for (int32_t i = from < 0 ? 0 : from; i < count; ++i)
        {
            if (ArrayElementsEqual(data[i], value))
                return i;
        }
        return -1;
    }

    /// No bounds check: callers keep 0 <= i < count.
    T& operator[](int32_t i) { return data[i]; }
    const T& operator[](int32_t i) const { return data[i]; }

    T* begin() { return data; }
    T* end() { return data + count; }
    const T* begin() const { return data; }
    const T* end() const { return data + count; }

    T* data = nullptr;    ///< storage of capacity elements; null when capacity is 0
    int32_t count = 0;    ///< number of live elements
    int32_t capacity = 0; ///< number of elements the storage holds

private:
    /// Destroys the elements from the end down to index n; count follows.
    void DestroyFrom(int32_t n)
    {
        while (count > n)
        {
            --count;
            data[count].~T();
        }
    }

    bool Holds(const T& value) const
    {
        const std::less<const T*> before;
        return !before(&value, data) && before(&value, data + count);
    }

    void SwapStorage(Array& other)
    {
        std::swap(data, other.data);
        std::swap(count, other.count);
        std::swap(capacity, other.capacity);
    }
};
