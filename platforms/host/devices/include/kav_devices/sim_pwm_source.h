#pragma once
// A PWM signal driven onto a pin of the board (an external trigger system or a PWM-output lidar on
// AUX 5): rising edges a period apart, each followed by a falling edge a pulse width later; the
// edges reach the timer input whose alternate function the pin is in. Follows the world scenario's
// "pwm" events once attached.

#include <kav_host/lockstep.h>

#include <cstdint>

namespace kav::devices
{

class SimPwmSource
{
public:
	explicit SimPwmSource(uint32_t pin);
	~SimPwmSource();

	// Listens to the world's PWM events. 0.
	int attach();

	// The signal from now on (big lock held): pulse and period in us; 0 0 keeps the line low. A
	// pulse that has begun ends at its old width.
	void set_locked(uint32_t width_us, uint32_t period_us);
	void set(uint32_t width_us, uint32_t period_us);

	// Edges driven so far (big lock held).
	uint32_t rising_edges() const { return _rising; }

private:
	static void on_edge(void *arg);
	void edge_locked();

	const uint32_t _pin;
	uint32_t _width_us{0};
	uint32_t _period_us{0};
	bool _high{false};
	uint64_t _rise_us{0};
	uint32_t _rising{0};
	kav::host::ClockEvent _event;
};

} // namespace kav::devices
