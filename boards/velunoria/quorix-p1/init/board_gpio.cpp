// The board's pin table, configured at early start, the status LED and the USB power sense.

#include <kav_platform_common/board_led.h>

#include <chip/stm32_gpio.h>

namespace
{

constexpr uint32_t analog(uint32_t port, uint32_t pin) { return GPIO_ANALOG | port | pin; }
constexpr uint32_t out(uint32_t port, uint32_t pin, bool high)
{
	return GPIO_OUTPUT | GPIO_PUSHPULL | GPIO_SPEED_2MHz | (high ? GPIO_OUTPUT_SET : GPIO_OUTPUT_CLEAR) | port | pin;
}
constexpr uint32_t pullup(uint32_t port, uint32_t pin) { return GPIO_INPUT | GPIO_PULLUP | port | pin; }
constexpr uint32_t floating(uint32_t port, uint32_t pin) { return GPIO_INPUT | GPIO_FLOAT | port | pin; }
constexpr uint32_t fdcan(uint32_t port, uint32_t pin) { return GPIO_ALT | GPIO_AF(9) | GPIO_SPEED_50MHz | port | pin; }

// The status LED: open drain, active low, off at start.
constexpr uint32_t kStatusLed = GPIO_OUTPUT | GPIO_OPENDRAIN | GPIO_SPEED_50MHz | GPIO_OUTPUT_SET | GPIO_PORTE | GPIO_PIN12;
constexpr uint32_t kVbusSense = GPIO_INPUT | GPIO_PULLDOWN | GPIO_SPEED_100MHz | GPIO_PORTA | GPIO_PIN9;

} // namespace

// Configured in this order at early start; "out" pins start low unless marked high.
extern const uint32_t kav_board_gpio_table[29] = {
	analog(GPIO_PORTA, GPIO_PIN2), analog(GPIO_PORTA, GPIO_PIN3), analog(GPIO_PORTA, GPIO_PIN4),
	analog(GPIO_PORTC, GPIO_PIN3), analog(GPIO_PORTC, GPIO_PIN4), analog(GPIO_PORTC, GPIO_PIN5),
	fdcan(GPIO_PORTD, GPIO_PIN1), fdcan(GPIO_PORTD, GPIO_PIN0), fdcan(GPIO_PORTB, GPIO_PIN6), fdcan(GPIO_PORTB, GPIO_PIN12),
	out(GPIO_PORTB, GPIO_PIN4, true),
	pullup(GPIO_PORTB, GPIO_PIN5), pullup(GPIO_PORTB, GPIO_PIN5), pullup(GPIO_PORTC, GPIO_PIN0),
	pullup(GPIO_PORTE, GPIO_PIN15), pullup(GPIO_PORTE, GPIO_PIN10),
	out(GPIO_PORTE, GPIO_PIN3, false),
	out(GPIO_PORTA, GPIO_PIN8, true),
	out(GPIO_PORTB, GPIO_PIN8, false), out(GPIO_PORTB, GPIO_PIN9, false),
	out(GPIO_PORTB, GPIO_PIN10, false), out(GPIO_PORTB, GPIO_PIN11, false),
	floating(GPIO_PORTC, GPIO_PIN8), floating(GPIO_PORTC, GPIO_PIN9), floating(GPIO_PORTC, GPIO_PIN10),
	floating(GPIO_PORTC, GPIO_PIN11), floating(GPIO_PORTD, GPIO_PIN2),
	out(GPIO_PORTA, GPIO_PIN15, false),
	kVbusSense,
};

extern "C" {

void led_init(void)
{
	stm32_configgpio(kStatusLed);
}

void led_on(int)
{
	stm32_gpiowrite(kStatusLed, false);   // active low
}

void led_off(int)
{
	stm32_gpiowrite(kStatusLed, true);
}

void led_toggle(int)
{
	stm32_gpiowrite(kStatusLed, !stm32_gpioread(kStatusLed));
}

int board_read_VBUS_state(void)
{
	return stm32_gpioread(kVbusSense) ? 0 : 1;
}

} // extern "C"
