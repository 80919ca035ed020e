#pragma once
// STM32H7 reset and clock control: the clock-enable registers the board code touches.

#define STM32_RCC_BASE        0x58024400u
#define STM32_RCC_APB1LENR    (STM32_RCC_BASE + 0xe8)
#define STM32_RCC_APB2ENR     (STM32_RCC_BASE + 0xf0)

#define RCC_APB2ENR_TIM1EN    (1u << 0)
#define RCC_APB2ENR_TIM8EN    (1u << 1)
#define RCC_APB2ENR_USART6EN  (1u << 5)

#define RCC_APB1LENR_TIM2EN   (1u << 0)
#define RCC_APB1LENR_TIM3EN   (1u << 1)
#define RCC_APB1LENR_TIM4EN   (1u << 2)
