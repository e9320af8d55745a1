#pragma once

/// Version of the engine, written into reports so that results can be traced to the code.
const char* EngineVersion();
