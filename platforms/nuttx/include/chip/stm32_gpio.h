#pragma once
// GPIO of the chip: pin configuration words, pin access and edge interrupts (EXTI).
//
// Configuration word: bits 0..3 pin, bits 4..7 port (A = 0), bits 8..9 mode, bits 10..11 pull,
// bit 12 initial output level, bit 13 open drain, bits 14..15 speed, bits 16..19 alternate function,
// bit 20 external interrupt line.

#include <stdbool.h>
#include <stdint.h>

#include <kav_os/irq.h>

#define GPIO_PIN_SHIFT   0
#define GPIO_PIN_MASK    (0xfu << GPIO_PIN_SHIFT)
#define GPIO_PORT_SHIFT  4
#define GPIO_PORT_MASK   (0xfu << GPIO_PORT_SHIFT)

#define GPIO_PIN(n)      ((uint32_t)(n) << GPIO_PIN_SHIFT)
#define GPIO_PIN0  GPIO_PIN(0)
#define GPIO_PIN1  GPIO_PIN(1)
#define GPIO_PIN2  GPIO_PIN(2)
#define GPIO_PIN3  GPIO_PIN(3)
#define GPIO_PIN4  GPIO_PIN(4)
#define GPIO_PIN5  GPIO_PIN(5)
#define GPIO_PIN6  GPIO_PIN(6)
#define GPIO_PIN7  GPIO_PIN(7)
#define GPIO_PIN8  GPIO_PIN(8)
#define GPIO_PIN9  GPIO_PIN(9)
#define GPIO_PIN10 GPIO_PIN(10)
#define GPIO_PIN11 GPIO_PIN(11)
#define GPIO_PIN12 GPIO_PIN(12)
#define GPIO_PIN13 GPIO_PIN(13)
#define GPIO_PIN14 GPIO_PIN(14)
#define GPIO_PIN15 GPIO_PIN(15)

#define GPIO_PORT(n)     ((uint32_t)(n) << GPIO_PORT_SHIFT)
#define GPIO_PORTA GPIO_PORT(0)
#define GPIO_PORTB GPIO_PORT(1)
#define GPIO_PORTC GPIO_PORT(2)
#define GPIO_PORTD GPIO_PORT(3)
#define GPIO_PORTE GPIO_PORT(4)
#define GPIO_PORTF GPIO_PORT(5)
#define GPIO_PORTG GPIO_PORT(6)
#define GPIO_PORTH GPIO_PORT(7)
#define GPIO_PORTI GPIO_PORT(8)
#define GPIO_PORTJ GPIO_PORT(9)
#define GPIO_PORTK GPIO_PORT(10)
#define GPIO_NPORTS 11

#define GPIO_MODE_SHIFT  8
#define GPIO_MODE_MASK   (3u << GPIO_MODE_SHIFT)
#define GPIO_INPUT       (0u << GPIO_MODE_SHIFT)
#define GPIO_OUTPUT      (1u << GPIO_MODE_SHIFT)
#define GPIO_ALT         (2u << GPIO_MODE_SHIFT)
#define GPIO_ANALOG      (3u << GPIO_MODE_SHIFT)

#define GPIO_PUPD_SHIFT  10
#define GPIO_PUPD_MASK   (3u << GPIO_PUPD_SHIFT)
#define GPIO_FLOAT       (0u << GPIO_PUPD_SHIFT)
#define GPIO_PULLUP      (1u << GPIO_PUPD_SHIFT)
#define GPIO_PULLDOWN    (2u << GPIO_PUPD_SHIFT)

#define GPIO_OUTPUT_SET   (1u << 12)
#define GPIO_OUTPUT_CLEAR 0u
#define GPIO_OPENDRAIN    (1u << 13)
#define GPIO_PUSHPULL     0u

#define GPIO_SPEED_SHIFT 14
#define GPIO_SPEED_MASK  (3u << GPIO_SPEED_SHIFT)
#define GPIO_SPEED_2MHz   (0u << GPIO_SPEED_SHIFT)
#define GPIO_SPEED_25MHz  (1u << GPIO_SPEED_SHIFT)
#define GPIO_SPEED_50MHz  (2u << GPIO_SPEED_SHIFT)
#define GPIO_SPEED_100MHz (3u << GPIO_SPEED_SHIFT)

#define GPIO_AF_SHIFT    16
#define GPIO_AF_MASK     (0xfu << GPIO_AF_SHIFT)
#define GPIO_AF(n)       ((uint32_t)(n) << GPIO_AF_SHIFT)

#define GPIO_EXTI        (1u << 20)

// Port and pin bits of a configuration word: the pin it names.
#define GPIO_PORTPIN(cfg) ((cfg) & (GPIO_PORT_MASK | GPIO_PIN_MASK))

// Interrupt vectors of the external interrupt lines.
#define STM32_IRQ_EXTI0     (16 + 6)
#define STM32_IRQ_EXTI1     (16 + 7)
#define STM32_IRQ_EXTI2     (16 + 8)
#define STM32_IRQ_EXTI3     (16 + 9)
#define STM32_IRQ_EXTI4     (16 + 10)
#define STM32_IRQ_EXTI95    (16 + 23)
#define STM32_IRQ_EXTI1510  (16 + 40)

#ifdef __cplusplus
extern "C" {
#endif

// Configures a pin; an output starts at GPIO_OUTPUT_SET's level. 0 or -EINVAL.
int stm32_configgpio(uint32_t cfgset);
// Returns the pin to a floating input and removes its edge handler.
int stm32_unconfiggpio(uint32_t cfgset);
void stm32_gpiowrite(uint32_t pinset, bool value);
// The level on the pin (outputs read back what the pin carries).
bool stm32_gpioread(uint32_t pinset);
// Calls func(irq, context, arg) on the interrupt thread on the selected edges of the pin; a null
// func removes the handler. One handler per line number (pin 0..15), as on the chip. 0 or -EINVAL.
int stm32_gpiosetevent(uint32_t pinset, bool risingedge, bool fallingedge, bool event, kav_xcpt_t func,
		       void *arg);

#ifdef __cplusplus
}
#endif
