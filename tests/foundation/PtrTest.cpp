/*
 * Checks an intrusive smart pointer together with the counted base class that stores its reference
 * count. Objects raise a counter owned by the test when they are destroyed, so each test can
 * follow both the count and the moment of deletion. Besides plain copies and moves, the tests
 * cover assignments in which the old object is, or owns, the new one.
 */
#include "foundation/Ptr.h"
#include "foundation/RefCounted.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{

/// Counts destructions, so that a test sees an object destroyed exactly once.
struct Counted : RefCounted
{
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    // Points at the test's counter, which must outlive the object because the destructor writes
    // through it.
    int* destroyed;
};

struct Derived : Counted
{
    using Counted::Counted;
};

/// An object that holds the only reference to another one.
struct Node : RefCounted
{
    explicit Node(int* destroyed) : destroyed(destroyed) {}
    ~Node() override { ++*destroyed; }
    Ptr<Node> child;
    int* destroyed;
};

TEST(PtrTest, SelfAssignmentKeepsTheCount)
{
    int destroyed = 0;
    Ptr<Counted> p(new Counted(&destroyed));
    Ptr<Counted>& alias = p;
    // The object has a single reference, so releasing it before taking the new one would delete it
    // in the middle of the assignment.
    p = alias;
    EXPECT_EQ(p->refCount, 1);
    p = p.get();
    EXPECT_EQ(p->refCount, 1);
    // A self-move must not clear the pointer, as emptying the source after the transfer would do.
    p = std::move(alias);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->refCount, 1);
    EXPECT_EQ(destroyed, 0);
}

TEST(PtrTest, LastReleaseDestroysOnce)
{
    int destroyed = 0;
    {
        Ptr<Counted> a(new Counted(&destroyed));
        Ptr<Counted> b = a;
        Ptr<Counted> c;
        c = b;
        EXPECT_EQ(a->refCount, 3);
        b = nullptr;
        c = nullptr;
        EXPECT_EQ(a->refCount, 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, ReleaseReturnsTheNewCount)
{
    int destroyed = 0;
    // Handled without a Ptr: the count starts at 0, so the first AddRef returns 1. Once Release
    // has returned 0 the object is gone, and only the counter may be read.
    Counted* object = new Counted(&destroyed);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, AssigningAnotherObjectMovesTheReference)
{
    int destroyedA = 0;
    int destroyedB = 0;
    Ptr<Counted> p(new Counted(&destroyedA));
    Ptr<Counted> keepB(new Counted(&destroyedB));
    // Drops the only reference to the first object, which is destroyed at once, and raises the
    // second from 1 to 2.
    p = keepB;
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(keepB->refCount, 2);
    EXPECT_TRUE(p == keepB);
}

TEST(PtrTest, MoveTransfersTheReference)
{
    int destroyed = 0;
    Ptr<Counted> a(new Counted(&destroyed));
    Ptr<Counted> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b->refCount, 1);

    // Two references to one object become one.
    Ptr<Counted> c = b;
    // Both pointers hold the object, so the count falls from 2 to 1: the target's old reference is
    // released and the source's is taken over.
    c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(c->refCount, 1);
    EXPECT_EQ(destroyed, 0);
}

TEST(PtrTest, NewObjectHeldOnlyByTheOldOneSurvivesTheAssignment)
{
    int destroyed = 0;
    Ptr<Node> p(new Node(&destroyed));
    p->child = new Node(&destroyed);
    Node* child = p->child.get();
    // Replacing the parent destroys it, and with it the child's only other reference. The new
    // reference must therefore be taken before the old one is released.
    p = child;
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(p.get(), child);
    EXPECT_EQ(p->refCount, 1);

    p->child = new Node(&destroyed);
    // Here the source pointer itself lives inside the object being destroyed, so its value has to
    // be read before the release.
    p = p->child;
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(p->refCount, 1);
}

TEST(PtrTest, EmbeddedObjectWithOwnersReferenceIsNeverDeleted)
{
    int destroyed = 0;
    {
        Counted embedded(&destroyed);
        // This reference keeps the count at 1 when the last Ptr goes, so delete is not called on
        // an object that lives on the stack.
        embedded.AddRef(); // the owner's reference
        {
            Ptr<Counted> a(&embedded);
            Ptr<Counted> b = a;
            EXPECT_EQ(embedded.refCount, 3);
        }
        EXPECT_EQ(embedded.refCount, 1);
        EXPECT_EQ(destroyed, 0);
    }
    // This destruction comes from the end of the scope, not from a release.
    EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, ComparesByObject)
{
    int destroyed = 0;
    Ptr<Derived> derived(new Derived(&destroyed));
    Ptr<Counted> base = derived;
    Ptr<Counted> other(new Counted(&destroyed));
    EXPECT_TRUE(base == derived);
    EXPECT_TRUE(base == derived.get());
    EXPECT_TRUE(derived.get() == base);
    EXPECT_FALSE(base == other);
    EXPECT_TRUE(base != other);
    EXPECT_EQ(derived->refCount, 2);
    Ptr<Counted> none;
    EXPECT_TRUE(none == nullptr);
    EXPECT_FALSE(none);
}

TEST(PtrTest, CopyOfACountedObjectStartsUncounted)
{
    int destroyed = 0;
    Ptr<Counted> original(new Counted(&destroyed));
    // The count tells how many pointers hold one particular object, so neither copying nor
    // assigning may carry it over.
    Counted copy(*original);
    EXPECT_EQ(copy.refCount, 0);
    copy = *original;
    EXPECT_EQ(copy.refCount, 0);
    EXPECT_EQ(original->refCount, 1);
}

} // namespace
