#pragma once
// A camera on the board's pins: it exposes when its trigger pin goes to the active level (GPIO
// trigger) or on its own interval, and drives its strobe (hot-shoe) on the capture pin while exposing,
// so that the strobe's edges reach the timer input of that pin. Every exposure is recorded. Faults: no
// strobe, and a burst of edges on the strobe line.

#include <kav_host/lockstep.h>

#include <cstdint>
#include <vector>

namespace kav::devices
{

class SimCamera
{
public:
	struct Exposure {
		uint64_t start_us;
		uint64_t end_us;   // 0 while exposing
	};

	struct Config {
		uint32_t trigger_pin{0};       // 0: none (self-timed)
		bool trigger_active_high{true};
		uint32_t strobe_pin{0};        // 0: none
		bool strobe_active_high{true};
		uint32_t delay_us{0};          // from the trigger to the exposure
		uint32_t exposure_us{10000};
		uint32_t interval_us{0};       // own interval, 0: only on the trigger
		// called with each exposure as it ends, big lock held (optional)
		void (*on_exposure)(void *arg, const Exposure &exposure){nullptr};
		void *on_exposure_arg{nullptr};
	};

	explicit SimCamera(const Config &config);
	~SimCamera();

	// Faults: no strobe from now on; edges edges spacing_us apart on the strobe line now.
	void set_no_strobe(bool no_strobe);
	void burst(int edges, uint32_t spacing_us);

	std::vector<Exposure> exposures() const;

private:
	static void on_trigger(void *arg, uint32_t pin, bool level);
	static void on_event(void *arg);
	static void on_interval(void *arg);
	void event_locked();
	void strobe_locked(bool active);

	const Config _config;
	bool _exposing{false};
	bool _pending{false};
	bool _no_strobe{false};
	int _burst_left{0};
	uint32_t _burst_spacing_us{0};
	bool _burst_level{false};
	std::vector<Exposure> _exposures;
	kav::host::ClockEvent _event;
	kav::host::ClockEvent _interval;
	kav::host::ClockEvent _burst;
};

} // namespace kav::devices
