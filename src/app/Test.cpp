#include "app/Test.h"

#include "foundation/Array.h"

namespace
{

struct Registry
{
    Array<Test*> tests;        ///< registered scenes in registration order
    Test* current = nullptr;   ///< the running scene
    int32_t currentIndex = -1; ///< its index in tests, -1 when none runs
};

Registry& TheRegistry()
{
    // Built on first use, that is by the first scene's constructor, so it exists before any scene and
    // is destroyed after the last one.
    static Registry registry;
    return registry;
}

/// Shuts the running scene down and starts the one at index (already within the list).
void StartAt(Registry& registry, WindowHandle window, int32_t index)
{
    if (registry.current)
        registry.current->Shutdown(window);
    registry.currentIndex = index;
    registry.current = registry.tests[index];
    registry.current->Init(window);
}

void StopAll(Registry& registry)
{
    registry.current = nullptr;
    registry.currentIndex = -1;
}

} // namespace

Test::Test()
{
    TheRegistry().tests.Append(this);
}

Test::~Test()
{
    Registry& registry = TheRegistry();
    registry.tests.RemoveAll(this);
    if (registry.current == this)
        StopAll(registry);
    else if (registry.current)
        registry.currentIndex = registry.tests.Find(registry.current);
}

void NextTest(WindowHandle window)
{
    Registry& registry = TheRegistry();
    const int32_t count = registry.tests.count;
    if (count == 0)
    {
        StopAll(registry);
        return;
    }
    StartAt(registry, window, (registry.currentIndex + 1) % count);
}

void PreviousTest(WindowHandle window)
{
    Registry& registry = TheRegistry();
    const int32_t count = registry.tests.count;
    if (count == 0)
    {
        StopAll(registry);
        return;
    }
    // Truncating remainder: from no scene (-1) this lands on count - 2, as the key has always done.
    StartAt(registry, window, (count - 1 + registry.currentIndex) % count);
}

void SelectTest(WindowHandle window, int32_t i)
{
    Registry& registry = TheRegistry();
    const int32_t count = registry.tests.count;
    if (count == 0)
    {
        StopAll(registry);
        return;
    }
    if (i < 1)
        i = 0;
    if (i > count - 1)
        i = count - 1;
    StartAt(registry, window, i);
}

void RestartTest(WindowHandle window)
{
    Registry& registry = TheRegistry();
    if (!registry.current)
        return;
    registry.current->Shutdown(window);
    registry.current->Init(window);
}

void ClearTests(WindowHandle window)
{
    Registry& registry = TheRegistry();
    Test* running = registry.current;
    try
    {
        if (running)
            running->Shutdown(window);
    }
    catch (...)
    {
        // The window is going away either way: leave an empty registry, then report.
        StopAll(registry);
        registry.tests.Resize(0, true);
        throw;
    }
    StopAll(registry);
    registry.tests.Resize(0, true);
}

Test* CurrentTest()
{
    return TheRegistry().current;
}

int32_t CurrentTestIndex()
{
    return TheRegistry().currentIndex;
}

int32_t TestCount()
{
    return TheRegistry().tests.count;
}
