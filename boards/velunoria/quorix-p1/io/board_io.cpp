// The quorix-p1's general pins.

#include <board_io/board_io.h>

#include <chip/stm32_gpio.h>

namespace
{
constexpr uint32_t kAf9 = GPIO_ALT | GPIO_AF(9) | GPIO_SPEED_50MHz;
constexpr uint32_t kOutLow = GPIO_OUTPUT | GPIO_PUSHPULL | GPIO_OUTPUT_CLEAR;
constexpr uint32_t kOutHigh = GPIO_OUTPUT | GPIO_PUSHPULL | GPIO_OUTPUT_SET;
constexpr uint32_t kInPullUp = GPIO_INPUT | GPIO_PULLUP;
constexpr uint32_t kInFloat = GPIO_INPUT | GPIO_FLOAT;

// With the open-drain output set, configuring the pin releases it, so the LED stays dark until
// led_on. The pin is not in the board table: led_init configures it, not board_gpio_init.
constexpr uint32_t kStatusLed = GPIO_OUTPUT | GPIO_OPENDRAIN | GPIO_OUTPUT_SET | GPIO_PORTE | GPIO_PIN12;
// The pull-down gives the pin a defined low level when nothing drives it, which reads as no USB
// power.
constexpr uint32_t kVbusSense = GPIO_INPUT | GPIO_PULLDOWN | GPIO_SPEED_100MHz | GPIO_PORTA | GPIO_PIN9;
} // namespace

extern "C" {

// PB5 has two identical rows, so the table holds 29 words for 28 different pins.
const uint32_t board_gpio_table[] = {
	GPIO_ANALOG | GPIO_PORTA | GPIO_PIN2,
	GPIO_ANALOG | GPIO_PORTA | GPIO_PIN3,
	GPIO_ANALOG | GPIO_PORTA | GPIO_PIN4,
	GPIO_ANALOG | GPIO_PORTC | GPIO_PIN3,
	GPIO_ANALOG | GPIO_PORTC | GPIO_PIN4,
	GPIO_ANALOG | GPIO_PORTC | GPIO_PIN5,
	kAf9 | GPIO_PORTD | GPIO_PIN1,
	kAf9 | GPIO_PORTD | GPIO_PIN0,
	kAf9 | GPIO_PORTB | GPIO_PIN6,
	kAf9 | GPIO_PORTB | GPIO_PIN12,
	kOutHigh | GPIO_PORTB | GPIO_PIN4,
	kInPullUp | GPIO_PORTB | GPIO_PIN5,
	kInPullUp | GPIO_PORTB | GPIO_PIN5,
	kInPullUp | GPIO_PORTC | GPIO_PIN0,
	kInPullUp | GPIO_PORTE | GPIO_PIN15,
	kInPullUp | GPIO_PORTE | GPIO_PIN10,
	kOutLow | GPIO_PORTE | GPIO_PIN3,
	kOutHigh | GPIO_PORTA | GPIO_PIN8,
	kOutLow | GPIO_PORTB | GPIO_PIN8,
	kOutLow | GPIO_PORTB | GPIO_PIN9,
	kOutLow | GPIO_PORTB | GPIO_PIN10,
	kOutLow | GPIO_PORTB | GPIO_PIN11,
	kInFloat | GPIO_PORTC | GPIO_PIN8,
	kInFloat | GPIO_PORTC | GPIO_PIN9,
	kInFloat | GPIO_PORTC | GPIO_PIN10,
	kInFloat | GPIO_PORTC | GPIO_PIN11,
	kInFloat | GPIO_PORTD | GPIO_PIN2,
	kOutLow | GPIO_PORTA | GPIO_PIN15,
	kVbusSense,
};

// Follows the table by itself, but the unit test expects 29 and changes with any added or removed
// row.
const unsigned board_gpio_table_count = sizeof(board_gpio_table) / sizeof(board_gpio_table[0]);

void board_gpio_init(void)
{
	for (unsigned i = 0; i < board_gpio_table_count; i++) {
		// A zero word is skipped as an empty row rather than passed to the chip layer.
		if (board_gpio_table[i] != 0) {
			stm32_configgpio(board_gpio_table[i]);
		}
	}
}

void led_init(void)
{
	stm32_configgpio(kStatusLed);
}

// Active low: the pin carries the inverse of the LED state.
static void write_led(bool on)
{
	stm32_gpiowrite(kStatusLed, !on);
}

// The board has one status LED here, so the LED number is ignored in on, off and toggle alike.
void led_on(int)
{
	write_led(true);
}

void led_off(int)
{
	write_led(false);
}

void led_toggle(int)
{
	// the pin's level is the inverse of the state, so writing it back as a state toggles the LED
	write_led(stm32_gpioread(kStatusLed));
}

int board_read_VBUS_state(void)
{
	// Inverted result: a high pin gives 0. The pin's pull-down comes from the table, so
	// board_gpio_init comes before the first read.
	return stm32_gpioread(kVbusSense) ? 0 : 1;
}

} // extern "C"
