/*
 * Serves DMA buffers from one static pool through a granule allocator and keeps byte counts of
 * current and peak use. board_dma_alloc_init has to succeed before the first allocation; the fat_
 * functions forward to the same pool and share its counts.
 */
#include <kav_platform_common/board_dma_alloc.h>

#include <kav_os/gran.h>
#include <lib/perf/perf_counter.h>

#include <errno.h>

namespace
{
alignas(64) uint8_t g_dma_heap[BOARD_DMA_ALLOC_POOL_SIZE];
GRAN_HANDLE g_dma_allocator = nullptr;
uint16_t g_dma_heap_inuse = 0;
uint16_t g_dma_heap_peak_use = 0;
perf_counter_t g_dma_perf = nullptr;
} // namespace

extern "C" {

int board_dma_alloc_init(void)
{
	g_dma_allocator = kav_gran_initialize(g_dma_heap, sizeof(g_dma_heap), 7, 6);   // 128-byte granules

	if (g_dma_allocator == nullptr) {
		return -ENOMEM;
	}

	g_dma_heap_inuse = 0;
	g_dma_heap_peak_use = 0;

	// A repeated init keeps the existing counter, while the use and peak figures start again from
	// zero.
	if (g_dma_perf == nullptr) {
		g_dma_perf = perf_alloc(PC_COUNT, "dma_alloc");
	}

	return 0;
}

void *board_dma_alloc(size_t size)
{
	// Counts requests, including those that fail.
	perf_count(g_dma_perf);
	void *p = kav_gran_alloc(g_dma_allocator, size);

	if (p != nullptr) {
		// Adds the requested bytes, not the granules taken: 1000 bytes occupy 8 granules (1024
		// bytes) but add 1000, so the free must pass the same size.
		g_dma_heap_inuse = uint16_t(g_dma_heap_inuse + size);

		if (g_dma_heap_inuse > g_dma_heap_peak_use) {
			g_dma_heap_peak_use = g_dma_heap_inuse;
		}
	}

	return p;
}

void board_dma_free(void *memory, size_t size)
{
	if (memory == nullptr) {
		return;
	}

	kav_gran_free(g_dma_allocator, memory, size);
	g_dma_heap_inuse = uint16_t(g_dma_heap_inuse - size);
}

void board_get_dma_usage(uint16_t *dma_total, uint16_t *dma_used, uint16_t *dma_peak_used)
{
	*dma_total = BOARD_DMA_ALLOC_POOL_SIZE;
	*dma_used = g_dma_heap_inuse;
	*dma_peak_used = g_dma_heap_peak_use;
}

void *fat_dma_alloc(size_t size)
{
	return board_dma_alloc(size);
}

void fat_dma_free(void *memory, size_t size)
{
	board_dma_free(memory, size);
}

} // extern "C"
