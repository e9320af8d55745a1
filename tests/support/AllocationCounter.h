#pragma once

#include <cstdint>

/// Counts the program's heap allocations, so that tests and benchmarks can show that a steady state
/// allocates nothing. Linking this file replaces malloc, calloc, realloc and free of the whole program
/// with counting forwarders to the C library's allocator (operator new and the growable arrays both
/// come through them). Builds with a sanitizer keep the sanitizer's allocator and count nothing.

/// True where allocations are counted.
bool AllocationsCounted();

/// Allocations (malloc, calloc, and realloc calls that may move or grow a block) made on any thread
/// since the program started; 0 where they are not counted.
int64_t AllocationCount();
