/*
 * Keeps two separate stacks per thread, so nested walks cannot mix nodes.
 */
#include "body/TreeWalk.h"

namespace collision
{

NodeWalkStack& NodeStack()
{
    thread_local NodeWalkStack stack;
    return stack;
}

NodeWalkStack& NodeStackA()
{
    thread_local NodeWalkStack stack;
    return stack;
}

} // namespace collision
