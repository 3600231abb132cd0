/*
 * Wraps malloc and calloc behind an optional test hook. When the hook is set and returns true for
 * the requested byte count, the allocation fails with nullptr.
 */
#include "adas_alloc.h"

#include <cstdlib>

bool (*AdasAllocFails)(size_t bytes) = nullptr;

void* AdasMalloc(size_t bytes) {
  // The hook is copied once, so the null check and the call both use the same pointer.
  if (auto fails = AdasAllocFails; fails && fails(bytes)) return nullptr;
  return malloc(bytes);
}

void* AdasCalloc(size_t count, size_t size) {
  if (auto fails = AdasAllocFails; fails && fails(count * size)) return nullptr;
  return calloc(count, size);
}
