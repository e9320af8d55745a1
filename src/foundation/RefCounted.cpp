#include "foundation/RefCounted.h"

int32_t RefCounted::Release()
{
    const int32_t remaining = --refCount;
    if (remaining == 0)
        delete this;
    return remaining;
}
