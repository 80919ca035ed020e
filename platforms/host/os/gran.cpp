/*
 * Hands out runs of fixed-size granules from a caller's memory block, first fit, with one used
 * flag per granule kept outside that block. Initialisation fixes the geometry; allocation and
 * release then change only the flags, under the handle's mutex.
 */
#include <kav_os/gran.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

struct kav_gran_s {
	std::mutex lock;
	uint8_t *base;
	size_t granule;
	size_t count;
	std::vector<bool> used;
};

extern "C" {

GRAN_HANDLE kav_gran_initialize(void *heapstart, size_t heapsize, uint8_t log2gran, uint8_t log2align)
{
	if (heapstart == nullptr || log2gran > 20 || log2align > log2gran) {
		return nullptr;
	}

	const uintptr_t align = uintptr_t(1) << log2align;
	// Rounds up to the alignment: 0x1003 with log2align 4 gives 0x1010, and 13 bytes are lost.
	const uintptr_t start = (reinterpret_cast<uintptr_t>(heapstart) + align - 1) & ~(align - 1);
	const size_t lost = start - reinterpret_cast<uintptr_t>(heapstart);

	if (lost >= heapsize) {
		return nullptr;
	}

	kav_gran_s *g = new (std::nothrow) kav_gran_s();

	if (g == nullptr) {
		return nullptr;
	}

	g->base = reinterpret_cast<uint8_t *>(start);
	g->granule = size_t(1) << log2gran;
	g->count = (heapsize - lost) / g->granule;
	g->used.assign(g->count, false);

	if (g->count == 0) {
		delete g;
		return nullptr;
	}

	return g;
}

// Frees the bookkeeping only; the heap memory stays with the caller.
void kav_gran_release(GRAN_HANDLE handle)
{
	delete handle;
}

void *kav_gran_alloc(GRAN_HANDLE g, size_t size)
{
	if (g == nullptr || size == 0) {
		return nullptr;
	}

	const size_t n = (size + g->granule - 1) / g->granule;
	std::lock_guard<std::mutex> lk(g->lock);

	for (size_t first = 0; first + n <= g->count; first++) {
		size_t run = 0;

		while (run < n && !g->used[first + run]) {
			run++;
		}

		if (run == n) {
			for (size_t i = 0; i < n; i++) {
				g->used[first + i] = true;
			}

			return g->base + first * g->granule;
		}

		// Granule first + run is in use, so no start up to it can fit; the loop's increment then
		// steps past it.
		first += run;
	}

	return nullptr;
}

// No allocation size is recorded, so the caller passes the allocated size again: 100 bytes with
// 64-byte granules clears two flags.
void kav_gran_free(GRAN_HANDLE g, void *memory, size_t size)
{
	if (g == nullptr || memory == nullptr) {
		return;
	}

	const size_t first = size_t(static_cast<uint8_t *>(memory) - g->base) / g->granule;
	const size_t n = (size + g->granule - 1) / g->granule;
	std::lock_guard<std::mutex> lk(g->lock);

	for (size_t i = first; i < first + n && i < g->count; i++) {
		g->used[i] = false;
	}
}

} // extern "C"
