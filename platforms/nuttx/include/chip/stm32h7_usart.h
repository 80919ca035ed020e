/*
 * Lets code set up USART6, move bytes through separate receive and transmit data registers, and
 * handle status, where flags are read in ISR and the clearable ones are reset by writing 1 to ICR.
 */
#pragma once
// STM32H7 USART registers (the bits the board code touches), USART6's clock, pins and interrupt.

#define STM32_USART6_BASE   0x40011400u

#define STM32_USART_CR1_OFFSET 0x00
#define STM32_USART_CR2_OFFSET 0x04
#define STM32_USART_CR3_OFFSET 0x08
// With 16-fold oversampling this is clock over baud rate: 100 MHz / 115200 rounds to 868.
#define STM32_USART_BRR_OFFSET 0x0c
#define STM32_USART_ISR_OFFSET 0x1c
#define STM32_USART_ICR_OFFSET 0x20
#define STM32_USART_RDR_OFFSET 0x24
#define STM32_USART_TDR_OFFSET 0x28

#define USART_CR1_UE        (1u << 0)
#define USART_CR1_RE        (1u << 2)
#define USART_CR1_TE        (1u << 3)
#define USART_CR1_IDLEIE    (1u << 4)
#define USART_CR1_RXNEIE    (1u << 5)
#define USART_CR1_TCIE      (1u << 6)
#define USART_CR1_TXEIE     (1u << 7)
#define USART_CR1_PEIE      (1u << 8)
#define USART_CR1_PCE       (1u << 10)
// The word length counts the parity bit, so 8 data bits with parity need M0 and PCE set together.
#define USART_CR1_M0        (1u << 12)

#define USART_CR3_EIE       (1u << 0)
#define USART_CR3_DMAR      (1u << 6)
#define USART_CR3_DMAT      (1u << 7)

#define USART_ISR_PE        (1u << 0)
#define USART_ISR_FE        (1u << 1)
#define USART_ISR_NE        (1u << 2)
#define USART_ISR_ORE       (1u << 3)
#define USART_ISR_IDLE      (1u << 4)
// Cleared by reading RDR rather than through ICR.
#define USART_ISR_RXNE      (1u << 5)
#define USART_ISR_TC        (1u << 6)
#define USART_ISR_TXE       (1u << 7)

#define USART_ICR_PECF      (1u << 0)
#define USART_ICR_FECF      (1u << 1)
#define USART_ICR_NECF      (1u << 2)
#define USART_ICR_ORECF     (1u << 3)
#define USART_ICR_IDLECF    (1u << 4)
#define USART_ICR_TCCF      (1u << 6)
#define USART_ICR_ALL       0x0003bb5fu

// USART6 runs from the 100 MHz APB2 peripheral clock.
#define STM32_USART6_CLOCK  100000000u
