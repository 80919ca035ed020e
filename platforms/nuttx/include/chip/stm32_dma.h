#pragma once
// DMA streams of the two general DMA controllers behind the request multiplexer: allocation by request,
// one transfer set-up, start with a completion callback (interrupt level), stop. Data cache upkeep
// for buffers that a stream reads or writes.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Stream configuration (SxCR).
#define DMA_SCR_DIR_P2M      (0u << 6)
#define DMA_SCR_DIR_M2P      (1u << 6)
#define DMA_SCR_MINC         (1u << 10)
#define DMA_SCR_PSIZE_8BITS  (0u << 11)
#define DMA_SCR_MSIZE_8BITS  (0u << 13)
#define DMA_SCR_PSIZE_16BITS (1u << 11)
#define DMA_SCR_PSIZE_32BITS (2u << 11)
#define DMA_SCR_MSIZE_16BITS (1u << 13)
#define DMA_SCR_MSIZE_32BITS (2u << 13)
#define DMA_SCR_PRIHI        (2u << 16)

// Completion status passed to the callback.
#define DMA_STATUS_TEIF      (1u << 3)
#define DMA_STATUS_TCIF      (1u << 5)

// A request map: controller (1 or 2) and the multiplexer's request line.
#define DMAMAP_MAP(ctrl, req) ((((uint32_t)(ctrl)) << 8) | ((uint32_t)(req) & 0xffu))
#define DMAMAP_REQUEST(map)   ((map) & 0xffu)

#define DMAMUX1_REQ_TIM1_CH1  11
#define DMAMUX1_REQ_TIM1_CH2  12
#define DMAMUX1_REQ_TIM1_CH3  13
#define DMAMUX1_REQ_TIM1_CH4  14
#define DMAMUX1_REQ_TIM1_UP   15
#define DMAMUX1_REQ_TIM4_CH1  29
#define DMAMUX1_REQ_TIM4_CH2  30
#define DMAMUX1_REQ_TIM4_CH3  31
#define DMAMUX1_REQ_TIM4_UP   32
#define DMAMUX1_REQ_USART6_RX 71
#define DMAMUX1_REQ_USART6_TX 72

#define STM32_DMA1_BASE 0x40020000u
#define STM32_DMA2_BASE 0x40020400u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct stm32_dma_stream_s *DMA_HANDLE;
typedef void (*dma_callback_t)(DMA_HANDLE handle, uint8_t status, void *arg);

// A free stream of the map's controller bound to its request; null when none is free.
DMA_HANDLE stm32_dmachannel(unsigned int dmamap);
void stm32_dmafree(DMA_HANDLE handle);
// paddr: peripheral register, maddr: memory; ntransfers elements of the configured sizes.
void stm32_dmasetup(DMA_HANDLE handle, uintptr_t paddr, uintptr_t maddr, size_t ntransfers, uint32_t scr);
// Starts serving the stream's request; the callback (may be null) runs at interrupt level on completion.
void stm32_dmastart(DMA_HANDLE handle, dma_callback_t callback, void *arg, bool half);
void stm32_dmastop(DMA_HANDLE handle);
// Elements not yet moved.
size_t stm32_dmaresidual(DMA_HANDLE handle);

void up_clean_dcache(uintptr_t start, uintptr_t end);
void up_invalidate_dcache(uintptr_t start, uintptr_t end);

#ifdef __cplusplus
}
#endif
