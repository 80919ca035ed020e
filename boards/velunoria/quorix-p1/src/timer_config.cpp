// The board's timer outputs: TIM1 channels 4..1 on AUX 1-4, TIM4 channels 2 and 3 on AUX 5-6.

#include <kav_arch/io_timer.h>

#include <chip/stm32_dma.h>
#include <chip/stm32_gpio.h>
#include <chip/stm32h7_irq.h>
#include <chip/stm32h7_rcc.h>
#include <chip/stm32h7_tim.h>

namespace
{

constexpr uint32_t kOut = GPIO_ALT | GPIO_SPEED_50MHz | GPIO_PUSHPULL;
constexpr uint32_t kIn = GPIO_ALT | GPIO_FLOAT;

constexpr timer_io_channels_t channel(uint32_t af, uint32_t portpin, uint8_t timer_index, uint8_t timer_channel)
{
	return timer_io_channels_t{kOut | af | portpin, kIn | af | portpin, timer_index, timer_channel,
				   uint16_t((TIM_SR_CC1IF << timer_channel) | ((1u << 9) << timer_channel)),
				   uint8_t(STM32_TIM_CCR1_OFFSET + 4 * timer_channel)};
}

} // namespace

const io_timers_t io_timers[MAX_IO_TIMERS] = {
	{
		STM32_TIM1_BASE, STM32_RCC_APB2ENR, RCC_APB2ENR_TIM1EN, STM32_TIMCLK_HZ, STM32_IRQ_TIM1CC,
		{
			STM32_DMA1_BASE, DMAMAP_MAP(1, DMAMUX1_REQ_TIM1_UP),
			{
				DMAMAP_MAP(1, DMAMUX1_REQ_TIM1_CH1), DMAMAP_MAP(1, DMAMUX1_REQ_TIM1_CH2),
				DMAMAP_MAP(1, DMAMUX1_REQ_TIM1_CH3), DMAMAP_MAP(1, DMAMUX1_REQ_TIM1_CH4)
			}
		}
	},
	{
		STM32_TIM4_BASE, STM32_RCC_APB1LENR, RCC_APB1LENR_TIM4EN, STM32_TIMCLK_HZ, STM32_IRQ_TIM4,
		{
			STM32_DMA1_BASE, DMAMAP_MAP(1, DMAMUX1_REQ_TIM4_UP),
			{
				DMAMAP_MAP(1, DMAMUX1_REQ_TIM4_CH1), DMAMAP_MAP(1, DMAMUX1_REQ_TIM4_CH2),
				DMAMAP_MAP(1, DMAMUX1_REQ_TIM4_CH3), 0   // TIM4 channel 4 has no request on this board
			}
		}
	},
};

const timer_io_channels_t timer_io_channels[MAX_TIMER_IO_CHANNELS] = {
	channel(GPIO_AF(1), GPIO_PORTE | GPIO_PIN14, 0, 3),
	channel(GPIO_AF(1), GPIO_PORTE | GPIO_PIN13, 0, 2),
	channel(GPIO_AF(1), GPIO_PORTE | GPIO_PIN11, 0, 1),
	channel(GPIO_AF(1), GPIO_PORTE | GPIO_PIN9, 0, 0),
	channel(GPIO_AF(2), GPIO_PORTD | GPIO_PIN13, 1, 1),
	channel(GPIO_AF(2), GPIO_PORTD | GPIO_PIN14, 1, 2),
	{},
	{},
};

const io_timers_channel_mapping_t io_timers_channel_mapping = {{
		{0, 4, 0, 4},
		{4, 2, 1, 2},
	}
};
