/*
 * Adds the 16 exception slots to each line number, so TIM2 is 16 + 28 = 44; TIM2 to TIM5 signal
 * updates and compares on one line, whereas TIM8 splits them.
 */
#pragma once
// Interrupt vector numbers (16 processor exceptions first, then the peripheral lines).

#define STM32_IRQ_FIRST     16
#define STM32_IRQ_TIM1CC    (STM32_IRQ_FIRST + 27)
#define STM32_IRQ_TIM2      (STM32_IRQ_FIRST + 28)
#define STM32_IRQ_TIM3      (STM32_IRQ_FIRST + 29)
#define STM32_IRQ_TIM4      (STM32_IRQ_FIRST + 30)
#define STM32_IRQ_TIM8BRK   (STM32_IRQ_FIRST + 43)
#define STM32_IRQ_TIM8UP    (STM32_IRQ_FIRST + 44)
#define STM32_IRQ_TIM8TRGCOM (STM32_IRQ_FIRST + 45)
#define STM32_IRQ_TIM8CC    (STM32_IRQ_FIRST + 46)
#define STM32_IRQ_TIM5      (STM32_IRQ_FIRST + 50)
#define STM32_IRQ_USART6    (STM32_IRQ_FIRST + 71)
