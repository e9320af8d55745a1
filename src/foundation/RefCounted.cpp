#include "foundation/RefCounted.h"

// The renderer library keeps no registry: it is unloaded with its statics, and none of its objects
// belongs to a world.
#if ENGINE_VALIDATE && !SCENEPAINT_LIBRARY
#include <mutex>
#include <unordered_set>

namespace
{

/// The registry of live objects. Neither it nor its lock is destroyed at exit, so that objects
/// released during static destruction still find both.
struct LiveRegistry
{
    std::mutex lock;
    std::unordered_set<const RefCounted*> objects;
};

LiveRegistry& Registry()
{
    static LiveRegistry* registry = new LiveRegistry;
    return *registry;
}

} // namespace

void RefCounted::NoteLive()
{
    if (registered)
        return;
    LiveRegistry& registry = Registry();
    const std::lock_guard<std::mutex> guard(registry.lock);
    // Out of memory the object goes uncounted rather than failing its first reference.
    try
    {
        registry.objects.insert(this);
        registered = true;
    }
    catch (...)
    {
    }
}

void RefCounted::Unregister()
{
    LiveRegistry& registry = Registry();
    const std::lock_guard<std::mutex> guard(registry.lock);
    registry.objects.erase(this);
    registered = false;
}

void RefCounted::VisitLive(void (*visit)(const RefCounted* object, void* context), void* context)
{
    LiveRegistry& registry = Registry();
    const std::lock_guard<std::mutex> guard(registry.lock);
    for (const RefCounted* object : registry.objects)
        visit(object, context);
}
#else
#if ENGINE_VALIDATE
void RefCounted::NoteLive() {}
void RefCounted::Unregister() {}
#endif
void RefCounted::VisitLive(void (*)(const RefCounted*, void*), void*) {}
#endif

int32_t RefCounted::Release()
{
    const int32_t remaining = --refCount;
    if (remaining == 0)
        delete this;
    return remaining;
}
