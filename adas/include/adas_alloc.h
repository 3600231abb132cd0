// Allocation of the library's owned raw buffers (freed with free()). Tests
// can make allocations fail to exercise the "null buffer, skip the step"
// rules.
#pragma once
#include <cstddef>
#include <cstdlib>

void* AdasMalloc(size_t bytes);
void* AdasCalloc(size_t count, size_t size);

// When set and returning true for a request, that allocation fails.
extern bool (*AdasAllocFails)(size_t bytes);

// Frees an owned buffer and clears the pointer to it.
template <typename T>
void FreeNull(T*& p) {
  free(p);
  p = nullptr;
}
