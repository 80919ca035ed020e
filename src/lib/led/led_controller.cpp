// The LED controller.

#include "led_controller.h"

#include <math.h>

// Runs a small state machine per LED from update(), which has to be called again and again because
// patterns advance only by the time between calls. A call reads a changed brightness limit, queues
// new requests through take_request(), advances the pattern in the highest active slot of each
// LED, then moves pending requests into their slots. write_output() derives the colours from the
// slots, and only when something changed. A request waits as pending while some LED blinks, so
// that patterns stay in step.
LedController::LedController() :
	ModuleParams(nullptr),
	_led_control_sub_lost_perf(perf_alloc(PC_COUNT, "rgbled: led_control message missed"))
{
	// the limit set before this controller existed holds from the start
	_max_brightness = limited_brightness();
}

uint8_t LedController::limited_brightness() const
{
	// Cut to [0, 1] first, so that the result fits a byte; 0.5 gives 127.5, which rounds to 128.
	float limit = _param_sys_rgb_maxbrt.get();
	limit = limit < 0.f ? 0.f : (limit > 1.f ? 1.f : limit);
	return uint8_t(roundf(limit * 255.f));
}

LedController::~LedController()
{
	perf_free(_led_control_sub_lost_perf);
}

int LedController::PerLedData::active_priority() const
{
	// Whatever is not MODE_DISABLED counts, so a mode that write_output() has no case for still
	// hides the lower slots and shows as off.
	for (int p = kPriorities - 1; p >= 0; p--) {
		if (priority[p].mode != led_control_s::MODE_DISABLED) {
			return p;
		}
	}

	return -1;
}

void LedController::PerLedData::apply_next_state()
{
	// Needs a pending state: kNoPending equals kPriorities and would index past the slots, so both
	// callers test pending() first.
	PerPriorityData &slot = priority[next_state.priority];
	slot.color = next_state.color;
	slot.mode = next_state.mode;
	slot.blink_times_left = blink_counter(next_state.mode, next_state.num_blinks, kEndless);
	next_state.priority = kNoPending;
}

uint8_t LedController::blink_counter(uint8_t mode, uint8_t num_blinks, uint8_t endless)
{
	// Counts half periods, even ones lit and odd ones dark: 3 blinks give 6, lit at 6, 4 and 2,
	// and the pattern ends at 0.
	unsigned n = unsigned(num_blinks) * 2u;

	if (mode == led_control_s::MODE_FLASH) {
		// One flash group takes ten half periods, 1 s in all, and is lit at counts 8 and 6.
		n *= 5u;
	}

	if (n == 0) {
		// A count of 0 is never handed out, since the decrement in update() would wrap it to 255.
		return endless;
	}

	return n > 252u ? 252u : uint8_t(n);   // the counters above are the endless ones
}

uint16_t LedController::half_period(uint8_t mode)
{
	switch (mode) {
	case led_control_s::MODE_BLINK_SLOW: return kBlinkSlowHalfPeriod;

	case led_control_s::MODE_BLINK_NORMAL: return kBlinkNormalHalfPeriod;

	default: return kBlinkFastHalfPeriod;   // fast and flash
	}
}

void LedController::take_request(const led_control_s &request)
{
	// The limit keeps the value a valid slot index and apart from kNoPending.
	const uint8_t prio = request.priority > led_control_s::MAX_PRIORITY ? led_control_s::MAX_PRIORITY : request.priority;

	for (int i = 0; i < kMaxLeds; i++) {
		if ((request.led_mask & (1u << i)) == 0) {
			continue;
		}

		PerLedData &led = _states[i];

		if (led.next_state.pending() && prio < led.next_state.priority) {
			// below the pending state: straight into its slot, the pending state stays
			PerPriorityData &slot = led.priority[prio];
			slot.color = request.color;
			slot.mode = request.mode;
			slot.blink_times_left = blink_counter(request.mode, request.num_blinks, kEndlessDirect);
			continue;
		}

		if (led.next_state.pending() && led.next_state.priority < prio) {
			// The pending state is stored first, or the higher request would overwrite it. At
			// equal priority the newer request simply replaces it.
			led.apply_next_state();
		}

		led.next_state.color = request.color;
		led.next_state.mode = request.mode;
		led.next_state.num_blinks = request.num_blinks;
		led.next_state.priority = prio;
	}
}

int LedController::update(LedControlData &data)
{
	const hrt_abstime now = hrt_absolute_time();

	if (_last_update_call == 0) {
		_last_update_call = now;
		return 0;
	}

	bool had_changes = false;

	if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		updateParams();
		const uint8_t max_brightness = limited_brightness();

		if (max_brightness != _max_brightness) {
			_max_brightness = max_brightness;
			had_changes = true;
		}
	}

	while (_led_control_sub.updated() || _force_update) {
		const uint32_t generation = _led_control_sub.get_last_generation();
		led_control_s request{};

		if (_led_control_sub.copy(&request)) {
			if (_led_control_sub.get_last_generation() - generation > 1) {
				perf_count(_led_control_sub_lost_perf);
			}

			take_request(request);
		}

		// The flag gives the loop one pass without news; left set, it would keep the loop running
		// forever.
		_force_update = false;
	}

	// In the 0.1 ms units of the periods: a 10 ms step gives 100.
	const uint32_t elapsed = uint32_t((now - _last_update_call) / 100);
	bool any_blinking = false;
	bool blink_state_changed = false;

	for (PerLedData &led : _states) {
		const int p = led.active_priority();

		if (p < 0) {
			continue;
		}

		PerPriorityData &slot = led.priority[p];

		switch (slot.mode) {
		case led_control_s::MODE_BREATHE: {
				uint32_t t = led.current_blinking_time + elapsed;

				// A time of exactly 16000 stays and gives brightness 0, just as time 0 does.
				while (t > kBreatheCycle) {
					t -= kBreatheCycle;
				}

				led.current_blinking_time = uint16_t(t);
				had_changes = true;
				break;
			}

		case led_control_s::MODE_BLINK_SLOW:
		case led_control_s::MODE_BLINK_NORMAL:
		case led_control_s::MODE_BLINK_FAST:
		case led_control_s::MODE_FLASH: {
				any_blinking = true;
				const uint16_t half = half_period(slot.mode);
				uint32_t t = led.current_blinking_time + elapsed;

				if (t > half) {
					t -= half;
					had_changes = true;

					// Both endless starts, 254 and 246, run in one loop of ten phases: 246 goes to
					// 255, then down again. 255 is odd, so lit and dark phases still alternate,
					// and a flash is lit at 248 and 246.
					if (slot.blink_times_left == kEndlessDirect) {
						slot.blink_times_left = kEndlessRunning;

					} else if (--slot.blink_times_left == 0) {
						// Disabling the finished slot uncovers the next lower priority, whose
						// pattern then starts at time 0.
						slot.mode = led_control_s::MODE_DISABLED;
						t = 0;

					} else if (slot.blink_times_left % 2 == 0) {
						// An even count begins a lit phase, the moment at which pending patterns
						// may join.
						blink_state_changed = true;
					}
				}

				// One call passes at most one phase; the rest of a long gap is kept for later
				// calls, limited to what the 16-bit clock holds.
				led.current_blinking_time = uint16_t(t > UINT16_MAX ? UINT16_MAX : t);
				break;
			}

		default:
			break;
		}
	}

	// new patterns start in step with the running ones
	if (!any_blinking || blink_state_changed) {
		for (PerLedData &led : _states) {
			if (!led.next_state.pending()) {
				continue;
			}

			// A state below the active one is stored unseen, so it leaves the phase clock and the
			// output alone.
			if (int(led.next_state.priority) >= led.active_priority()) {
				led.current_blinking_time = 0;
				had_changes = true;
			}

			led.apply_next_state();
		}
	}

	_last_update_call = now;

	if (!had_changes) {
		return 0;
	}

	write_output(data);
	return 1;
}

void LedController::write_output(LedControlData &data)
{
	_breathe_enabled = false;

	for (int i = 0; i < kMaxLeds; i++) {
		const PerLedData &led = _states[i];
		LedControlDataSingle &out = data.leds[i];
		out.color = led_control_s::COLOR_OFF;
		out.brightness = _max_brightness;
		const int p = led.active_priority();

		if (p < 0) {
			continue;
		}

		const PerPriorityData &slot = led.priority[p];
		const bool even = slot.blink_times_left % 2 == 0;

		switch (slot.mode) {
		case led_control_s::MODE_ON:
			out.color = slot.color;
			break;

		case led_control_s::MODE_BLINK_SLOW:
		case led_control_s::MODE_BLINK_NORMAL:
		case led_control_s::MODE_BLINK_FAST:
			out.color = even ? slot.color : uint8_t(led_control_s::COLOR_OFF);
			break;

		case led_control_s::MODE_FLASH:
			out.color = even && slot.blink_times_left % 10 > 5 ? slot.color : uint8_t(led_control_s::COLOR_OFF);
			break;

		case led_control_s::MODE_BREATHE: {
				unsigned x = led.current_blinking_time / kBreatheStep;

				if (led.current_blinking_time >= kBreatheCycle / 2) {
					// The second half mirrors the first: at 12000, step 48 becomes 16. The peak is
					// step 32, whose square of 1024 gives exactly the limit.
					x = 64u - x;
				}

				out.brightness = uint8_t(x * x * _max_brightness / 1024u);
				out.color = slot.color;
				_breathe_enabled = true;
				break;
			}

		default:
			break;
		}
	}
}
