/*
 * Checks the growable Array container through its methods and its public count, capacity and data
 * fields, using plain ints, records with default values, reference-counted pointers and a type
 * with its own equality. Tracked counts its live instances; the fixture zeroes that count before
 * each test and expects zero afterwards, so an element that an array fails to release is caught in
 * the test that leaked it. Values and Ids turn an array into a std::vector so that its whole
 * content is compared at once. Many expectations rest on the capacity left by the preceding
 * appends, so changing how many elements a test adds can change what it covers.
 */
#include "foundation/Array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

/// Keeps a count of live instances, so tests see every release.
struct Tracked : RefCounted
{
    explicit Tracked(int id = 0) : id(id) { ++live; }
    ~Tracked() override { --live; }
    int id;
    static inline int live = 0;
};

/// An unordered pair: (a, b) equals (b, a) in Find and RemoveAll.
struct Pair
{
    int a;
    int b;
};
// Array's templates are declared before this overload, so they reach it by argument-dependent
// lookup when instantiated; it has to stay in the same namespace as Pair.
bool ArrayElementsEqual(const Pair& x, const Pair& y)
{
    return (x.a == y.a && x.b == y.b) || (x.a == y.b && x.b == y.a);
}

/// A record whose default constructor must run for new elements.
struct Record
{
    // Not zero, so that an element whose memory was merely cleared can be told from a constructed
    // one.
    int value = 7;
    double* pointer = nullptr;
};

/// Too large for any address space in quantity.
struct Huge
{
    char bytes[1 << 20];
};

static_assert(IsBitwiseRelocatable<Ptr<Tracked>>::value);
static_assert(IsBitwiseRelocatable<Record>::value);
// Some standard libraries let a short string point into its own object, and a bitwise move would
// leave that pointer at the old address.
static_assert(!IsBitwiseRelocatable<std::string>::value);

std::vector<int> Values(const Array<int>& array)
{
    return std::vector<int>(array.begin(), array.end());
}

// Dereferences every element, so the array must hold no null pointers.
std::vector<int> Ids(const Array<Ptr<Tracked>>& array)
{
    std::vector<int> ids;
    for (const Ptr<Tracked>& p : array)
        ids.push_back(p->id);
    return ids;
}

class ArrayTest : public ::testing::Test
{
protected:
    void SetUp() override { Tracked::live = 0; }
    void TearDown() override { EXPECT_EQ(Tracked::live, 0); }
};

TEST_F(ArrayTest, AppendDoublesTheCapacity)
{
    Array<int> array;
    EXPECT_EQ(array.capacity, 0);
    EXPECT_EQ(array.data, nullptr);
    std::vector<int> capacities;
    for (int i = 0; i < 9; ++i)
    {
        ASSERT_TRUE(array.Append(i * 10));
        capacities.push_back(array.capacity);
    }
    // A full array doubles, and an empty one starts at 1: the fifth append finds 4 of 4 slots used
    // and moves to 8, the ninth moves from 8 to 16.
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    EXPECT_EQ(Values(array), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80}));
}

TEST_F(ArrayTest, ResizeGrowthRule)
{
    struct Case
    {
        int capacity;
        int n;
        int expected;
    };
    // Growth takes the larger of n and twice the old capacity: from 4, n = 5 gives 8 but n = 10
    // gives 10. A smaller n keeps the storage, so 8 stays 8 for n = 3.
    const Case cases[] = {{0, 1, 1}, {0, 3, 3}, {1, 2, 2}, {4, 5, 8}, {4, 8, 8}, {4, 10, 10}, {8, 3, 8}};
    for (const Case& c : cases)
    {
        Array<int> array;
        ASSERT_TRUE(array.Reserve(c.capacity));
        ASSERT_EQ(array.capacity, c.capacity);
        ASSERT_TRUE(array.Resize(c.n));
        EXPECT_EQ(array.capacity, c.expected) << "from " << c.capacity << " to " << c.n;
        EXPECT_EQ(array.count, c.n);
    }
}

TEST_F(ArrayTest, GrowthZeroesValuesAndConstructsRecords)
{
    Array<int> numbers;
    for (int i = 1; i <= 4; ++i)
        numbers.Append(i);
    // Keeps the block with the old 1 to 4 still in it, so the next Resize must clear reused memory
    // and not just fresh memory.
    numbers.Resize(0, false);
    ASSERT_TRUE(numbers.Resize(4));
    EXPECT_EQ(Values(numbers), (std::vector<int>{0, 0, 0, 0}));

    Array<Record> records;
    // Both fields differ from their defaults; the pointer is only a non-null value and is never
    // dereferenced.
    Record odd{3, reinterpret_cast<double*>(&records)};
    records.Append(odd);
    records.Resize(0, false);
    ASSERT_TRUE(records.Resize(2));
    for (const Record& r : records)
    {
        EXPECT_EQ(r.value, 7);
        EXPECT_EQ(r.pointer, nullptr);
    }

    Array<Ptr<Tracked>> refs;
    ASSERT_TRUE(refs.Resize(3));
    for (const Ptr<Tracked>& p : refs)
        EXPECT_FALSE(p);
}

TEST_F(ArrayTest, ResizeToZeroFreesOnlyWhenAsked)
{
    for (bool freeWhenEmpty : {true, false})
    {
        Array<Ptr<Tracked>> array;
        for (int i = 0; i < 3; ++i)
            array.Append(new Tracked(i));
        const Ptr<Tracked>* storage = array.data;
        ASSERT_TRUE(array.Resize(0, freeWhenEmpty));
        EXPECT_EQ(array.count, 0);
        EXPECT_EQ(Tracked::live, 0);
        // Three appends leave a capacity of 4. The elements are released in both modes; only the
        // storage differs.
        EXPECT_EQ(array.capacity, freeWhenEmpty ? 0 : 4);
        EXPECT_EQ(array.data, freeWhenEmpty ? nullptr : storage);
    }
}

TEST_F(ArrayTest, ReserveNeverShrinksBelowCount)
{
    Array<int> array;
    array.Reserve(8);
    for (int i = 0; i < 5; ++i)
        array.Append(i);
    ASSERT_EQ(array.capacity, 8);
    EXPECT_TRUE(array.Reserve(3));
    // A request below the current capacity does shrink the block, but only down to the 5 elements
    // in use.
    EXPECT_EQ(array.capacity, 5);
    EXPECT_TRUE(array.Reserve(20));
    EXPECT_EQ(array.capacity, 20);
    EXPECT_EQ(Values(array), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ArrayTest, OutOfMemoryLeavesTheArrayUnchanged)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer allocators abort on impossible requests";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer allocators abort on impossible requests";
#endif
#endif
    Array<Huge> array;
    ASSERT_TRUE(array.Resize(2));
    // Compared as a number: the block is still the array's after a failed reallocation.
    const auto storage = reinterpret_cast<std::uintptr_t>(array.data);
    // 2^30 elements of 2^20 bytes each come to 2^50 bytes, so the allocation has to fail.
    EXPECT_FALSE(array.Reserve(1 << 30));
    EXPECT_FALSE(array.Resize(1 << 30));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data), storage);
    EXPECT_EQ(array.count, 2);
    EXPECT_EQ(array.capacity, 2);
}

TEST_F(ArrayTest, RemoveAllReleasesEveryOccurrenceAndKeepsOrder)
{
    Ptr<Tracked> shared(new Tracked(99));
    Array<Ptr<Tracked>> array;
    array.Append(new Tracked(1));
    array.Append(shared);
    array.Append(new Tracked(2));
    array.Append(shared);
    array.Append(shared);
    array.Append(new Tracked(3));
    // One reference from the local pointer and three from the array.
    ASSERT_EQ(shared->refCount, 4);

    EXPECT_TRUE(array.RemoveAll(shared));
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_EQ(Ids(array), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(array.RemoveAll(shared));
    EXPECT_EQ(Tracked::live, 4);
}

TEST_F(ArrayTest, RemoveAllStartsAtFrom)
{
    Array<int> array;
    for (int v : {5, 1, 5, 2, 5})
        array.Append(v);
    EXPECT_TRUE(array.RemoveAll(5, 1));
    EXPECT_EQ(Values(array), (std::vector<int>{5, 1, 2}));
    // The 5 still at index 0 lies before the start index, so nothing is found.
    EXPECT_FALSE(array.RemoveAll(5, 1));
}

TEST_F(ArrayTest, RemoveAllOfAnElementOfTheArrayItself)
{
    Array<Ptr<Tracked>> array;
    array.Append(new Tracked(1));
    array.Append(new Tracked(2));
    array.Append(array[0]);
    // The argument is itself one of the elements removed. The value compared must outlast the
    // release of slot 0, or the duplicate in slot 2 would be missed.
    EXPECT_TRUE(array.RemoveAll(array[0]));
    EXPECT_EQ(Ids(array), (std::vector<int>{2}));
    EXPECT_EQ(Tracked::live, 1);
}

TEST_F(ArrayTest, InsertAtPositions)
{
    struct Case
    {
        int index;
        std::vector<int> expected;
    };
    // Indices are clamped: negative ones insert at the front, those past the end append.
    const Case cases[] = {
        {-2, {9, 1, 2, 3}}, {0, {9, 1, 2, 3}}, {1, {1, 9, 2, 3}}, {3, {1, 2, 3, 9}}, {100, {1, 2, 3, 9}}};
    for (const Case& c : cases)
    {
        Array<int> array;
        for (int v : {1, 2, 3})
            array.Append(v);
        ASSERT_TRUE(array.InsertAt(9, c.index));
        EXPECT_EQ(Values(array), c.expected) << "index " << c.index;
    }
}

TEST_F(ArrayTest, InsertAtKeepsCountedReferencesBalanced)
{
    Array<Ptr<Tracked>> array;
    Ptr<Tracked> first(new Tracked(1));
    array.Append(first);
    array.Append(new Tracked(2));
    ASSERT_EQ(array.capacity, 2);
    array.InsertAt(array[1], 0); // an element of the array itself, while the storage grows
    array.InsertAt(new Tracked(3), 1);
    // Starting from 1, 2, the first insertion gives 2, 1, 2 and the second puts 3 at index 1.
    EXPECT_EQ(Ids(array), (std::vector<int>{2, 3, 1, 2}));
    EXPECT_EQ(first->refCount, 2);
    EXPECT_EQ(array[0]->refCount, 2);
    EXPECT_EQ(array[1]->refCount, 1);
}

TEST_F(ArrayTest, AppendOfAnElementOfTheArrayWhileGrowing)
{
    Array<int> array;
    array.Append(5);
    ASSERT_EQ(array.capacity, 1);
    ASSERT_TRUE(array.Append(array[0]));
    EXPECT_EQ(Values(array), (std::vector<int>{5, 5}));
}

TEST_F(ArrayTest, EraseAtReleasesAndShifts)
{
    Array<Ptr<Tracked>> array;
    for (int i = 1; i <= 3; ++i)
        array.Append(new Tracked(i));
    // Indices outside 0 to count - 1 are ignored, here just below and just past the valid range.
    array.EraseAt(-1);
    array.EraseAt(3);
    EXPECT_EQ(Tracked::live, 3);
    array.EraseAt(1);
    EXPECT_EQ(Ids(array), (std::vector<int>{1, 3}));
    EXPECT_EQ(Tracked::live, 2);
    array.EraseAt(1);
    EXPECT_EQ(Ids(array), (std::vector<int>{1}));
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_EQ(array.capacity, 4);
}

TEST_F(ArrayTest, FindByValueObjectOrPair)
{
    Array<int> numbers;
    for (int v : {4, 7, 4})
        numbers.Append(v);
    EXPECT_EQ(numbers.Find(4), 0);
    EXPECT_EQ(numbers.Find(4, 1), 2);
    // A start index equal to count is allowed and finds nothing.
    EXPECT_EQ(numbers.Find(4, 3), -1);
    EXPECT_EQ(numbers.Find(8), -1);

    Array<Ptr<Tracked>> refs;
    Tracked* second = new Tracked(2);
    refs.Append(new Tracked(1));
    refs.Append(second);
    EXPECT_EQ(refs.Find(second), 1);
    EXPECT_EQ(refs.Find(Ptr<Tracked>(second)), 1);
    // Neither search leaves a reference behind, not even the one made through a temporary Ptr.
    EXPECT_EQ(second->refCount, 1);

    Array<Pair> pairs;
    pairs.Append({1, 2});
    pairs.Append({3, 4});
    pairs.Append({2, 1});
    EXPECT_EQ(pairs.Find(Pair{4, 3}), 1);
    EXPECT_EQ(pairs.Find(Pair{1, 3}), -1);
    // Removes both {1, 2} and {2, 1}, since the order within a pair does not matter.
    EXPECT_TRUE(pairs.RemoveAll(Pair{2, 1}));
    ASSERT_EQ(pairs.count, 1);
    EXPECT_EQ(pairs[0].a, 3);
}

TEST_F(ArrayTest, CopyIsDeep)
{
    Array<Ptr<Tracked>> original;
    for (int i = 1; i <= 3; ++i)
        original.Append(new Tracked(i));
    Array<Ptr<Tracked>> copy(original);
    // The copy is sized to the 3 elements, not to the original's capacity of 4.
    EXPECT_EQ(copy.capacity, 3);
    EXPECT_NE(copy.data, original.data);
    EXPECT_EQ(original[0]->refCount, 2);
    copy.EraseAt(0);
    EXPECT_EQ(Ids(original), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(original[0]->refCount, 1);

    original = copy;
    EXPECT_EQ(Ids(original), (std::vector<int>{2, 3}));
    // Assignment drops the original's old references, and object 1, which the copy no longer
    // holds, is destroyed.
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_EQ(copy.refCount, 0);

    Array<Ptr<Tracked>> moved(std::move(copy));
    EXPECT_EQ(copy.count, 0);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(Ids(moved), (std::vector<int>{2, 3}));
}

TEST_F(ArrayTest, DestructionReleasesEveryElement)
{
    {
        // The inner scope runs the array's destructor before the final check.
        Array<Ptr<Tracked>> array;
        for (int i = 0; i < 5; ++i)
            array.Append(new Tracked(i));
        EXPECT_EQ(Tracked::live, 5);
    }
    EXPECT_EQ(Tracked::live, 0);
}

} // namespace
