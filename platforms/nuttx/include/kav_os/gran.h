#pragma once
// Granule allocator: fixed-size granules from a caller's memory area.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kav_gran_s *GRAN_HANDLE;

// Manages heap[0..size) in granules of 2^log2gran bytes aligned to 2^log2align; null on failure.
GRAN_HANDLE kav_gran_initialize(void *heapstart, size_t heapsize, uint8_t log2gran, uint8_t log2align);
void kav_gran_release(GRAN_HANDLE handle);
// Contiguous granules for size bytes, or null.
void *kav_gran_alloc(GRAN_HANDLE handle, size_t size);
void kav_gran_free(GRAN_HANDLE handle, void *memory, size_t size);

#ifdef __cplusplus
}
#endif
