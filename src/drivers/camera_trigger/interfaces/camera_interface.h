#pragma once
// A camera's shutter line: the base class is the MAVLink interface, where a shot exists only as the
// camera_trigger record; the pin interfaces drive the outputs whose function is camera trigger.

#include <stdint.h>

class CameraInterface
{
public:
	static constexpr int kMaxPins = 32;
	static constexpr int kNoPin = -1;

	CameraInterface();
	virtual ~CameraInterface() = default;
	CameraInterface(const CameraInterface &) = delete;
	CameraInterface &operator=(const CameraInterface &) = delete;

	virtual void trigger(bool trigger_on_true) { (void)trigger_on_true; }
	virtual void send_toggle_power(bool enable) { (void)enable; }
	virtual void send_keep_alive(bool enable) { (void)enable; }
	virtual void info() {}
	virtual bool has_power_control() { return false; }
	virtual bool is_powered_on() { return true; }
	virtual void setup() {}

	// Number of pins in use (the first entries of the pin table).
	int pin_count() const;
	int pin(int i) const { return _pins[i]; }
	// The pins in use as "[n]" each, 1-based, into buf.
	void format_pins(char *buf, unsigned size) const;

protected:
	// Fills the pin table with the zero-based index of every output whose function is camera trigger.
	void get_pins();
	// Removes entry i of the pin table, moving the later ones down.
	void drop_pin(int i);

	int _pins[kMaxPins];
};
