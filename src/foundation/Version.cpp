/*
 * Supplies the engine version text, which a build-time definition can override.
 */
#include "foundation/Version.h"

#ifndef IMPACTBENCH_VERSION
#define IMPACTBENCH_VERSION "0.1.0"
#endif

const char* EngineVersion()
{
    return IMPACTBENCH_VERSION;
}
