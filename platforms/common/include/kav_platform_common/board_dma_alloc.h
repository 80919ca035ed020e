#pragma once
// The DMA-capable memory pool of the SD-card driver.

#include <stddef.h>
#include <stdint.h>

#define BOARD_DMA_ALLOC_POOL_SIZE 5120

#ifdef __cplusplus
extern "C" {
#endif

// 0, or -ENOMEM when the allocator cannot be created.
int board_dma_alloc_init(void);
void *board_dma_alloc(size_t size);
void board_dma_free(void *memory, size_t size);
// Total size, bytes in use and the peak use.
void board_get_dma_usage(uint16_t *dma_total, uint16_t *dma_used, uint16_t *dma_peak_used);

// The FAT file system's hooks for sector buffers.
void *fat_dma_alloc(size_t size);
void fat_dma_free(void *memory, size_t size);

#ifdef __cplusplus
}
#endif
